// The text of a stop's report: its verdict lines and its summary, on the console and in the log,
// and the words the JSON document shares with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/stop_report.h"
#include "report/verdicts.h"

namespace vexa {

/// The summary of a stop or a dry run, for its text and its JSON document.
Summary SummaryOf(const StopReport& report);

/// The services whose start type a run changed, and those it disabled (that were not already).
template <typename Verdict>
int32_t StartTypesChanged(const std::vector<ServiceResult<Verdict>>& services);
template <typename Verdict>
int32_t ServicesDisabled(const std::vector<ServiceResult<Verdict>>& services);

/// What the report says of a process or a holder beside its verdict: the note the stop gave it,
/// and, for one that was asked to close and was terminated after all, that it did not close
/// within the grace period.
std::wstring ProcessWhy(const ProcessOutcome& process, RunKind kind);
std::wstring HolderWhy(const HolderOutcome& holder, RunKind kind);

/// "Run value", "scheduled task", "WMI consumer": how a report names the kind.
const wchar_t* RestarterKindName(RestarterKind kind);
/// A restarter's verdict line before its verdict: "Restarter: Run value <key>\\<name> starts
/// <program> at the next logon", "Restarter: scheduled task <path> runs <program> (<triggers>)".
std::wstring RestarterHead(const RestarterOutcome& restarter);

/// The last line of a stop's report: "Result: DOWN: ...", "Result: NOT DOWN (exit 2): <what keeps
/// it up>: <what to do>." (the first cause, and how many more the lines above name); a dry run's
/// says what a real run would exit with and why.
std::wstring StopResultLine(const StopReport& report);

/// Writes the verdict lines, the summary and the Result line to the console and, when it is on, the
/// log. With `toLog` only to the log, when it is on (the console then carries a JSON document).
void WriteStopReport(const StopReport& report, bool toLogOnly = false);

}  // namespace vexa
