#include "report/stop_report.h"

#include "log/log_stream.h"
#include "log/printable_text.h"
#include "platform/platform.h"

namespace vexa {

namespace {

const wchar_t* ServiceVerdictText(ServiceVerdict verdict, bool dryRun) {
  switch (verdict) {
    case ServiceVerdict::kStopped:
      return dryRun ? L"WOULD STOP" : L"STOPPED";
    case ServiceVerdict::kNotRunning:
      return L"NOT RUNNING";
    case ServiceVerdict::kForced:
      return L"FORCED";
    case ServiceVerdict::kStillRunning:
      return L"STILL RUNNING";
    case ServiceVerdict::kSkipped:
      return L"SKIPPED";
    case ServiceVerdict::kStarted:
      return L"STARTED";
    case ServiceVerdict::kNotStarted:
      return L"NOT STARTED";
    case ServiceVerdict::kRestored:
      return L"START TYPE RESTORED";
    case ServiceVerdict::kAlreadyRunning:
      return L"ALREADY RUNNING";
  }
  return L"";
}

const wchar_t* ProcessVerdictText(ProcessVerdict verdict, bool dryRun) {
  switch (verdict) {
    case ProcessVerdict::kKilled:
      return dryRun ? L"WOULD BE KILLED" : L"KILLED";
    case ProcessVerdict::kExited:
      return L"EXITED";
    case ProcessVerdict::kNotKilled:
      return L"NOT KILLED";
    case ProcessVerdict::kSkipped:
      return L"SKIPPED";
    case ProcessVerdict::kClosed:
      return L"CLOSED";
  }
  return L"";
}

const wchar_t* HolderVerdictText(HolderVerdict verdict, bool dryRun) {
  switch (verdict) {
    case HolderVerdict::kKilled:
      return dryRun ? L"WOULD BE KILLED" : L"KILLED";
    case HolderVerdict::kExited:
      return L"EXITED";
    case HolderVerdict::kNotKilled:
      return L"NOT KILLED";
    case HolderVerdict::kLeftRunning:
      return L"LEFT RUNNING";
    case HolderVerdict::kSkipped:
      return L"SKIPPED";
    case HolderVerdict::kClosed:
      return L"CLOSED";
  }
  return L"";
}

// "...VERDICT." or "...VERDICT (note)."
std::wstring Verdict(const wchar_t* text, const std::wstring& note) {
  return std::wstring(L"...") + text + (note.empty() ? L"" : L" (" + note + L")") + L".";
}

// One line of the report. Names, paths and notes come from other processes and the service
// manager, which choose them: the whole line is made printable here, so that no part of it can
// end the line or reorder what follows.
void WriteLine(LogStream& (*out)(), const std::wstring& line) {
  out() << PrintableText(line) << EndLine;
}

// "Service <name> (<display name>)", without the parentheses when the display name is empty.
std::wstring ServiceHead(const ServiceOutcome& service) {
  std::wstring head = L"Service " + service.name;
  if (!service.displayName.empty()) head += L" (" + service.displayName + L")";
  return head;
}

template <typename T, typename P>
int32_t CountIf(const std::vector<T>& items, P predicate) {
  int32_t n = 0;
  for (const T& item : items) n += predicate(item) ? 1 : 0;
  return n;
}

bool HolderStillRuns(const HolderOutcome& holder) {
  return holder.verdict != HolderVerdict::kKilled && holder.verdict != HolderVerdict::kExited &&
         holder.verdict != HolderVerdict::kClosed;
}

}  // namespace

int32_t StopExitStatus(const StopReport& report) {
  if (!report.processListRead || !report.serviceListRead || report.holdRefused) return 1;
  const bool serviceRuns = CountIf(report.services, [](const ServiceOutcome& s) {
                             return s.verdict == ServiceVerdict::kStillRunning;
                           }) > 0;
  const bool processRuns = CountIf(report.processes, [](const ProcessOutcome& p) {
                             return p.verdict == ProcessVerdict::kNotKilled;
                           }) > 0;
  if (serviceRuns || processRuns || report.membersAtDeadline) return 2;
  if (CountIf(report.holders, HolderStillRuns) > 0) return 3;
  return 0;
}

int32_t RunExitStatus(const StopReport& report) {
  switch (report.kind) {
    case RunKind::kStop:
      return StopExitStatus(report);
    case RunKind::kDryRun:
      return report.processListRead && report.serviceListRead ? 0 : 1;
    case RunKind::kRestore:
      break;
  }
  if (report.installDirMissing) return 1;
  // Nothing recorded is nothing to do, as long as the journal could be looked for.
  if (!report.journal.found) return report.journal.problem.empty() ? 0 : 1;
  if (!report.journal.read || !report.serviceListRead) return 1;
  const bool missing =
      CountIf(report.services, [](const ServiceOutcome& s) {
        return s.verdict == ServiceVerdict::kNotStarted || s.verdict == ServiceVerdict::kSkipped;
      }) > 0;
  return missing ? 2 : 0;
}

int32_t ForeseenExitStatus(const StopReport& report) {
  // A dry run grants every request and predicts no respawn, so what its verdicts leave running
  // is what a real run would leave running too.
  return StopExitStatus(report);
}

namespace {
const wchar_t kDidNotClose[] = L"did not close within the grace period";

std::wstring JoinNote(const std::wstring& note, const wchar_t* more) {
  return note.empty() ? std::wstring(more) : note + L"; " + more;
}
}  // namespace

std::wstring ProcessWhy(const ProcessOutcome& process, RunKind kind) {
  // Only a kill after a request to close shows that the grace period ran out. In a dry run
  // askedToClose is a forecast, which WriteStopReport words itself.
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

const wchar_t* ServiceStateName(uint32_t state) {
  switch (state) {
    case win::kServiceStopped:
      return L"stopped";
    case win::kServiceStartPending:
      return L"start pending";
    case win::kServiceStopPending:
      return L"stop pending";
    case win::kServiceRunning:
      return L"running";
    case win::kServiceContinuePending:
      return L"continue pending";
    case win::kServicePausePending:
      return L"pause pending";
    case win::kServicePaused:
      return L"paused";
  }
  return L"";
}

namespace {
// The index is the start type's number, from 0 for boot to 4 for disabled. Both functions below
// rely on this order and on the bound 5, which must change with the table.
const wchar_t* const kStartTypeNames[] = {L"boot", L"system", L"auto", L"demand", L"disabled"};
}  // namespace

const wchar_t* StartTypeName(uint32_t startType) {
  return startType < 5 ? kStartTypeNames[startType] : L"";
}

// The reverse of StartTypeName. The match is exact, case included; on false `startType` is left as
// it was, so the caller must test the result first.
bool StartTypeFromName(const std::wstring& name, uint32_t* startType) {
  for (uint32_t i = 0; i < 5; ++i) {
    if (name == kStartTypeNames[i]) {
      *startType = i;
      return true;
    }
  }
  return false;
}

namespace {

void WriteJournalLines(const StopReport& report, LogStream& (*out)()) {
  const JournalNote& journal = report.journal;
  if (report.kind == RunKind::kRestore) {
    if (report.installDirMissing) {
      WriteLine(
          out, L"The install dir " + report.installDir + L" does not exist: nothing was restored.");
    } else if (!journal.unsafeFolder.empty()) {
      WriteLine(out, L"The journal folder " + journal.unsafeFolder + L" is not safe: " +
                         journal.problem + L". Nothing was restored.");
    } else if (!journal.found && !journal.problem.empty()) {
      WriteLine(out, L"The journal of " + report.installDir + L" cannot be found (" +
                         journal.problem + L"): nothing was restored.");
    } else if (!journal.found) {
      WriteLine(out, L"Nothing to restore for " + report.installDir + L".");
    } else if (!journal.read) {
      WriteLine(out, L"The journal " + journal.path + L" cannot be read (" + journal.problem +
                         L"): it is left as it is.");
    } else if (!journal.problem.empty()) {
      WriteLine(out, L"The journal " + journal.path + L" could not be updated (" + journal.problem +
                         L").");
    }
    return;
  }
  if (report.holdRefused) {
    if (!journal.unsafeFolder.empty())
      WriteLine(out, L"The journal folder " + journal.unsafeFolder + L" is not safe: " +
                         journal.problem + L". Nothing was stopped or held.");
    else
      WriteLine(out, L"The journal " + journal.path + L" cannot be used (" + journal.problem +
                         L"): nothing was stopped or held.");
    return;
  }
  if (!journal.unsafeFolder.empty()) {
    WriteLine(out, L"The journal folder " + journal.unsafeFolder + L" is not safe: " +
                       journal.problem + L". No journal was written.");
  } else if (journal.written) {
    WriteLine(out, L"Journal: " + journal.path);
  } else if (!journal.problem.empty()) {
    WriteLine(out, L"The journal " + journal.path + L" was not written (" + journal.problem + L")" +
                       (journal.path.empty() ? L"" : L": it is left as it is") + L".");
  }
}

void WriteRestoreReport(const StopReport& report, LogStream& (*out)()) {
  WriteJournalLines(report, out);
  if (!report.journal.found || !report.journal.read) return;
  if (!report.serviceListRead) {
    out() << L"The service list could not be read (" << report.serviceError
          << L"): nothing was restored." << EndLine;
    return;
  }
  for (const ServiceOutcome& service : report.services)
    WriteLine(out, ServiceHead(service) +
                       Verdict(ServiceVerdictText(service.verdict, false), service.note));
  auto services = [&](ServiceVerdict verdict) {
    return CountIf(report.services, [=](const ServiceOutcome& s) { return s.verdict == verdict; });
  };
  out() << L"" << EndLine;
  WriteLine(out, L"Restore of " + report.installDir + L":");
  out() << L"" << EndLine;
  out() << L"       Services started: " << services(ServiceVerdict::kStarted) << EndLine;
  out() << L"        Already running: " << services(ServiceVerdict::kAlreadyRunning) << EndLine;
  out() << L"   Start types restored: " << StartTypesRestored(report) << EndLine;
  out() << L"   Services not started: " << services(ServiceVerdict::kNotStarted) << EndLine;
  out() << L"       Services skipped: " << services(ServiceVerdict::kSkipped) << EndLine;
  out() << L"                Elapsed: " << static_cast<uint32_t>(report.elapsedMilliseconds)
        << L" ms" << EndLine;
}

}  // namespace

int32_t StartTypesRestored(const StopReport& report) {
  return CountIf(report.services, [](const ServiceOutcome& s) {
    return s.startTypeBefore != kUnknownStartType && s.startTypeAfter != s.startTypeBefore;
  });
}

void WriteStopReport(const StopReport& report, bool toLogOnly) {
  LogStream& (*out)() = toLogOnly ? &LogDebug : &LogAlways;
  if (report.kind == RunKind::kRestore) {
    WriteRestoreReport(report, out);
    return;
  }
  if (report.holdRefused) {
    WriteJournalLines(report, out);
    return;
  }
  const bool dry = report.kind == RunKind::kDryRun;
  if (!report.processListRead) {
    out() << L"The process list could not be read: nothing was stopped." << EndLine;
    return;
  }
  if (!report.serviceListRead) {
    out() << L"The service list could not be read (" << report.serviceError
          << L"): nothing was stopped." << EndLine;
    return;
  }
  for (const ServiceOutcome& service : report.services)
    WriteLine(out, ServiceHead(service) +
                       Verdict(ServiceVerdictText(service.verdict, dry), service.note));
  for (const ProcessOutcome& process : report.processes) {
    std::wstring note = ProcessWhy(process, report.kind);
    if (process.respawned) {
      note = L"respawned from (" + std::to_wstring(process.parentPid) + L") " + process.parentPath;
    }
    // A dry run names whom a real run would ask to close its windows first.
    if (dry && process.askedToClose) note = JoinNote(note, L"would be asked to close first");
    WriteLine(out, L"Process: (" + std::to_wstring(process.pid) + L") " + process.path +
                       Verdict(ProcessVerdictText(process.verdict, dry), note));
  }
  for (const HolderOutcome& holder : report.holders) {
    WriteLine(out,
              L"Holder: (" + std::to_wstring(holder.pid) + L") " + holder.path + L" holds " +
                  holder.module +
                  Verdict(HolderVerdictText(holder.verdict, dry), HolderWhy(holder, report.kind)));
  }
  for (const Respawner& respawner : report.respawners) {
    WriteLine(out, L"Respawner outside the install dir: (" + std::to_wstring(respawner.pid) +
                       L") " + respawner.path);
  }
  if (report.membersAtDeadline) {
    out() << L"Processes of the install dir were still running when the deadline of "
          << report.timeoutSeconds << L" seconds passed." << EndLine;
  }
  WriteJournalLines(report, out);

  auto services = [&](ServiceVerdict verdict) {
    return CountIf(report.services, [=](const ServiceOutcome& s) { return s.verdict == verdict; });
  };
  auto processes = [&](ProcessVerdict verdict) {
    return CountIf(report.processes, [=](const ProcessOutcome& p) { return p.verdict == verdict; });
  };
  auto holders = [&](HolderVerdict verdict) {
    return CountIf(report.holders, [=](const HolderOutcome& h) { return h.verdict == verdict; });
  };

  out() << L"" << EndLine;
  if (dry) {
    WriteLine(out, L"Dry run of " + report.installDir + L" (nothing was changed):");
    out() << L"" << EndLine;
    // What a real run would do; what only a real run can tell (closed, exited, respawned) is left
    // out.
    out() << L"    Services to stop: " << services(ServiceVerdict::kStopped) << EndLine;
    out() << L"    Services skipped: " << services(ServiceVerdict::kSkipped) << EndLine;
    out() << L"   Processes to kill: " << processes(ProcessVerdict::kKilled) << EndLine;
    out() << L"Processes not killed: " << processes(ProcessVerdict::kNotKilled) << EndLine;
    out() << L"   Processes skipped: " << processes(ProcessVerdict::kSkipped) << EndLine;
    out() << L"       Holders found: " << static_cast<int32_t>(report.holders.size()) << EndLine;
    out() << L"     Holders to kill: " << holders(HolderVerdict::kKilled) << EndLine;
    out() << L"" << EndLine;
    switch (ForeseenExitStatus(report)) {
      case 2:
        out() << L"A real run would exit with 2: a process or service of the install dir would be "
                 L"left running."
              << EndLine;
        break;
      case 3:
        out() << L"A real run would exit with 3: holders would be left." << EndLine;
        break;
      default:
        out() << L"A real run would exit with 0, unless a service does not stop or a process "
                 L"respawns."
              << EndLine;
        break;
    }
    return;
  }
  const int32_t respawned =
      CountIf(report.processes, [](const ProcessOutcome& p) { return p.respawned; });
  const int32_t holdersLeft = CountIf(report.holders, HolderStillRuns);
  const int32_t holdersKilled = holders(HolderVerdict::kKilled) + holders(HolderVerdict::kExited);
  const int32_t held = CountIf(report.services, [](const ServiceOutcome& s) {
    return s.startTypeAfter == win::kServiceDisabled && s.startTypeBefore != win::kServiceDisabled;
  });

  WriteLine(out, L"Stop of " + report.installDir + L":");
  out() << L"" << EndLine;
  out() << L"   Services stopped: " << services(ServiceVerdict::kStopped) << EndLine;
  out() << L"    Services forced: " << services(ServiceVerdict::kForced) << EndLine;
  out() << L"   Services running: " << services(ServiceVerdict::kStillRunning) << EndLine;
  out() << L"   Services skipped: " << services(ServiceVerdict::kSkipped) << EndLine;
  if (report.held) out() << L"      Services held: " << held << EndLine;
  out() << L"   Processes closed: " << processes(ProcessVerdict::kClosed) << EndLine;
  out() << L"   Processes killed: " << processes(ProcessVerdict::kKilled) << EndLine;
  out() << L"   Processes exited: " << processes(ProcessVerdict::kExited) << EndLine;
  out() << L"   Processes failed: " << processes(ProcessVerdict::kNotKilled) << EndLine;
  out() << L"  Processes skipped: " << processes(ProcessVerdict::kSkipped) << EndLine;
  out() << L"          Respawned: " << respawned << EndLine;
  out() << L"     Holders closed: " << holders(HolderVerdict::kClosed) << EndLine;
  out() << L"     Holders killed: " << holdersKilled << EndLine;
  out() << L"    Holders running: " << holdersLeft << EndLine;
  out() << L"            Elapsed: " << static_cast<uint32_t>(report.elapsedMilliseconds) << L" ms"
        << EndLine;
}

}  // namespace vexa
