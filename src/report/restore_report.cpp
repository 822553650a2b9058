#include "report/restore_report.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "log/log_stream.h"
#include "platform/platform.h"
#include "report/json_text.h"
#include "report/report_text.h"
#include "report/stop_status.h"
#include "report/stop_text.h"

namespace vexa {

int32_t RunExitStatus(const RestoreReport& report) {
  // An interruption outranks the rest, since the outcomes may then cover only the part that was
  // reached.
  if (report.interruption != win::kNoConsoleControl) return kInterruptedStatus;
  if (report.installDirMissing) return 1;
  // Nothing recorded is nothing to do, as long as the journal could be looked for.
  if (!report.journal.found) return report.journal.problem.empty() ? 0 : 1;
  if (!report.journal.read || !report.serviceListRead) return 1;
  // A journal that was read but could not be updated does not change the status: WriteJournalLines
  // reports the problem, and only the services decide between 2 and 0.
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

// `journal.problem` means something else in each branch: with no journal found it tells why the
// search failed, with one found but unread why reading failed, and with one read why the update
// failed. The order of the tests keeps these apart, and at most one line is written.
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

// When the entries acted on were recorded, one line per run: "Recorded by the hold of 2027-01-05
// 10:42 UTC: OrvCore, OrvAgent."
void WriteRecordedLines(const RestoreReport& report, ReportOut out) {
  std::vector<std::pair<std::time_t, bool>> runs;
  for (const RestoreOutcome& service : report.services) {
    const std::pair<std::time_t, bool> run = {service.recorded, service.recordedByHold};
    if (service.recorded != 0 && std::find(runs.begin(), runs.end(), run) == runs.end())
      runs.push_back(run);
  }
  if (!report.notHeld.empty()) {
    std::wstring names;
    for (const std::wstring& name : report.notHeld) names += (names.empty() ? L"" : L", ") + name;
    WriteReportLine(out,
                    L"Left as they are, recorded by a stop that held nothing: " + names + L".");
  }
  for (const auto& [recorded, held] : runs) {
    std::wstring names;
    for (const RestoreOutcome& service : report.services)
      if (service.recorded == recorded && service.recordedByHold == held)
        names += (names.empty() ? L"" : L", ") + service.name;
    WriteReportLine(
        out, std::wstring(held ? L"Recorded by the hold of " : L"Recorded by the stop of ") +
                 RunTimeText(recorded) + (held ? L"" : L", which held nothing") + L": " + names +
                 L".");
  }
}

}  // namespace

std::wstring RestoreResultLine(const RestoreReport& report) {
  const int32_t status = RunExitStatus(report);
  const ResultRow& row = ResultRowOf(RestoreResultRows(), status);
  const JournalNote& journal = report.journal;
  switch (status) {
    case 0:
      if (!journal.found) {
        static const ResultRow kNothing{0, L"NOTHING TO RESTORE", L""};
        return ResultLine(kNothing, L"nothing is recorded for " + report.installDir, L"");
      }
      return ResultLine(
          row, L"every service recorded for " + report.installDir + L" is back as it was", L"");
    case 1:
      if (report.installDirMissing)
        return ResultLine(row, L"the install dir " + report.installDir + L" does not exist",
                          L"check the folder given with -d");
      if (!journal.read) return ResultLine(row, L"the journal cannot be used (see above)", L"");
      return ResultLine(row, L"the service list could not be read", L"");
    case kInterruptedStatus: {
      int32_t left = 0;
      for (const RestoreOutcome& service : report.services)
        left += RowOf(service.verdict).undone ? 1 : 0;
      return ResultLine(
          row,
          std::to_wstring(left) +
              (left == 1 ? L" service is not back and stays" : L" services are not back and stay") +
              L" in the journal",
          L"run vexa --restore -d " + report.installDir + L" again");
    }
    default:
      break;
  }
  int32_t undone = 0;
  const RestoreOutcome* first = nullptr;
  for (const RestoreOutcome& service : report.services) {
    if (!RowOf(service.verdict).undone) continue;
    if (first == nullptr) first = &service;
    ++undone;
  }
  if (first == nullptr) return ResultLine(row, L"", L"");
  const wchar_t* step = RowOf(first->verdict).nextStep;
  return ResultLine(
      row,
      ServiceHead(first->name, first->displayName) + L" is " + VerdictText(first->verdict, false) +
          (undone > 1 ? L" (and " + std::to_wstring(undone - 1) + L" more above)" : L""),
      step != nullptr ? step : L"");
}

namespace {

void WriteRestoreLines(const RestoreReport& report, ReportOut out) {
  WriteJournalLines(report, out);
  if (!report.journal.found || !report.journal.read) return;
  if (!report.serviceListRead) {
    WriteServiceListUnread(out, report.serviceError, L"restored");
    return;
  }
  WriteRecordedLines(report, out);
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

}  // namespace

void WriteRestoreReport(const RestoreReport& report, bool toLogOnly) {
  const ReportOut out = toLogOnly ? &LogDebug : &LogAlways;
  WriteRestoreLines(report, out);
  WriteReportLine(out, L"");
  WriteReportLine(out, RestoreResultLine(report));
}

}  // namespace vexa
