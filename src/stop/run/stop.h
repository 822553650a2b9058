// --stop: takes a whole installation down and keeps it down. Inventory, plan, actions, report.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "report/stop_report.h"
#include "stop/journal/journal.h"
#include "stop/read/stop_inventory.h"
#include "stop/rules/stop_plan.h"
#include "stop/run/stop_actions.h"
#include "stop/run/stop_run.h"

namespace vexa {

/// The services a stop records in its journal: those of the install dir it is about to stop,
/// with the state and start type each has now, and those an earlier run stopped that it is to
/// hold (with the state they had before that run); `held` says whether this run holds.
std::vector<JournalEntry> JournalEntriesOf(const StopInventory& inventory, const StopPlan& plan,
                                           std::time_t now, bool held = false);

/// True when `folder` is not there or is a file: a run against it reports that and does nothing
/// (a typo is neither an installation that is down nor one with nothing to restore).
bool InstallDirMissing(const std::wstring& folder);

/// Writes the report as text, or as the JSON document with the text going to the log only.
void WriteRunReport(const StopReport& report, bool json);

/// The run mode: stops the install dir of this run (or, as a dry run, only decides), writes the
/// report; the exit status.
int32_t StopInstallation(const StopOptions& options);

}  // namespace vexa
