// The rule that forcing a service never triggers its recovery, as facts and a judgement: what
// became of a forced service's failure actions and what the report says of it. It reads no
// machine; recovery.h carries the rule out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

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
  kNotTried,        // nothing was suspended
  kLeftForRestore,  // the stop holds the services: --restore puts them back
  kPutBack,         // the manager reported the service stopped and they are back
  kFailed,          // the change back failed; the journal keeps them for --restore
  kNotStopped,      // the manager did not report the service stopped in time, so they stay none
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

/// What the report says of a forced service's recovery.
struct RecoveryJudgement {
  std::wstring note;  // empty: nothing to say
  /// The service manager may start the service again: the stop cannot say it is down.
  bool mayComeBack = false;
};

RecoveryJudgement JudgeRecovery(const RecoveryFacts& facts);

}  // namespace vexa
