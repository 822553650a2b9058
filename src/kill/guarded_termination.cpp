#include "kill/guarded_termination.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "kill/protected_processes.h"
#include "log/log_stream.h"
#include "platform/platform.h"
#include "platform/scoped_handle.h"
#include "procinfo/critical_processes.h"

namespace vexa {

namespace {

// The debug lines of a guarded termination, in the classic modes' words or in --stop's.
class TerminationLines {
 public:
  explicit TerminationLines(TerminationVoice voice)
      : classic_(voice == TerminationVoice::kClassic), voice_(voice) {}

  void OpenFailed(uint32_t pid, uint32_t error) const {
    if (voice_ == TerminationVoice::kClassicNoWait) return;
    if (classic_) {
      LogDebug() << L"KillProcess() - OpenProcess(PROCESS_TERMINATE, FALSE, " << pid
                 << L") FAILED with " << error << L"!" << EndLine;
    } else {
      LogDebug() << L"OpenProcess(" << pid << L") failed with (" << error << L")." << EndLine;
    }
  }
  void AlreadyExited(uint32_t pid) const {
    if (classic_)
      LogDebug() << L"KillProcess() - process " << pid << L" has already exited." << EndLine;
  }
  void NotTheOneExamined(uint32_t pid) const {
    if (classic_) {
      LogDebug() << L"KillProcess() - process " << pid
                 << L" is not the one examined: its ID names a newer process." << EndLine;
    } else {
      LogDebug() << L"Process " << pid << L" is not the one examined: it was created since."
                 << EndLine;
    }
  }
  void Critical(uint32_t pid) const {
    if (classic_)
      LogDebug() << L"KillProcess() - process " << pid << L" is critical to the system." << EndLine;
    if (voice_ == TerminationVoice::kClassicNoWait)
      LogDebug() << L"Process " << pid << L" is critical to the system: left alone." << EndLine;
  }
  void TerminateFailed(uint32_t pid, uint32_t error) const {
    if (classic_) {
      LogDebug() << L"KillProcess() - TerminateProcess() FAILED with " << error << L"!" << EndLine;
    } else {
      LogDebug() << L"TerminateProcess(" << pid << L") failed with (" << error << L")." << EndLine;
    }
  }
  void WaitFailed(uint32_t pid, uint32_t error) const {
    if (classic_)
      LogDebug() << L"WaitForSingleObject failed for process " << pid << L".  GetLastError = "
                 << error << EndLine;
  }
  void CloseFailed(uint32_t pid, uint32_t error) const {
    if (classic_)
      LogDebug() << L"CloseHandle failed for process " << pid << L".  GetLastError = " << error
                 << EndLine;
  }

