// Forcing a service never triggers its recovery. To the service manager a terminated service
// process is a crash, and its failure actions (restart after so many milliseconds, run a command,
// reboot) would undo the stop after vexa has reported it. So before a service's process is
// terminated its failure actions are read, recorded in the journal and set to none; once the
// manager reports the service stopped they are put back (they act on crashes only, so a stopped
// service stays stopped), or, when the stop holds the services, left to --restore.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "stop/stop_actions.h"

namespace vexa {

/// Whether failure actions would do anything after a crash: any action other than none.
bool ActsOnFailure(const ServiceFailureActions& actions);

/// How the failure actions of a service fared before its process was terminated.
enum class Suspension {
  kNothingToSuspend,  // it has none that act on a crash
  kUnsupported,       // the system does not support them (Wine's manager): nothing to suspend
  kUnreadable,        // they could not be read: what the manager will do is not known
  kNotRecorded,       // the journal could not keep them, so they were left as they are
  kNotSuspended,      // recorded, but the change to none failed
  kSuspended,         // recorded and set to none
};

/// What became of suspended failure actions once the service was down.
enum class PutBack {
  kNotTried,    // nothing was suspended, or they are left to --restore (--hold)
  kPutBack,     // the manager reported the service stopped and they are back
  kFailed,      // the change back failed; the journal keeps them for --restore
  kNotStopped,  // the manager did not report the service stopped in time, so they stay none
};

/// The facts of one forced service's recovery, from the first read to the put back.
struct RecoveryFacts {
  Suspension suspension = Suspension::kNothingToSuspend;
  PutBack putBack = PutBack::kNotTried;
  uint32_t error = 0;             // of the read or the change that failed
  uint32_t putBackError = 0;      // of the change back that failed
  std::wstring problem;           // why the journal could not keep them
  ServiceFailureActions actions;  // what the service had
};

/// Reads the failure actions of service `name`, records them and sets them to none, in that order:
/// nothing is changed that the journal could not bring back. A failure is a fact, never a reason
/// to keep the service's process from being terminated.
RecoveryFacts SuspendRecovery(StopActions& actions, const std::wstring& name);

/// Puts back what SuspendRecovery set to none; call it only once the manager reports the service
/// stopped.
void PutBackRecovery(StopActions& actions, const std::wstring& name, RecoveryFacts* facts);

/// What the report says of a forced service's recovery.
struct RecoveryJudgement {
  std::wstring note;  // empty: nothing to say
  /// The service manager may start the service again: the stop cannot say it is down.
  bool mayComeBack = false;
  /// Something is left for --restore or the operator to put back: a warning.
  bool warning = false;
};

/// The judgement of `facts`; `held` says that the stop holds the services, which leaves the failure
/// actions to --restore.
RecoveryJudgement JudgeRecovery(const RecoveryFacts& facts, bool held);

}  // namespace vexa
