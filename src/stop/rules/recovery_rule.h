// The rule that forcing a service never triggers its recovery, as facts and a judgement: what
// became of a forced service's failure actions and what the report says of it. It reads no
// machine; recovery.h carries the rule out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "stop/facts/stop_record.h"

namespace vexa {

/// Whether failure actions would do anything after a crash: any action other than none.
bool ActsOnFailure(const ServiceFailureActions& actions);

/// What the report says of a forced service's recovery.
struct RecoveryJudgement {
  std::wstring note;  // empty: nothing to say
  /// The service manager may start the service again: the stop cannot say it is down.
  bool mayComeBack = false;
};

RecoveryJudgement JudgeRecovery(const RecoveryFacts& facts);

}  // namespace vexa
