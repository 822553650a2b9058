// The run of a stop: the plan carried out step by step through the actions, what each step saw
// kept in the record, and the judge's report of it. It decides nothing itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/stop_report.h"
#include "stop/facts/inventory.h"
#include "stop/facts/plan.h"
#include "stop/run/stop_actions.h"

namespace vexa {

/// How often the install dir is scanned again while it is watched for respawns.
constexpr uint32_t kRescanMilliseconds = 200;
/// How often the services asked to stop are asked for their state.
constexpr uint32_t kServicePollMilliseconds = 100;
/// How often the processes asked to close are looked at while the grace period runs.
constexpr uint32_t kClosePollMilliseconds = 50;

/// Carries the plan out with `actions`, records what each step saw (StopRecord) and gives the
/// report JudgeStop makes of it. `start` is the time the stop began, from `actions.Ticks()`: the
/// deadline counts from it.
StopReport CarryOutStop(const StopInventory& inventory, const StopPlan& plan,
                        const std::vector<std::wstring>& excludes, const StopOptions& options,
                        StopActions& actions, uint64_t start);

}  // namespace vexa
