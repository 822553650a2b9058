#include "kill/run_modes.h"

#include <memory>

#include "exclude/token_match.h"
#include "kill/protected_processes.h"
#include "log/log_stream.h"
#include "log/printable_text.h"
#include "procinfo/proc_info.h"
#include "state/run_settings.h"

namespace vexa {

namespace {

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

const wchar_t* VerdictText(KillOutcome outcome) {
  switch (outcome) {
    case KillOutcome::kKilled:
      return L"...KILLED.";
    case KillOutcome::kFailed:
      return L"...NOT KILLED.";
    case KillOutcome::kExited:
      return L"...EXITED.";
    case KillOutcome::kProtected:
      return L"...SKIPPED.";
  }
  return L"...NOT KILLED.";
}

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

int32_t KillTesselProcesses() {
  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  if (GetProcessList(pidList, provider) < 0) {
    LogDebug() << L"KillProcessByName(): Could not get process list." << EndLine;
    return 0;
  }
  KillAllThenWait(pidList, [&provider](uint32_t pid) {
    std::wstring exePath;
    std::wstring commandLine;
    provider->GetProcessInfo(pid, exePath, commandLine, 0);
    return Sys().StrStrI(exePath, L"tessel");
  });
  return 1;
}

int32_t KillProcessByName(std::wstring name) {
  Platform& sys = Sys();
  LogDebug() << L"KillProcessByName(" << name << L") called" << EndLine;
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
    provider->GetProcessInfo(pid, exePath, commandLine, 1);
    const ProcessEntry* examined = provider->Examined(pid);
    // The tool's own process and its ancestors are passed over like excluded processes.
    if (IsExcluded(exePath, commandLine) == 1 || IsProtectedProcess(pid)) {
      LogDebug() << L"Process was exluded: " << PrintableText(exePath) << L"(" << pid << L")"
                 << EndLine;
      continue;
    }
    const bool belongs = (!name.empty() && !exePath.empty() && sys.StrStrI(exePath, name)) ||
                         MatchNameToken(name, commandLine) == 1;
    if (!belongs) continue;
    const bool unreadable = examined != nullptr && examined->Unreadable;
    // A process whose command line is unknown might be excluded by it: it is never terminated.
    const KillOutcome outcome =
        unreadable ? KillOutcome::kFailed
                   : KillProcessChecked(pid, examined != nullptr ? examined->CreationTime : 0);
    // Critical processes are passed over like the tool's own.
    if (outcome == KillOutcome::kProtected) {
      LogDebug() << L"Process was passed over: " << PrintableText(exePath) << L"(" << pid << L")"
                 << EndLine;
      continue;
    }
    found = true;
    if (unreadable) {
      LogDebug() << L"Process " << pid
                 << L" is not killed: its command line cannot be read, and could exclude it."
                 << EndLine;
    }
    // By name, a process that could not be stopped for whatever reason counts as not killed.
    if (outcome == KillOutcome::kKilled) {
      ProcessHead(LogAlways(), pid, exePath) << VerdictText(KillOutcome::kKilled) << EndLine;
    } else {
      ProcessHead(LogDebug(), pid, exePath) << VerdictText(KillOutcome::kFailed) << EndLine;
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
  int32_t result = 0;
  for (const auto& name : names) {
    if (KillProcessByName(name) == 1) {
      LogDebug() << L"Process was not killed by name: " << name << EndLine;
      result = 1;
    }
  }
  return result;
}

int32_t AutoKill() {
  KillProcessByName(L"Tessel");

  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  const int32_t total = GetProcessList(pidList, provider);
  if (total < 0) {
    LogDebug() << L"AutoKill(): Could not get process list." << EndLine;
    return 1;
  }

  int32_t killed = 0;
  int32_t failed = 0;
  int32_t skipped = 0;
  int32_t exited = 0;
  for (uint32_t pid : pidList) {
    std::wstring exePath;
    std::wstring commandLine;
    provider->GetProcessInfo(pid, exePath, commandLine, 1);
    const ProcessEntry* examined = provider->Examined(pid);
    // The tool's own process, its ancestors and the critical processes come back from
    // KillProcessChecked as protected. An excluded process is passed over like a protected one and
    // reported the same way. A process whose command line is unknown might be excluded by it: it
    // is never terminated, and counts as failed.
    KillOutcome outcome = KillOutcome::kProtected;
    if (IsExcluded(exePath, commandLine) == 1 || IsProtectedProcess(pid)) {
      outcome = KillOutcome::kProtected;
    } else if (examined != nullptr && examined->Unreadable) {
      LogDebug() << L"Process " << pid
                 << L" is not killed: its command line cannot be read, and could exclude it."
                 << EndLine;
      outcome = KillOutcome::kFailed;
    } else {
      outcome = KillProcessChecked(pid, examined != nullptr ? examined->CreationTime : 0);
    }
    switch (outcome) {
      case KillOutcome::kKilled:
        ++killed;
        break;
      case KillOutcome::kExited:
        ++exited;
        break;
      case KillOutcome::kProtected:
        ++skipped;
        break;
      case KillOutcome::kFailed:
        ++failed;
        break;
    }
    // Only a kill reaches the console without the log; the other verdicts are debug output.
    ProcessHead(outcome == KillOutcome::kKilled ? LogAlways() : LogDebug(), pid, exePath)
        << VerdictText(outcome) << EndLine;
    CommandLineLine(pid, commandLine);
    LogDebug() << L"" << EndLine;
  }

  LogAlways() << L"" << EndLine;
  LogAlways() << L"Processes run from " << Settings().installDir << L":" << EndLine;
  LogAlways() << L"" << EndLine;
  LogAlways() << L"   Total: " << total << EndLine;
  LogAlways() << L"  Killed: " << killed << EndLine;
  LogAlways() << L"  Failed: " << failed << EndLine;
  LogDebug() << L" Skipped: " << skipped << EndLine;
  LogAlways() << L"  Exited: " << exited << EndLine;
  return 0;
}

}  // namespace vexa
