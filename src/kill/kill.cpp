/*
 * Finds processes running from the install directory and ends them, either one at a time with a
 * wait after each or as a batch that is waited for after the last termination. The run modes near
 * the end take a process list, read each path and command line, filter them, and pass the
 * remaining IDs to the kill primitives. Those primitives consult a shared record of the tool and
 * its ancestors, so RecordProtectedProcesses has to run first for that record to hold anything
 * back.
 */
#include "kill/kill.h"

#include <vector>

#include "exclude/exclude_list.h"
#include "exclude/token_match.h"
#include "log/log_stream.h"
#include "log/printable_text.h"
#include "main/run_settings.h"
#include "platform/scoped_handle.h"
#include "procinfo/proc_info.h"

namespace vexa {

namespace {

constexpr uint32_t kWaitMilliseconds = 1000;
constexpr uint32_t kTerminateExitCode = 1;

// The system reuses IDs, so the creation time tells a recorded process from a later one with the
// same ID. A time of 0 means it was not known, and the entry then matches on the ID alone.
struct ProtectedProcess {
  uint32_t pid;
  uint64_t creationTime;
};

std::vector<ProtectedProcess>& ProtectedProcesses() {
  static std::vector<ProtectedProcess> list;
  return list;
}

// The image path of a process in device form, read whole however long it is.
bool ReadImagePath(Handle process, std::wstring* path) {
  Platform& sys = Sys();
  std::vector<wchar_t> buffer(260, L'\0');
  for (;;) {
    const uint32_t n =
        sys.GetProcessImageFileName(process, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (n != 0) {
      path->assign(buffer.data(), n);
      return true;
    }
    // Only a buffer that is too small is worth another try. The size doubles from 260 through 520
    // and 1040 up to 33280 characters; a failure at that size ends the loop, since it is past
    // 32768.
    if (sys.GetLastError() != win::kErrorInsufficientBuffer || buffer.size() >= 32768) return false;
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

// The pieces of a path as the runtime's path splitting gives them: "X:", the folders up to the
// last separator, and the last component without its extension.
void SplitPath(const std::wstring& path, std::wstring* drive, std::wstring* dir,
               std::wstring* name) {
  // C:\Orvane\Core.x gives the drive "C:", the folders "\Orvane\" and the name "Core". A path that
  // ends in a separator gives an empty name and keeps its last folder in `dir`.
  std::wstring rest = path;
  drive->clear();
  if (rest.size() >= 2 && rest[1] == L':') {
    *drive = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  const std::size_t lastSeparator = rest.find_last_of(L"\\/");
  *dir = lastSeparator == std::wstring::npos ? std::wstring() : rest.substr(0, lastSeparator + 1);
  std::wstring last = lastSeparator == std::wstring::npos ? rest : rest.substr(lastSeparator + 1);
  const std::size_t dot = last.find_last_of(L'.');
  *name = dot == std::wstring::npos ? last : last.substr(0, dot);
}

std::wstring FormatHandle(Handle handle) {
  // As the output stream shows a pointer: sixteen upper-case hexadecimal digits.
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text(16, L'0');
  uint64_t value = handle;
  for (int i = 15; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// The verdict line's head: "Process: (" + pid + ") " + path. The path was read from the process
// and written as PrintableText, so that it cannot end the line or forge another.
LogStream& ProcessHead(LogStream& log, uint32_t pid, const std::wstring& exePath) {
  return log << L"Process: (" << pid << L") " << PrintableText(exePath);
}

// The debug line with a process's command line, which it chose itself: "<pid> - <command line>".
void CommandLineLine(uint32_t pid, const std::wstring& commandLine) {
  LogDebug() << pid << L" - " << PrintableText(commandLine) << EndLine;
}

}  // namespace

// --- privilege ---------------------------------------------------------------------------------

int32_t ElevatePrivileges() {
  Platform& sys = Sys();
  Handle rawToken = 0;
  if (!sys.OpenProcessToken(win::kTokenAdjustPrivileges, &rawToken)) {
    // The error code is read before anything is logged, because writing the log may call the
    // system and replace it. The later failure paths keep the same order.
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"ElevatePrivileges: OpenProcessToken failed with (" << error << L")." << EndLine;
    return 0;
  }
  ScopedHandle token(rawToken);
  uint64_t luid = 0;
  if (!sys.LookupPrivilegeValue(L"SeDebugPrivilege", &luid)) {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"ElevatePrivileges: LookupPrivilegeValue failed with (" << error << L")."
               << EndLine;
    return 0;
  }
  if (!sys.AdjustTokenPrivileges(token.get(), luid, win::kSePrivilegeEnabled)) {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"ElevatePrivileges: AdjustTokenPrivileges failed with (" << error << L")."
               << EndLine;
    return 0;
  }
  return 1;
}

// --- protected processes -----------------------------------------------------------------------

void RecordProtectedProcesses() {
  Platform& sys = Sys();
  std::vector<ProtectedProcess>& list = ProtectedProcesses();
  list.clear();
  uint32_t pid = sys.GetCurrentProcessId();
  uint32_t parent = 0;
  uint64_t created = 0;
  // Without its own lineage the tool can still be recorded by ID, but there is no parent to climb
  // to.
  if (!sys.GetProcessLineage(pid, &parent, &created)) {
    list.push_back({pid, 0});
    return;
  }
  list.push_back({pid, created});
  // Walk up the parent chain. A parent ID whose process started after its child belongs to a
  // process that reused the ID of an ancestor that has ended: the chain stops there.
  for (int depth = 0; depth < 64 && parent != 0 && parent != pid; ++depth) {
    uint32_t grandParent = 0;
    uint64_t parentCreated = 0;
    if (!sys.GetProcessLineage(parent, &grandParent, &parentCreated)) break;
    // With a tool created at 900 and a parent at 700, the parent is recorded. If the next ID up
    // names a process created at 800, that is later than 700 and the climb ends with two entries.
    if (parentCreated > created) break;
    // Equal creation times pass the test above, so IDs that point at each other could go round in
    // a loop; an ID already listed ends the climb.
    bool seen = false;
    for (const auto& entry : list) seen = seen || entry.pid == parent;
    if (seen) break;
    list.push_back({parent, parentCreated});
    pid = parent;
    created = parentCreated;
    parent = grandParent;
  }
}

void ForgetProtectedProcesses() { ProtectedProcesses().clear(); }

// Finds the ID in the record, then compares creation times. A recorded 700 against a present 1500
// means the ID now belongs to another process, which is not protected. With an empty record the
// answer is false for every ID.
bool IsProtectedProcess(uint32_t pid) {
  for (const auto& entry : ProtectedProcesses()) {
    if (entry.pid != pid) continue;
    uint32_t parent = 0;
    uint64_t created = 0;
    // When the system cannot tell whether it is still the same process, keep it.
    if (!Sys().GetProcessLineage(pid, &parent, &created)) return true;
    if (entry.creationTime == 0 || created == entry.creationTime) return true;
  }
  return false;
}

// --- kill primitives ---------------------------------------------------------------------------

KillOutcome KillProcessChecked(uint32_t pid) {
  if (IsProtectedProcess(pid)) return KillOutcome::kProtected;
  Platform& sys = Sys();
  // While this handle is open the ID cannot be reused, so the exit check, the termination and the
  // wait all concern one process.
  ScopedHandle process(sys.OpenProcess(win::kMaximumAllowed, false, pid));
  if (!process) {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"KillProcess() - OpenProcess(PROCESS_TERMINATE, FALSE, " << pid
               << L") FAILED with " << error << L"!" << EndLine;
    // The ID no longer names a process: it ended before its turn.
    return error == win::kErrorInvalidParameter ? KillOutcome::kExited : KillOutcome::kFailed;
  }
  // A process that ended before its turn can still be opened while some handle to it is open;
  // terminating it then fails (or, on some systems, pretends to succeed). It has exited.
  if (sys.WaitForSingleObject(process.get(), 0) == win::kWaitObject0) {
    LogDebug() << L"KillProcess() - process " << pid << L" has already exited." << EndLine;
    return KillOutcome::kExited;
  }
  if (!sys.TerminateProcess(process.get(), kTerminateExitCode)) {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"KillProcess() - TerminateProcess() FAILED with " << error << L"!" << EndLine;
    return KillOutcome::kFailed;
  }
  KillOutcome outcome = KillOutcome::kKilled;
  // A timeout still counts as killed, since the termination was accepted and the process may need
  // longer to go. Only a wait that itself fails changes the outcome to kFailed.
  if (sys.WaitForSingleObject(process.get(), kWaitMilliseconds) == win::kWaitFailed) {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"WaitForSingleObject failed for process " << pid << L".  GetLastError = "
               << error << EndLine;
    outcome = KillOutcome::kFailed;
  }
  if (!process.reset()) {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"CloseHandle failed for process " << pid << L".  GetLastError = " << error
               << EndLine;
  }
  return outcome;
}

int32_t KillProcess(uint32_t pid) {
  // Already exited, protected and failed all become 0; a caller that must tell them apart needs
  // KillProcessChecked.
  return KillProcessChecked(pid) == KillOutcome::kKilled ? 1 : 0;
}

// Gives 1 for a process of the install directory and -1 otherwise, also for a bad argument or an
// unreadable path. Once the path has been read, `imagePath` holds it even when the result is -1.
int32_t CheckProcessImagePath(Handle process, std::wstring installDir, std::wstring* imagePath) {
  if (process == 0 || installDir.empty() || imagePath == nullptr) return -1;
  if (!ReadImagePath(process, imagePath)) return -1;
  Platform& sys = Sys();

  std::wstring drive;
  std::wstring dir;
  std::wstring name;
  SplitPath(installDir, &drive, &dir, &name);
  // The image path starts with a device and not a drive letter, so the install directory is
  // rebuilt to match: C:\Orvane\Core becomes \Device\HarddiskVolume3\Orvane\Core if C: maps to
  // that volume. Without a mapping, only \Orvane\Core is searched for.
  std::wstring devicePath = dir + name;
  if (!drive.empty()) {
    std::vector<wchar_t> device(260, L'\0');
    if (sys.QueryDosDevice(drive, device.data(), static_cast<uint32_t>(device.size())) != 0) {
      device.back() = L'\0';
      devicePath = std::wstring(device.data()) + devicePath;
    }
  }

  // Exclusions are tried first and win over the install directory.
  for (const auto& entry : ExcludeList()) {
    if (!entry.empty() && !imagePath->empty() && sys.StrStrI(*imagePath, entry)) {
      LogDebug() << L"Skipping exluded process: " << entry << EndLine;
      return -1;
    }
  }
  return !devicePath.empty() && sys.StrStrI(*imagePath, devicePath) ? 1 : -1;
}

// Checks and terminates through one handle, so the path judged is that of the process ended. A
// result of 0 means no termination was tried. Any other handle is returned whether or not the
// termination worked, and the caller must close it, which WaitForProcessHandleList does.
Handle KillProcessNoWait(uint32_t pid) {
  if (IsProtectedProcess(pid)) return 0;
  Platform& sys = Sys();
  ScopedHandle process(sys.OpenProcess(win::kMaximumAllowed, false, pid));
  if (!process) return 0;
  std::wstring imagePath;
  if (CheckProcessImagePath(process.get(), Settings().installDir, &imagePath) < 0) return 0;
  if (sys.TerminateProcess(process.get(), kTerminateExitCode)) {
    LogDebug() << L"TerminateProcess (" << pid << L") SUCCEEDED - " << PrintableText(imagePath)
               << EndLine;
  } else {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"TerminateProcess (" << pid << L") FAILED (" << error << L") - "
               << PrintableText(imagePath) << EndLine;
  }
  return process.release();
}

// Takes ownership of the handles and waits for them one after another, closing each at the end of
// its round. A timeout or failed wait is only logged, and the next handle still gets its turn.
void WaitForProcessHandleList(ProcessHandleList handles) {
  Platform& sys = Sys();
  for (Handle handle : handles) {
    if (handle == 0) continue;
    ScopedHandle owned(handle);
    const uint32_t result = sys.WaitForSingleObject(handle, kWaitMilliseconds);
    LogDebug() << L"WaitForProcessHandleList() returned " << result << L" for handle "
               << FormatHandle(handle) << EndLine;
  }
}

// --- list mode ---------------------------------------------------------------------------------

int32_t ListProcesses() {
  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  const int32_t count = GetProcessList(pidList, provider);
  if (count < 0) return -1;
  for (uint32_t pid : pidList) {
    std::wstring exePath;
    std::wstring commandLine;
    provider->GetProcessInfo(pid, exePath, commandLine, 1);
    ProcessHead(LogAlways(), pid, exePath) << EndLine;
    CommandLineLine(pid, commandLine);
    LogDebug() << L"" << EndLine;
  }
  LogAlways() << L"" << EndLine;
  LogAlways() << L"A total of " << count << L" processes are running from " << Settings().installDir
              << L"." << EndLine;
  LogAlways() << L"" << EndLine;
  return 0;
}

// --- kill by name ------------------------------------------------------------------------------

int32_t KillTesselProcesses() {
  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  if (GetProcessList(pidList, provider) < 0) {
    LogDebug() << L"KillProcessByName(): Could not get process list." << EndLine;
    return 0;
  }
  ProcessHandleList handles;
  for (uint32_t pid : pidList) {
    std::wstring exePath;
    std::wstring commandLine;
    provider->GetProcessInfo(pid, exePath, commandLine, 0);
    // A first selection by path, in any letter case. KillProcessNoWait reads the path again from
    // the opened process and also requires the install directory and no exclusion entry.
    if (!Sys().StrStrI(exePath, L"tessel")) continue;
    Handle handle = KillProcessNoWait(pid);
    if (handle != 0) handles.push_back(handle);
  }
  WaitForProcessHandleList(std::move(handles));
  return 1;
}

// Returns 0 when nothing matched or each match was killed, and 1 when the list could not be read
// or a match was not killed: three matches with two kills give 1. Excluded and protected processes
// are passed over before the name is tested, so they never count as matches.
int32_t KillProcessByName(std::wstring name) {
  Platform& sys = Sys();
  LogDebug() << L"KillProcessByName(" << name << L") called" << EndLine;
  // Such a name gets this batch first, then the ordinary pass over a list read afterwards, which
  // deals with what is still there.
  if (sys.StrStrI(name, L"tessel")) {
    LogAlways() << L"Killing all " << name << L" processes..." << EndLine;
    KillTesselProcesses();
  }

  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  if (GetProcessList(pidList, provider) < 0) {
    LogDebug() << L"KillProcessByName(): Could not get process list." << EndLine;
    return 1;
  }
  if (pidList.empty()) {
    LogAlways() << L"No processes found." << EndLine;
    return 0;
  }

  bool found = false;
  int32_t notKilled = 0;
  for (uint32_t pid : pidList) {
    std::wstring exePath;
    std::wstring commandLine;
    provider->GetProcessInfo(pid, exePath, commandLine, 0);
    // The tool's own process and its ancestors are passed over like excluded processes.
    if (IsExcluded(exePath, commandLine) == 1 || IsProtectedProcess(pid)) {
      LogDebug() << L"Process was exluded: " << PrintableText(exePath) << L"(" << pid << L")"
                 << EndLine;
      continue;
    }
    // Either test is enough. The path may contain the name anywhere, so "work" finds worker.exe,
    // while the command line is left to MatchNameToken.
    const bool belongs = (!name.empty() && !exePath.empty() && sys.StrStrI(exePath, name)) ||
                         MatchNameToken(name, commandLine) == 1;
    if (!belongs) continue;
    found = true;
    if (KillProcess(pid) == 1) {
      ProcessHead(LogAlways(), pid, exePath) << L"...KILLED." << EndLine;
    } else {
      ProcessHead(LogDebug(), pid, exePath) << L"...NOT KILLED." << EndLine;
      ++notKilled;
    }
    CommandLineLine(pid, commandLine);
    LogDebug() << L"" << EndLine;
  }

  if (!found) {
    LogDebug() << L"The name '" << name << L"' was NOT found in the process list." << EndLine;
  } else if (notKilled > 0) {
    LogDebug() << L"The name '" << name << L"' was found but not killed!" << EndLine;
  }
  return notKilled > 0 ? 1 : 0;
}

int32_t KillNamedProcesses(std::vector<std::wstring> names) {
  // A failure is remembered without ending the loop, so the names after it still get their turn.
  int32_t result = 0;
  for (const auto& name : names) {
    if (KillProcessByName(name) == 1) {
      LogDebug() << L"Process was not killed by name: " << name << EndLine;
      result = 1;
    }
  }
  return result;
}

// --- AutoKill ----------------------------------------------------------------------------------

int32_t AutoKill() {
  // The result is ignored: whatever this pass leaves running can appear in the list read next and
  // is counted there.
  KillProcessByName(L"Tessel");

  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  const int32_t total = GetProcessList(pidList, provider);
  if (total < 0) {
    LogDebug() << L"AutoKill(): Could not get process list." << EndLine;
    return 1;
  }

  // Each listed process adds one to exactly one of these four: five processes might give three
  // killed, none failed, one skipped and one exited.
  int32_t killed = 0;
  int32_t failed = 0;
  int32_t skipped = 0;
  int32_t exited = 0;
  for (uint32_t pid : pidList) {
    std::wstring exePath;
    std::wstring commandLine;
    provider->GetProcessInfo(pid, exePath, commandLine, 1);
    // The tool's own process and its ancestors come back from KillProcessChecked as protected.
    if (IsExcluded(exePath, commandLine) == 1) {
      ProcessHead(LogDebug(), pid, exePath) << L"...SKIPPED." << EndLine;
      ++skipped;
    } else {
      // The detailed outcome keeps a process that ended by itself from being reported as a
      // failure, which KillProcess could not tell apart.
      switch (KillProcessChecked(pid)) {
        case KillOutcome::kKilled:
          ProcessHead(LogAlways(), pid, exePath) << L"...KILLED." << EndLine;
          ++killed;
          break;
        case KillOutcome::kExited:
          ProcessHead(LogDebug(), pid, exePath) << L"...EXITED." << EndLine;
          ++exited;
          break;
        case KillOutcome::kProtected:
          ProcessHead(LogDebug(), pid, exePath) << L"...SKIPPED." << EndLine;
          ++skipped;
          break;
        case KillOutcome::kFailed:
          ProcessHead(LogDebug(), pid, exePath) << L"...NOT KILLED." << EndLine;
          ++failed;
          break;
      }
    }
    CommandLineLine(pid, commandLine);
    LogDebug() << L"" << EndLine;
  }

  LogAlways() << L"" << EndLine;
  LogAlways() << L"Processes run from " << Settings().installDir << L":" << EndLine;
  LogAlways() << L"" << EndLine;
  LogAlways() << L"   Total: " << total << EndLine;
  LogAlways() << L"  Killed: " << killed << EndLine;
  LogAlways() << L"  Failed: " << failed << EndLine;
  // Written at debug level, unlike its neighbours, so the figures logged always can fall short of
  // the total by the number skipped.
  LogDebug() << L" Skipped: " << skipped << EndLine;
  LogAlways() << L"  Exited: " << exited << EndLine;
  return 0;
}

}  // namespace vexa
