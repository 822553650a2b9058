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

/// Whether the run that `record` saw so far has left nothing of `inventory` running, nothing
/// starting it again and every list read: the exit status of its report would be 0 or 3 (down,
/// with at most holders or a proof left). The run asks it before it tries the proof.
bool DownSoFar(const StopInventory& inventory, const StopPlan& plan, const StopRecord& record);

}  // namespace vexa
