#include "report/restore_report.h"

#include "log/log_stream.h"
#include "platform/platform.h"
#include "report/report_text.h"
#include "report/stop_status.h"
#include "report/stop_text.h"

namespace vexa {

int32_t RunExitStatus(const RestoreReport& report) {
  if (report.interruption != win::kNoConsoleControl) return kInterruptedStatus;
  if (report.installDirMissing) return 1;
  // Nothing recorded is nothing to do, as long as the journal could be looked for.
  if (!report.journal.found) return report.journal.problem.empty() ? 0 : 1;
  if (!report.journal.read || !report.serviceListRead) return 1;
  return AnyUndone(report.services) ? 2 : 0;
}

Summary SummaryOf(const RestoreReport& report) {
  // What came back, the start types put back, then what did not come back.
  Summary summary;
  summary.AddVerdicts(report.services, false, [](const auto& row) { return !row.undone; });
  const int32_t startTypes = StartTypesChanged(report.services);
  summary.AddLine(L"Start types restored", startTypes);
  summary.AddCount("startTypesRestored", startTypes);
  // A restore holds nothing: servicesHeld stays 0, as the document gives every count of a stop.
  summary.AddVerdicts(report.services, false, [](const auto& row) { return row.undone; });
  return summary;
}

namespace {

void WriteJournalLines(const RestoreReport& report, ReportOut out) {
  const JournalNote& journal = report.journal;
  if (report.installDirMissing) {
    WriteReportLine(
        out, L"The install dir " + report.installDir + L" does not exist: nothing was restored.");
  } else if (!journal.unsafeFolder.empty()) {
    WriteReportLine(out, L"The journal folder " + journal.unsafeFolder + L" is not safe: " +
                             journal.problem + L". Nothing was restored.");
  } else if (!journal.found && !journal.problem.empty()) {
    WriteReportLine(out, L"The journal of " + report.installDir + L" cannot be found (" +
                             journal.problem + L"): nothing was restored.");
  } else if (!journal.found) {
    WriteReportLine(out, L"Nothing to restore for " + report.installDir + L".");
  } else if (!journal.read) {
    WriteReportLine(out, L"The journal " + journal.path + L" cannot be read (" + journal.problem +
                             L"): it is left as it is.");
  } else if (!journal.problem.empty()) {
    WriteReportLine(
        out, L"The journal " + journal.path + L" could not be updated (" + journal.problem + L").");
  }
}

}  // namespace

void WriteRestoreReport(const RestoreReport& report, bool toLogOnly) {
  const ReportOut out = toLogOnly ? &LogDebug : &LogAlways;
  WriteJournalLines(report, out);
  if (!report.journal.found || !report.journal.read) return;
  if (!report.serviceListRead) {
    WriteServiceListUnread(out, report.serviceError, L"restored");
    return;
  }
  for (const RestoreOutcome& service : report.services)
    WriteServiceLine(out, service.name, service.displayName, VerdictText(service.verdict, false),
                     service.note);
  if (report.interruption != win::kNoConsoleControl) WriteInterruptedLine(out, report.interruption);
  WriteReportLine(out, L"");
  WriteReportLine(out, L"Restore of " + report.installDir + L":");
  WriteReportLine(out, L"");
  WriteSummaryLines(out, 23, SummaryOf(report));
  WriteSummaryLine(out, 23, L"Elapsed",
                   std::to_wstring(static_cast<uint32_t>(report.elapsedMilliseconds)) + L" ms");
}

}  // namespace vexa