 private:
  bool classic_;
  TerminationVoice voice_;
};

// A process that ended before its turn can still be opened while some handle to it is open;
// terminating it then fails (or, on some systems, pretends to succeed). It has exited.
bool EndedBeforeItsTurn(Handle process, uint32_t pid, const TerminationRules& rules,
                        const TerminationLines& lines, KillOutcome* refusal) {
  if (!rules.checkEnded || Sys().WaitForSingleObject(process, 0) != win::kWaitObject0) return false;
  lines.AlreadyExited(pid);
  *refusal = KillOutcome::kExited;
  return true;
}

// Asked of the handle it is ended with: the answer is about that process and no other. Where the
// examination read its protection of that very process (`markOnly`), only its mark can be new.
bool CriticalNow(Handle process, uint32_t pid, bool markOnly, const TerminationLines& lines,
                 KillOutcome* refusal) {
  if (!(markOnly ? IsMarkedCritical(process) : IsCriticalProcess(process))) return false;
  lines.Critical(pid);
  *refusal = KillOutcome::kProtected;
  return true;
}

// The handle a process is ended through, if it passed the guard.
Handle EndedThrough(const GuardedProcess& guarded) {
  return guarded.process ? guarded.process.get() : guarded.examined;
}

// The guard of a process that comes with the handle it was examined through: that handle names
// the process examined, whatever became of its ID since. True when it may be ended.
bool GuardExamined(const ExaminedProcess& examined, const TerminationRules& rules,
                   KillOutcome* refusal) {
  const TerminationLines lines(rules.voice);
  *refusal = KillOutcome::kProtected;
  return !IsProtectedProcess(examined.pid) &&
         !EndedBeforeItsTurn(examined.opened, examined.pid, rules, lines, refusal) &&
         !CriticalNow(examined.opened, examined.pid, rules.protectionRead, lines, refusal);
}

}  // namespace

ScopedHandle OpenForTermination(const ExaminedProcess& examined, const TerminationRules& rules,
                                KillOutcome* refusal) {
  const TerminationLines lines(rules.voice);
  const uint32_t pid = examined.pid;
  *refusal = KillOutcome::kProtected;
  if (IsProtectedProcess(pid)) return ScopedHandle();
  Platform& sys = Sys();
  ScopedHandle process(sys.OpenProcess(win::kMaximumAllowed, false, pid));
  if (!process) {
    const uint32_t error = sys.GetLastError();
    lines.OpenFailed(pid, error);
    // The ID no longer names a process: it ended before its turn.
    *refusal = error == win::kErrorInvalidParameter ? KillOutcome::kExited : KillOutcome::kFailed;
    return ScopedHandle();
  }
  if (EndedBeforeItsTurn(process.get(), pid, rules, lines, refusal)) return ScopedHandle();
  // The decision was made on the process examined; an ID that now names a process created at
  // another time belongs to a newcomer, and the examined one has exited.
  uint64_t created = 0;
  const bool timeRead =
      examined.creationTime != 0 && sys.GetProcessCreationTime(process.get(), &created);
  if (timeRead && created != examined.creationTime) {
    lines.NotTheOneExamined(pid);
    *refusal = KillOutcome::kExited;
    return ScopedHandle();
  }
  if (CriticalNow(process.get(), pid, rules.protectionRead && timeRead, lines, refusal))
    return ScopedHandle();
  return process;
}

void TerminateGuarded(std::vector<GuardedProcess>* processes, const TerminationRules& rules) {
  Platform& sys = Sys();
  const TerminationLines lines(rules.voice);
  for (GuardedProcess& guarded : *processes) {
    const Handle process = EndedThrough(guarded);
    if (!process || sys.TerminateProcess(process, kTerminationExitCode)) continue;
    lines.TerminateFailed(guarded.pid, sys.GetLastError());
    guarded.outcome = KillOutcome::kFailed;
    guarded.process.reset();
    guarded.examined = Handle();
  }
  // All of them were told to end before the first wait: the waits overlap instead of adding up.
  // With a deadline they share it: each waits for what is left of it, so that the whole wait lasts
  // no longer than the longest end, and one that ended meanwhile answers at once.
  const uint64_t until =
      rules.waitUntil == 0
          ? 0
          : std::max(rules.waitUntil, sys.TickCount64() + kTerminationWaitMilliseconds);
  for (GuardedProcess& guarded : *processes) {
    const Handle process = EndedThrough(guarded);
    if (!process) continue;
    uint32_t milliseconds = kTerminationWaitMilliseconds;
    if (until != 0) {
      const uint64_t now = sys.TickCount64();
      // Below INFINITE, which would wait for ever.
      milliseconds = static_cast<uint32_t>(
          std::min<uint64_t>(until > now ? until - now : 0, uint64_t{0xFFFFFFFE}));
    }
    const uint32_t result = sys.WaitForSingleObject(process, milliseconds);
    if (result == win::kWaitFailed) {
      lines.WaitFailed(guarded.pid, sys.GetLastError());
      guarded.outcome = KillOutcome::kFailed;
    } else {
      const bool ended = result == win::kWaitObject0 || !rules.timeoutFails;
      guarded.outcome = ended ? KillOutcome::kKilled : KillOutcome::kFailed;
    }
    guarded.examined = Handle();
    if (guarded.process && !guarded.process.reset())
      lines.CloseFailed(guarded.pid, sys.GetLastError());
  }
}

std::vector<KillOutcome> TerminateExamined(const std::vector<ExaminedProcess>& processes,
                                           const TerminationRules& rules) {
  // Every process is checked before the first is terminated: the system's work of ending one
  // (the server of Wine does it on the caller's time) would otherwise delay each check after it.
  // The handles stay open in between, so each one still names the process it was checked on.
  std::vector<GuardedProcess> guarded(processes.size());
  for (std::size_t i = 0; i < processes.size(); ++i) {
    guarded[i].pid = processes[i].pid;
    if (processes[i].opened) {
      if (GuardExamined(processes[i], rules, &guarded[i].outcome))
        guarded[i].examined = processes[i].opened;
    } else {
      guarded[i].process = OpenForTermination(processes[i], rules, &guarded[i].outcome);
    }
  }
  TerminateGuarded(&guarded, rules);
  std::vector<KillOutcome> outcomes;
  for (const GuardedProcess& each : guarded) outcomes.push_back(each.outcome);
  return outcomes;
}

std::vector<KillOutcome> PredictTermination(const std::vector<ExaminedProcess>& processes) {
  std::vector<KillOutcome> outcomes;
  for (const ExaminedProcess& examined : processes) {
    const bool kept = IsProtectedProcess(examined.pid) || IsCriticalProcessId(examined.pid);
    outcomes.push_back(kept ? KillOutcome::kProtected : KillOutcome::kKilled);
  }
  return outcomes;
}

}  // namespace vexa
