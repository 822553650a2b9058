// --stop: takes a whole installation down and keeps it down. Inventory, plan, actions, report.
#pragma once

#include <cstdint>
#include <ctime>

#include "report/stop_report.h"
#include "stop/journal.h"
#include "stop/stop_actions.h"
#include "stop/stop_inventory.h"
#include "stop/stop_plan.h"

namespace vexa {

/// How often the install dir is scanned again while it is kept down, and how long it must stay
/// empty to count as down.
constexpr uint32_t kRescanMilliseconds = 200;
constexpr uint32_t kQuietMilliseconds = 600;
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

/// The services a stop records in its journal: those of the install dir it is about to stop,
/// with the state and start type each has now.
std::vector<JournalEntry> JournalEntriesOf(const StopInventory& inventory, const StopPlan& plan,
                                           std::time_t now);

/// Writes the report as text, or as the JSON document with the text going to the log only.
void WriteRunReport(const StopReport& report, bool json);

/// The run mode: stops the install dir of this run (or, as a dry run, only decides), writes the
/// report; the exit status.
int32_t StopInstallation(const StopOptions& options);

}  // namespace vexa
