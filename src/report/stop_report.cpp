#include "report/stop_report.h"

#include "log/log_stream.h"

namespace vexa {

namespace {

const wchar_t* ServiceVerdictText(ServiceVerdict verdict) {
  switch (verdict) {
    case ServiceVerdict::kStopped:
      return L"STOPPED";
    case ServiceVerdict::kNotRunning:
      return L"NOT RUNNING";
    case ServiceVerdict::kForced:
      return L"FORCED";
    case ServiceVerdict::kStillRunning:
      return L"STILL RUNNING";
    case ServiceVerdict::kSkipped:
      return L"SKIPPED";
  }
  return L"";
}

const wchar_t* ProcessVerdictText(ProcessVerdict verdict) {
  switch (verdict) {
    case ProcessVerdict::kKilled:
      return L"KILLED";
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

const wchar_t* HolderVerdictText(HolderVerdict verdict) {
  switch (verdict) {
    case HolderVerdict::kKilled:
      return L"KILLED";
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
  if (!report.processListRead || !report.serviceListRead) return 1;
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

void WriteStopReport(const StopReport& report) {
  if (!report.processListRead) {
    LogAlways() << L"The process list could not be read: nothing was stopped." << EndLine;
    return;
  }
  if (!report.serviceListRead) {
    LogAlways() << L"The service list could not be read (" << report.serviceError
                << L"): nothing was stopped." << EndLine;
    return;
  }
  for (const ServiceOutcome& service : report.services) {
    LogAlways() << L"Service " << service.name << L" (" << service.displayName << L")"
                << Verdict(ServiceVerdictText(service.verdict), service.note) << EndLine;
  }
  for (const ProcessOutcome& process : report.processes) {
    std::wstring note = process.note;
    if (process.respawned) {
      note = L"respawned from (" + std::to_wstring(process.parentPid) + L") " + process.parentPath;
    }
    LogAlways() << L"Process: (" << process.pid << L") " << process.path
                << Verdict(ProcessVerdictText(process.verdict), note) << EndLine;
  }
  for (const HolderOutcome& holder : report.holders) {
    LogAlways() << L"Holder: (" << holder.pid << L") " << holder.path << L" holds " << holder.module
                << Verdict(HolderVerdictText(holder.verdict), holder.note) << EndLine;
  }
  for (const Respawner& respawner : report.respawners) {
    LogAlways() << L"Respawner outside the install dir: (" << respawner.pid << L") "
                << respawner.path << EndLine;
  }
  if (report.membersAtDeadline) {
    LogAlways() << L"Processes of the install dir were still running when the deadline of "
                << report.timeoutSeconds << L" seconds passed." << EndLine;
  }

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

  LogAlways() << L"" << EndLine;
  LogAlways() << L"Stop of " << report.installDir << L":" << EndLine;
  LogAlways() << L"" << EndLine;
  LogAlways() << L"   Services stopped: " << stopped << EndLine;
  LogAlways() << L"   Services running: " << services(ServiceVerdict::kStillRunning) << EndLine;
  LogAlways() << L"   Services skipped: " << services(ServiceVerdict::kSkipped) << EndLine;
  LogAlways() << L"   Processes closed: " << processes(ProcessVerdict::kClosed) << EndLine;
  LogAlways() << L"   Processes killed: " << processes(ProcessVerdict::kKilled) << EndLine;
  LogAlways() << L"   Processes exited: " << processes(ProcessVerdict::kExited) << EndLine;
  LogAlways() << L"   Processes failed: " << processes(ProcessVerdict::kNotKilled) << EndLine;
  LogAlways() << L"  Processes skipped: " << processes(ProcessVerdict::kSkipped) << EndLine;
  LogAlways() << L"          Respawned: " << respawned << EndLine;
  LogAlways() << L"     Holders closed: " << holders(HolderVerdict::kClosed) << EndLine;
  LogAlways() << L"     Holders killed: " << holdersKilled << EndLine;
  LogAlways() << L"    Holders running: " << holdersLeft << EndLine;
  LogAlways() << L"            Elapsed: " << static_cast<uint32_t>(report.elapsedMilliseconds)
              << L" ms" << EndLine;
}

}  // namespace vexa
