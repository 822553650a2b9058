#include "report/stop_text.h"

#include "log/log_stream.h"
#include "platform/platform.h"
#include "report/report_text.h"
#include "report/respawn_lines.h"
#include "report/stop_status.h"

namespace vexa {

namespace {
const wchar_t kDidNotClose[] = L"did not close within the grace period";

std::wstring JoinNote(const std::wstring& note, const wchar_t* more) {
  return note.empty() ? std::wstring(more) : note + L"; " + more;
}
}  // namespace

const wchar_t* RestarterKindName(RestarterKind kind) {
  switch (kind) {
    case RestarterKind::kRunValue:
      return L"Run value";
    case RestarterKind::kScheduledTask:
      return L"scheduled task";
    case RestarterKind::kWmiConsumer:
      return L"WMI consumer";
  }
  return L"";
}

std::wstring RestarterHead(const RestarterOutcome& restarter) {
  std::wstring head =
      std::wstring(L"Restarter: ") + RestarterKindName(restarter.kind) + L" " + restarter.name +
      (restarter.kind == RestarterKind::kRunValue ? L" starts " : L" runs ") + restarter.program;
  if (restarter.kind == RestarterKind::kRunValue) {
    for (const std::wstring& trigger : restarter.triggers) head += L" " + trigger;
    return head;
  }
  std::wstring when;
  for (const std::wstring& trigger : restarter.triggers)
    when += (when.empty() ? L"" : L"; ") + trigger;
  return when.empty() ? head : head + L" (" + when + L")";
}

std::wstring ProcessWhy(const ProcessOutcome& process, RunKind kind) {
  if (kind != RunKind::kDryRun && process.askedToClose &&
      process.verdict == ProcessVerdict::kKilled)
    return JoinNote(process.note, kDidNotClose);
  return process.note;
}

std::wstring HolderWhy(const HolderOutcome& holder, RunKind kind) {
  if (kind != RunKind::kDryRun && holder.askedToClose && holder.verdict == HolderVerdict::kKilled)
    return JoinNote(holder.note, kDidNotClose);
  return holder.note;
}

template <typename Verdict>
int32_t StartTypesChanged(const std::vector<ServiceResult<Verdict>>& services) {
  int32_t n = 0;
  for (const ServiceResult<Verdict>& s : services)
    n += s.startTypeBefore != kUnknownStartType && s.startTypeAfter != s.startTypeBefore ? 1 : 0;
  return n;
}

template <typename Verdict>
int32_t ServicesDisabled(const std::vector<ServiceResult<Verdict>>& services) {
  int32_t n = 0;
  for (const ServiceResult<Verdict>& s : services)
    n += s.startTypeAfter == win::kServiceDisabled && s.startTypeBefore != win::kServiceDisabled;
  return n;
}

template int32_t StartTypesChanged(const std::vector<ServiceResult<ServiceVerdict>>&);
template int32_t StartTypesChanged(const std::vector<ServiceResult<RestoreVerdict>>&);
template int32_t ServicesDisabled(const std::vector<ServiceResult<ServiceVerdict>>&);
template int32_t ServicesDisabled(const std::vector<ServiceResult<RestoreVerdict>>&);

namespace {

void WriteJournalLines(const StopReport& report, ReportOut out) {
  const JournalNote& journal = report.journal;
  if (report.holdRefused) {
    if (!journal.unsafeFolder.empty())
      WriteReportLine(out, L"The journal folder " + journal.unsafeFolder + L" is not safe: " +
                               journal.problem + L". Nothing was stopped or held.");
    else
      WriteReportLine(out, L"The journal " + journal.path + L" cannot be used (" + journal.problem +
                               L"): nothing was stopped or held.");
    return;
  }
  if (!journal.unsafeFolder.empty()) {
    WriteReportLine(out, L"The journal folder " + journal.unsafeFolder + L" is not safe: " +
                             journal.problem + L". No journal was written.");
  } else if (journal.written) {
    WriteReportLine(out, L"Journal: " + journal.path);
  } else if (!journal.problem.empty()) {
    WriteReportLine(out, L"The journal " + journal.path + L" was not written (" + journal.problem +
                             L")" + (journal.path.empty() ? L"" : L": it is left as it is") + L".");
  }
}

int32_t Respawned(const StopReport& report) {
  int32_t n = 0;
  for (const ProcessOutcome& process : report.processes) n += process.respawned ? 1 : 0;
  return n;
}

}  // namespace

Summary SummaryOf(const StopReport& report) {
  const bool dry = report.kind == RunKind::kDryRun;
  Summary summary;
  summary.AddVerdicts(report.services, dry);
  // A stop restores no start type: the start types it changed are the services it held.
  const int32_t held = ServicesDisabled(report.services);
  summary.AddCount("servicesHeld", held);
  if (report.held) summary.AddLine(L"Services held", held);
  summary.AddVerdicts(report.processes, dry);
  summary.AddCount("respawned", Respawned(report));
  if (!dry) summary.AddLine(L"Respawned", Respawned(report));
  // What a dry run foresees of the holders starts from how many it found.
  if (dry) summary.AddLine(L"Holders found", static_cast<int32_t>(report.holders.size()));
  summary.AddVerdicts(report.holders, dry);
  // A run that met no restarter says nothing of them but in its counts.
  if (report.restarters.empty()) {
    for (const VerdictRow<RestarterVerdict>& row : VerdictRows<RestarterVerdict>())
      if (row.key != nullptr) summary.AddCount(row.key, 0);
  } else {
    summary.AddVerdicts(report.restarters, dry);
  }
  for (const auto& [line, count] : ProofCounts(report.proof)) summary.AddLine(line, count);
  return summary;
}

namespace {

// The cause of a Result line and what to do about it; an empty step is the row's own.
struct Cause {
  std::wstring what;
  std::wstring step;
  int32_t more = 0;  // further causes of the same status
};

template <typename Items, typename Name>
void AddUndone(const Items& items, Name name, std::vector<Cause>* causes) {
  for (const auto& item : items) {
    const auto& row = RowOf(item.verdict);
    if (row.undone) causes->push_back({name(item), row.nextStep ? row.nextStep : L""});
  }
}

std::wstring Pid(uint32_t pid) { return L"(" + std::to_wstring(pid) + L") "; }

// What keeps a stop from exit 0, in the order its exit status weighs them, for a run that ended
// with `status`.
std::vector<Cause> CausesOf(const StopReport& report, int32_t status) {
  const bool dry = report.kind == RunKind::kDryRun;
  std::vector<Cause> causes;
  if (status == 1) {
    if (report.installDirMissing)
      causes.push_back({L"the install dir " + report.installDir + L" does not exist",
                        L"check the folder given with -d"});
    else if (!report.processListRead)
      causes.push_back({L"the process list could not be read", L""});
    else if (!report.serviceListRead)
      causes.push_back({L"the service list could not be read", L""});
    else if (report.holdRefused)
      causes.push_back({L"the journal cannot keep the hold (see above)", L""});
  } else if (status == 2) {
    for (const Respawner& respawner : report.respawners) {
      std::wstring restarted = L"members";
      for (const ProcessOutcome& process : report.processes)
        if (process.respawned && process.parentPid == respawner.pid) restarted = process.path;
      causes.push_back({Pid(respawner.pid) + respawner.path + L" restarts " + restarted,
                        L"stop it, then run vexa again"});
    }
    AddUndone(
        report.services,
        [dry](const ServiceOutcome& s) {
          return ServiceHead(s.name, s.displayName) + L" is " + VerdictText(s.verdict, dry);
        },
        &causes);
    AddUndone(
        report.processes,
        [dry](const ProcessOutcome& p) {
          return Pid(p.pid) + p.path + L" is " + VerdictText(p.verdict, dry);
        },
        &causes);
    if (report.membersAtDeadline)
      causes.push_back({L"processes of the install dir still ran at the deadline",
                        L"end them or give a longer --timeout, then run vexa again"});
  } else if (status == 3) {
    AddUndone(
        report.holders,
        [](const HolderOutcome& h) {
          const std::wstring held = h.holds.empty() ? h.module : HeldText(h.holds);
          return Pid(h.pid) + h.path + (held.empty() ? L" holds its files" : L" holds " + held);
        },
        &causes);
    if (!report.holderProblem.empty())
      causes.push_back({L"the holders could not all be examined", L"run vexa again"});
    for (const ProofFailure& failure : report.proof.failures)
      causes.push_back(
          {failure.path + L" cannot be replaced (error " + std::to_wstring(failure.error) + L")",
           L"close what holds it, then run vexa again"});
    for (const ProofFolderFailure& folder : report.proof.unlistedFolders)
      causes.push_back({L"the folder " + folder.path + L" cannot be listed (error " +
                            std::to_wstring(folder.error) + L")",
                        L"mend its permissions, then run vexa again"});
    if (report.proof.run == ProofRun::kRan && report.proof.cut != ProofCut::kNone)
      causes.push_back(
          {L"the proof did not come to every file", L"run vexa again with a larger --proof-files"});
  } else if (status == kInterruptedStatus) {
    const int32_t held = ServicesDisabled(report.services);
    if (held > 0)
      causes.push_back({std::to_wstring(held) + (held == 1 ? L" service is" : L" services are") +
                            L" held disabled",
                        L"run vexa --restore -d " + report.installDir + L" to bring them back"});
    else
      causes.push_back({L"the stop was not finished", L""});
  }
  if (causes.size() > 1) causes.front().more = static_cast<int32_t>(causes.size() - 1);
  return causes;
}

std::wstring WithMore(const Cause& cause) {
  return cause.what +
         (cause.more > 0 ? L" (and " + std::to_wstring(cause.more) + L" more above)" : L"");
}

}  // namespace

std::wstring StopResultLine(const StopReport& report) {
  const bool dry = report.kind == RunKind::kDryRun;
  const int32_t own = RunExitStatus(report);
  if (dry && own == 0) {
    // What the dry run foresees of a real one: its own run changed nothing.
    const int32_t foreseen = ForeseenExitStatus(report);
    const std::vector<Cause> causes = CausesOf(report, foreseen);
    std::wstring line = L"Result: DRY RUN: nothing was changed; a real run would exit with " +
                        std::to_wstring(foreseen);
    if (causes.empty()) return line + L".";
    const Cause& cause = causes.front();
    const ResultRow& row = ResultRowOf(StopResultRows(), foreseen);
    return line + L": " + WithMore(cause) + L": " +
           (cause.step.empty() ? std::wstring(row.nextStep) : cause.step) + L".";
  }
  const ResultRow& row = ResultRowOf(StopResultRows(), own);
  if (own == 0)
    return ResultLine(row,
                      L"nothing of " + report.installDir +
                          L" runs, nothing restarts it, every file can be replaced",
                      L"");
  const std::vector<Cause> causes = CausesOf(report, own);
  if (causes.empty()) return ResultLine(row, L"", L"");
  return ResultLine(row, WithMore(causes.front()), causes.front().step);
}

namespace {

void WriteStopLines(const StopReport& report, ReportOut out) {
  if (report.installDirMissing) {
    WriteReportLine(
        out, L"The install dir " + report.installDir + L" does not exist: nothing was stopped.");
    return;
  }
  if (report.holdRefused) {
    WriteJournalLines(report, out);
    return;
  }
  const bool dry = report.kind == RunKind::kDryRun;
  if (!report.processListRead) {
    WriteReportLine(out, L"The process list could not be read: nothing was stopped.");
    return;
  }
  if (!report.serviceListRead) {
    WriteServiceListUnread(out, report.serviceError, L"stopped");
    return;
  }
  for (const ServiceOutcome& service : report.services)
    WriteServiceLine(out, service.name, service.displayName, VerdictText(service.verdict, dry),
                     service.note);
  const std::vector<uint32_t> lineCounts = RespawnLineCounts(report.processes);
  for (std::size_t i = 0; i < report.processes.size(); ++i) {
    const ProcessOutcome& process = report.processes[i];
    if (lineCounts[i] == 0) continue;
    std::wstring note = ProcessWhy(process, report.kind);
    if (process.respawned) note = RespawnNote(process, lineCounts[i]);
    // A dry run names whom a real run would ask to close its windows first.
    if (dry && process.askedToClose) note = JoinNote(note, L"would be asked to close first");
    WriteReportLine(out, L"Process: (" + std::to_wstring(process.pid) + L") " + process.path +
                             VerdictTail(VerdictText(process.verdict, dry), note));
  }
  for (const HolderOutcome& holder : report.holders) {
    const std::wstring held = holder.holds.empty() ? holder.module : HeldText(holder.holds);
    WriteReportLine(
        out, L"Holder: (" + std::to_wstring(holder.pid) + L") " + holder.path +
                 (held.empty() ? L"" : L" holds " + held) +
                 VerdictTail(VerdictText(holder.verdict, dry), HolderWhy(holder, report.kind)));
  }
  if (!report.holderProblem.empty())
    WriteReportLine(out, L"The holders could not all be examined (" + report.holderProblem + L").");
  for (const RestarterOutcome& restarter : report.restarters)
    WriteReportLine(out, RestarterHead(restarter) +
                             VerdictTail(VerdictText(restarter.verdict, dry), restarter.note));
  for (const Respawner& respawner : report.respawners) {
    WriteReportLine(out, L"Respawner outside the install dir: (" + std::to_wstring(respawner.pid) +
                             L") " + respawner.path);
  }
  for (const Respawner& possible : report.possibleRespawners) {
    const std::wstring seconds = std::to_wstring(report.settleSeconds);
    WriteReportLine(
        out, L"Possible respawner outside the install dir: (" + std::to_wstring(possible.pid) +
                 L") " + possible.path +
                 (dry ? L" (a real run would watch the install dir for " + seconds + L" seconds)."
                      : L" (nothing came back within " + seconds + L" seconds)."));
  }
  if (report.membersAtDeadline) {
    WriteReportLine(out, L"Processes of the install dir were still running when the deadline of " +
                             std::to_wstring(report.timeoutSeconds) + L" seconds passed.");
  }
  if (report.interruption != win::kNoConsoleControl) WriteInterruptedLine(out, report.interruption);
  for (const std::wstring& line : ProofLines(report.proof)) WriteReportLine(out, line);
  WriteJournalLines(report, out);

  const Summary summary = SummaryOf(report);
  WriteReportLine(out, L"");
  if (dry) {
    WriteReportLine(out, L"Dry run of " + report.installDir + L" (nothing was changed):");
    WriteReportLine(out, L"");
    // What a real run would do; what only a real run can tell (closed, exited, respawned) is left
    // out.
    WriteSummaryLines(out, 20, summary);
    WriteReportLine(out, L"");
    switch (ForeseenExitStatus(report)) {
      case 2:
        WriteReportLine(out,
                        L"A real run would exit with 2: a process or service of the install dir "
                        L"would be left running.");
        break;
      case 3:
        WriteReportLine(out, L"A real run would exit with 3: holders would be left.");
        break;
      default:
        WriteReportLine(out,
                        L"A real run would exit with 0, unless a service does not stop or a "
                        L"process respawns.");
        break;
    }
    return;
  }
  WriteReportLine(out, L"Stop of " + report.installDir + L":");
  WriteReportLine(out, L"");
  WriteSummaryLines(out, 19, summary);
  WriteSummaryLine(out, 19, L"Elapsed",
                   std::to_wstring(static_cast<uint32_t>(report.elapsedMilliseconds)) + L" ms");
}

}  // namespace

void WriteStopReport(const StopReport& report, bool toLogOnly) {
  const ReportOut out = toLogOnly ? &LogDebug : &LogAlways;
  WriteStopLines(report, out);
  WriteReportLine(out, L"");
  WriteReportLine(out, StopResultLine(report));
}

}  // namespace vexa
