#include "report/stop_report.h"

#include "log/log_stream.h"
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
const wchar_t* const kStartTypeNames[] = {L"boot", L"system", L"auto", L"demand", L"disabled"};
}  // namespace

const wchar_t* StartTypeName(uint32_t startType) {
  return startType < 5 ? kStartTypeNames[startType] : L"";
}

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
      out() << L"The install dir " << report.installDir << L" does not exist: nothing was restored."
            << EndLine;
    } else if (!journal.unsafeFolder.empty()) {
      out() << L"The journal folder " << journal.unsafeFolder << L" is not safe: "
            << journal.problem << L". Nothing was restored." << EndLine;
    } else if (!journal.found && !journal.problem.empty()) {
      out() << L"The journal of " << report.installDir << L" cannot be found (" << journal.problem
            << L"): nothing was restored." << EndLine;
    } else if (!journal.found) {
      out() << L"Nothing to restore for " << report.installDir << L"." << EndLine;
    } else if (!journal.read) {
      out() << L"The journal " << journal.path << L" cannot be read (" << journal.problem
            << L"): it is left as it is." << EndLine;
    } else if (!journal.problem.empty()) {
      out() << L"The journal " << journal.path << L" could not be updated (" << journal.problem
            << L")." << EndLine;
    }
    return;
  }
  if (report.holdRefused) {
    if (!journal.unsafeFolder.empty())
      out() << L"The journal folder " << journal.unsafeFolder << L" is not safe: "
            << journal.problem << L". Nothing was stopped or held." << EndLine;
    else
      out() << L"The journal " << journal.path << L" cannot be used (" << journal.problem
            << L"): nothing was stopped or held." << EndLine;
    return;
  }
  if (!journal.unsafeFolder.empty()) {
    out() << L"The journal folder " << journal.unsafeFolder << L" is not safe: " << journal.problem
          << L". No journal was written." << EndLine;
  } else if (journal.written) {
    out() << L"Journal: " << journal.path << EndLine;
  } else if (!journal.problem.empty()) {
    out() << L"The journal " << journal.path << L" was not written (" << journal.problem << L")"
          << (journal.path.empty() ? L"" : L": it is left as it is") << L"." << EndLine;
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
  for (const ServiceOutcome& service : report.services) {
    out() << L"Service " << service.name << L" (" << service.displayName << L")"
          << Verdict(ServiceVerdictText(service.verdict, false), service.note) << EndLine;
  }
  auto services = [&](ServiceVerdict verdict) {
    return CountIf(report.services, [=](const ServiceOutcome& s) { return s.verdict == verdict; });
  };
  out() << L"" << EndLine;
  out() << L"Restore of " << report.installDir << L":" << EndLine;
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
  for (const ServiceOutcome& service : report.services) {
    out() << L"Service " << service.name << L" (" << service.displayName << L")"
          << Verdict(ServiceVerdictText(service.verdict, dry), service.note) << EndLine;
  }
  for (const ProcessOutcome& process : report.processes) {
    std::wstring note = process.note;
    if (process.respawned) {
      note = L"respawned from (" + std::to_wstring(process.parentPid) + L") " + process.parentPath;
    }
    // A dry run names whom a real run would ask to close its windows first.
    if (dry && process.askedToClose)
      note = note.empty() ? L"would be asked to close first"
                          : note + L"; would be asked to close first";
    out() << L"Process: (" << process.pid << L") " << process.path
          << Verdict(ProcessVerdictText(process.verdict, dry), note) << EndLine;
  }
  for (const HolderOutcome& holder : report.holders) {
    out() << L"Holder: (" << holder.pid << L") " << holder.path << L" holds " << holder.module
          << Verdict(HolderVerdictText(holder.verdict, dry), holder.note) << EndLine;
  }
  for (const Respawner& respawner : report.respawners) {
    out() << L"Respawner outside the install dir: (" << respawner.pid << L") " << respawner.path
          << EndLine;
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
  const int32_t stopped = services(ServiceVerdict::kStopped) + services(ServiceVerdict::kForced);
  const int32_t respawned =
      CountIf(report.processes, [](const ProcessOutcome& p) { return p.respawned; });
  const int32_t holdersLeft = CountIf(report.holders, HolderStillRuns);
  auto holders = [&](HolderVerdict verdict) {
    return CountIf(report.holders, [=](const HolderOutcome& h) { return h.verdict == verdict; });
  };
  const int32_t holdersKilled = holders(HolderVerdict::kKilled) + holders(HolderVerdict::kExited);
  const int32_t held = CountIf(report.services, [](const ServiceOutcome& s) {
    return s.startTypeAfter == win::kServiceDisabled && s.startTypeBefore != win::kServiceDisabled;
  });

  out() << L"" << EndLine;
  if (dry)
    out() << L"Dry run of " << report.installDir << L" (nothing was changed):" << EndLine;
  else
    out() << L"Stop of " << report.installDir << L":" << EndLine;
  out() << L"" << EndLine;
  out() << L"   Services stopped: " << stopped << EndLine;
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
