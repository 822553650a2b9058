// The judge of a stop: every verdict, note and count of the report, from the inventory, the plan
// and what the run recorded. It reads no machine and no process-wide state, so that each rule can
// be tested as facts in and a report out.
#pragma once

#include "report/stop_report.h"
#include "stop/facts/inventory.h"
#include "stop/facts/plan.h"
#include "stop/facts/stop_record.h"

namespace vexa {

/// The report of the stop that `record` saw carrying `plan` out on `inventory`.
StopReport JudgeStop(const StopInventory& inventory, const StopPlan& plan,
                     const StopRecord& record);

}  // namespace vexa
