#include "kill/kill_primitives.h"

#include <utility>

#include "exclude/exclude_list.h"
#include "exclude/token_match.h"
#include "log/log_stream.h"
#include "log/printable_text.h"
#include "procinfo/install_dir_match.h"
#include "procinfo/kernel_image_path.h"
#include "procinfo/nt_proc_info.h"
#include "state/run_settings.h"

namespace vexa {

namespace {

// Digits are written from the right, lowest four bits first: 0x2B8 gives 00000000000002B8.
std::wstring FormatHandle(Handle handle) {
  // As the output stream shows a pointer: sixteen upper-case hexadecimal digits.
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text(16, L'0');
  uint64_t value = handle.value();
  for (int i = 15; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// Whether the command line of an opened process lets -P terminate it: it can be read and holds no
// exclusion entry, as the other kill modes require.
bool CommandLineAllowsKill(Handle process, uint32_t pid) {
  // The facts are read through the handle later used for the termination, so they cannot come from
  // another process that has taken over the ID.
  NtProcInfo reader;
  std::wstring exePath;
  std::wstring commandLine;
  if (reader.ReadOpenedProcessFacts(process, pid, exePath, commandLine) != 1) {
    LogDebug() << L"Process " << pid
               << L" is not killed: its command line cannot be read, and could exclude it."
               << EndLine;
    return false;
  }
  for (const auto& entry : ExcludeList()) {
    if (MatchNameToken(entry, commandLine) != 1) continue;
    LogDebug() << L"Skipping exluded process: " << entry << L" (in the command line of " << pid
               << L")" << EndLine;
    return false;
  }
  return true;
}

// KillProcessNoWait; with `readCommandLine`, the command line must allow it too.
ScopedHandle TerminateNoWait(uint32_t pid, bool readCommandLine) {
  TerminationRules rules;
  rules.checkEnded = false;
  rules.voice = TerminationVoice::kClassicNoWait;
  // Filled in by the guard but not looked at: here it is enough to know that no handle came back.
  KillOutcome refusal = KillOutcome::kFailed;
  ScopedHandle process = OpenForTermination({pid, 0}, rules, &refusal);
  if (!process) return ScopedHandle();
  Platform& sys = Sys();
  std::wstring imagePath;
  // Both checks come before the termination, and a refusal by either closes the handle on return.
  if (CheckProcessImagePath(process.get(), Settings().matchDir, &imagePath) < 0)
    return ScopedHandle();
  if (readCommandLine && !CommandLineAllowsKill(process.get(), pid)) return ScopedHandle();
  if (sys.TerminateProcess(process.get(), kTerminationExitCode)) {
    LogDebug() << L"TerminateProcess (" << pid << L") SUCCEEDED - " << PrintableText(imagePath)
               << EndLine;
  } else {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"TerminateProcess (" << pid << L") FAILED (" << error << L") - "
               << PrintableText(imagePath) << EndLine;
  }
  // Returned after a failed termination as well, so the batch waits for that process too.
  return process;
}

}  // namespace

int32_t ElevatePrivileges(bool* held) {
  Platform& sys = Sys();
  if (held) *held = false;
  Handle rawToken;
  if (!sys.OpenProcessToken(win::kTokenAdjustPrivileges, &rawToken)) {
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
  const bool enabled = sys.GetLastError() != win::kErrorNotAllAssigned;
  if (!enabled)
    LogDebug() << L"ElevatePrivileges: the token does not hold SeDebugPrivilege." << EndLine;
  if (held) *held = enabled;
  return 1;
}

KillOutcome KillProcessChecked(uint32_t pid, uint64_t snapshotCreationTime) {
  TerminationRules rules;
  rules.voice = TerminationVoice::kClassic;
  // A batch of one: TerminateExamined gives one outcome for each process, so front() has an
  // element to return.
  return TerminateExamined({{pid, snapshotCreationTime}}, rules).front();
}

int32_t CheckProcessImagePath(Handle process, std::wstring installDir, std::wstring* imagePath) {
  if (!process || installDir.empty() || imagePath == nullptr) return -1;
  if (!ReadDeviceImagePath(process, imagePath)) return -1;
  Platform& sys = Sys();

  // The image path comes in the kernel's device form: the install dir is compared in that form,
  // its drive replaced by the drive's device, a share by the network redirector's.
  std::wstring devicePath = installDir;
  if (installDir.size() >= 2 && installDir[1] == L':') {
    // A drive without a device is matched by its folders alone, as the kernel shows them.
    devicePath = installDir.substr(2);
    // If D: maps to \Device\HarddiskVolume2, then D:\Apps\Core becomes
    // \Device\HarddiskVolume2\Apps\Core.
    std::vector<wchar_t> device(260, L'\0');
    if (sys.QueryDosDevice(installDir.substr(0, 2), device.data(),
                           static_cast<uint32_t>(device.size())) != 0) {
      device.back() = L'\0';
      devicePath = std::wstring(device.data()) + installDir.substr(2);
    }
  } else if (installDir.rfind(L"\\\\", 0) == 0) {
    // Dropping one of the two leading backslashes leaves a single one at the join: \\srv\share\app
    // becomes \Device\Mup\srv\share\app.
    devicePath = L"\\Device\\Mup" + installDir.substr(1);
  }

  // An exclusion entry wins over the install directory, and `imagePath` stays filled in even when
  // the result is -1.
  for (const auto& entry : ExcludeList()) {
    if (!entry.empty() && !imagePath->empty() && sys.StrStrI(*imagePath, entry)) {
      LogDebug() << L"Skipping exluded process: " << entry << EndLine;
      return -1;
    }
  }
  return ContainsInstallDir(*imagePath, devicePath, MatchIn::kPath) ? 1 : -1;
}

ScopedHandle KillProcessNoWait(uint32_t pid) { return TerminateNoWait(pid, false); }

void KillProcessIds(const std::vector<uint32_t>& pids) {
  ProcessHandleList handles;
  for (uint32_t pid : pids) {
    ScopedHandle handle = TerminateNoWait(pid, true);
    if (handle) handles.push_back(std::move(handle));
  }
  WaitForProcessHandleList(std::move(handles));
}

void WaitForProcessHandleList(ProcessHandleList handles) {
  Platform& sys = Sys();
  for (ScopedHandle& handle : handles) {
    if (!handle) continue;
    // The waits follow one another, so four processes that do not end can take four times the
    // limit. A wait that runs out is only logged.
    const uint32_t result = sys.WaitForSingleObject(handle.get(), kTerminationWaitMilliseconds);
    LogDebug() << L"WaitForProcessHandleList() returned " << result << L" for handle "
               << FormatHandle(handle.get()) << EndLine;
    handle.reset();  // each handle closes once its wait is over, before the next wait starts
  }
}

void KillAllThenWait(const std::vector<uint32_t>& pids,
                     const std::function<bool(uint32_t)>& select) {
  ProcessHandleList handles;
  for (uint32_t pid : pids) {
    // The test for an empty `select` must come first, as calling an empty std::function throws.
    if (select && !select(pid)) continue;
    ScopedHandle handle = KillProcessNoWait(pid);
    // An empty owner means the process was refused or could not be opened, so there is nothing to
    // wait for.
    if (handle) handles.push_back(std::move(handle));
  }
  WaitForProcessHandleList(std::move(handles));
}

}  // namespace vexa
