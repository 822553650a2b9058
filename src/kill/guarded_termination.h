// The one guarded termination every mode ends processes with: the guard they all share (never the
// tool's own process, its ancestors or a critical process; never a process other than the one
// examined), then the termination of all, then the wait for all.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/scoped_handle.h"

namespace vexa {

/// Every termination of the classic modes waits up to this long for each process to end; a
/// termination with a deadline (TerminationRules::waitUntil) waits this long at the least.
constexpr uint32_t kTerminationWaitMilliseconds = 1000;
/// The exit code a terminated process gets.
constexpr uint32_t kTerminationExitCode = 1;

/// How one attempt to stop a process ended.
enum class KillOutcome { kKilled, kFailed, kExited, kProtected };

/// A process as a snapshot or an inventory examined it.
struct ExaminedProcess {
  ExaminedProcess() = default;
  ExaminedProcess(uint32_t id, uint64_t created, Handle examinedThrough = Handle())
      : pid(id), creationTime(created), opened(examinedThrough) {}

  uint32_t pid = 0;
  uint64_t creationTime = 0;  // 0: not known, and then any process the ID names is taken
  /// The handle it was examined through, with the rights to end it and wait for its end: it is
  /// ended through that handle, which names no other process, and the caller closes it. 0: it is
  /// opened by its ID.
  Handle opened;
};

/// Whose words the debug lines of a guarded termination are in: the classic modes keep theirs.
enum class TerminationVoice {
  kStop,           // --stop's
  kClassic,        // -f and -ak ("KillProcess() - ...")
  kClassicNoWait,  // -P and the Tessel sweep, which speak only of a critical process
};

/// What a mode asks of the guarded termination beyond the guard every mode shares.
struct TerminationRules {
  /// The inventory read the protection of each process given with its creation time: once the ID
  /// is known to name that very process, only the system's mark, which a process can come to have
  /// at any time, is asked again.
  bool protectionRead = false;
  /// A wait that times out counts as a failure (a stop must know that the process ended); the
  /// classic modes count only a failed wait.
  bool timeoutFails = false;
  /// A process that has ended but can still be opened is told apart (kExited). -P and the Tessel
  /// sweep do not ask: their termination of such a process fails, and says so.
  bool checkEnded = true;
  TerminationVoice voice = TerminationVoice::kStop;
  /// 0: each process is waited for up to kTerminationWaitMilliseconds, one after the other (the
  /// classic modes). Otherwise the moment on TickCount64's clock until which the waits of one
  /// termination last together, however many processes it ends, and a second at the least: a
  /// process slow to end that ends by then is killed, and no wait goes beyond it.
  uint64_t waitUntil = 0;
};

/// The guard alone: the process opened for its termination when every check passes; otherwise
/// an empty owner, with `*refusal` what TerminateExamined gives for it.
ScopedHandle OpenForTermination(const ExaminedProcess& examined, const TerminationRules& rules,
                                KillOutcome* refusal);

/// A process on its way through the guarded termination: the handle it is ended through (empty
/// once the guard refused it) and its outcome so far.
struct GuardedProcess {
  uint32_t pid = 0;
  ScopedHandle process;
  /// Instead of `process`: the caller's handle (ExaminedProcess::opened), not closed here.
  Handle examined;
  KillOutcome outcome = KillOutcome::kFailed;
};

/// The second half of TerminateExamined: terminates every process that holds a handle, then waits
/// for all and closes their handles, each outcome set. A caller that holds the handle it examined
/// a process through, opened for termination and passed through the guard, gives it here instead
/// of opening the process again.
void TerminateGuarded(std::vector<GuardedProcess>* processes, const TerminationRules& rules);

/// Checks every process first (protected, critical, exited, or an ID that now names a newer
/// process), then terminates every one that passed, then waits up to a second for each, so that
/// they end side by side and the waits overlap. One outcome per process, in order: kProtected for
/// the tool's own process, its ancestors and the critical processes; kExited for one that ended
/// before its turn or whose ID names another process by now. A fault in one process never stops
/// the others.
std::vector<KillOutcome> TerminateExamined(const std::vector<ExaminedProcess>& processes,
                                           const TerminationRules& rules);

/// What TerminateExamined would give, with nothing terminated and no process opened for it but
/// to read whether it is critical: kProtected as it would be, kKilled for the others.
std::vector<KillOutcome> PredictTermination(const std::vector<ExaminedProcess>& processes);

}  // namespace vexa
