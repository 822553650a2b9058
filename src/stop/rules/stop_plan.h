// The plan of a stop: per service, process and holder an action and the reason for it. A pure
// function of the inventory, the exclusion list and the options; it is where the rules live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/stop_report.h"
#include "stop/facts/inventory.h"
#include "stop/facts/plan.h"

namespace vexa {

/// One row a keep reason: its text in the report and its code in the JSON document.
struct KeepReasonRow {
  KeepReason reason;
  const wchar_t* text;
  NoteCode code;
};

/// Every keep reason's row, kNone's first.
const std::vector<KeepReasonRow>& KeepReasonRows();

/// The reason as the report shows it after "SKIPPED": "excluded", ...
const wchar_t* KeepReasonText(KeepReason reason);
/// The reason as the code the JSON document gives beside the text.
NoteCode KeepReasonCode(KeepReason reason);

/// Why a process must be kept, by the rules every kill mode follows.
KeepReason KeepReasonOf(const ProcessFacts& process, const std::vector<std::wstring>& excludes);

/// As KeepReasonOf, and a process that runs services from outside the install dir is kept too.
KeepReason MemberKeepReason(const StopInventory& inventory, const ProcessFacts& process,
                            const std::vector<std::wstring>& excludes);

/// Whether a member the stop may terminate may own windows, so that it may be asked to close; the
/// services, not read yet when this is asked, could only keep more of them.
bool AnyMayBeAskedToClose(const StopInventory& inventory,
                          const std::vector<std::wstring>& excludes);

StopPlan MakeStopPlan(const StopInventory& inventory, const std::vector<std::wstring>& excludes,
                      const StopOptions& options);

/// The holder steps of a plan, for holders found by the inventory or later; what MakeStopPlan
/// gives for the inventory's own.
std::vector<HolderStep> PlanHolders(const StopInventory& inventory,
                                    const std::vector<HolderFacts>& holders,
                                    const std::vector<std::wstring>& excludes,
                                    const StopOptions& options);

}  // namespace vexa
