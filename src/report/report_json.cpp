#include "report/report_json.h"

#include <nlohmann/json.hpp>

#include "log/log_stream.h"
#include "platform/platform.h"
#include "report/json_text.h"

#ifndef VEXA_VERSION
#define VEXA_VERSION "0.0.0"
#endif

namespace vexa {

namespace {

using Json = nlohmann::ordered_json;

std::string Text(const std::wstring& text) { return Utf8FromWide(text); }

Json OrNull(const std::wstring& text) { return text.empty() ? Json(nullptr) : Json(Text(text)); }

Json StateOf(uint32_t state) {
  const std::wstring name = ServiceStateName(state);
  return name.empty() ? Json(nullptr) : Json(Text(name));
}

Json StartTypeOf(uint32_t startType) {
  const std::wstring name = StartTypeName(startType);
  return name.empty() ? Json(nullptr) : Json(Text(name));
}

const char* ModeName(RunKind kind) {
  switch (kind) {
    case RunKind::kStop:
      return "stop";
    case RunKind::kDryRun:
      return "dry run";
    case RunKind::kRestore:
      return "restore";
  }
  return "stop";
}

const char* ServiceResult(ServiceVerdict verdict, bool dry) {
  switch (verdict) {
    case ServiceVerdict::kStopped:
      return dry ? "would stop" : "stopped";
    case ServiceVerdict::kNotRunning:
      return "not running";
    case ServiceVerdict::kForced:
      return "forced";
    case ServiceVerdict::kStillRunning:
      return "still running";
    case ServiceVerdict::kSkipped:
      return "skipped";
    case ServiceVerdict::kStarted:
      return "started";
    case ServiceVerdict::kNotStarted:
      return "not started";
    case ServiceVerdict::kRestored:
      return "start type restored";
    case ServiceVerdict::kAlreadyRunning:
      return "already running";
  }
  return "";
}

const char* ProcessResult(ProcessVerdict verdict, bool dry) {
  switch (verdict) {
    case ProcessVerdict::kKilled:
      return dry ? "would be killed" : "killed";
    case ProcessVerdict::kExited:
      return "exited";
    case ProcessVerdict::kNotKilled:
      return "not killed";
    case ProcessVerdict::kSkipped:
      return "skipped";
    case ProcessVerdict::kClosed:
      return "closed";
  }
  return "";
}

const char* HolderResult(HolderVerdict verdict, bool dry) {
  switch (verdict) {
    case HolderVerdict::kKilled:
      return dry ? "would be killed" : "killed";
    case HolderVerdict::kExited:
      return "exited";
    case HolderVerdict::kNotKilled:
      return "not killed";
    case HolderVerdict::kLeftRunning:
      return "left running";
    case HolderVerdict::kSkipped:
      return "skipped";
    case HolderVerdict::kClosed:
      return "closed";
  }
  return "";
}

Json ServiceJson(const ServiceOutcome& s, bool dry) {
  Json j;
  j["name"] = Text(s.name);
  j["displayName"] = Text(s.displayName);
  j["binary"] = OrNull(s.binary);
  j["processId"] = s.processId;
  j["stateBefore"] = StateOf(s.stateBefore);
  j["stateAfter"] = StateOf(s.stateAfter);
  j["startTypeBefore"] = StartTypeOf(s.startTypeBefore);
  j["startTypeAfter"] = StartTypeOf(s.startTypeAfter);
  j["action"] = Text(s.action);
  j["result"] = ServiceResult(s.verdict, dry);
  j["why"] = OrNull(s.note);
  j["errorCode"] = s.errorCode;
  return j;
}

Json ProcessJson(const ProcessOutcome& p, RunKind kind) {
  const bool dry = kind == RunKind::kDryRun;
  Json j;
  j["processId"] = p.pid;
  j["parentId"] = p.parentPid;
  j["exePath"] = Text(p.path);
  j["commandLine"] = Text(p.commandLine);
  Json reasons = Json::array();
  for (const std::wstring& reason : p.reasons) reasons.push_back(Text(reason));
  j["reasons"] = reasons;
  j["action"] = Text(p.action);
  j["why"] = p.respawned ? Json(nullptr) : OrNull(ProcessWhy(p, kind));
  j["result"] = ProcessResult(p.verdict, dry);
  j["askedToClose"] = p.askedToClose;
  j["errorCode"] = p.errorCode;
  if (p.respawned) {
    Json from;
    from["processId"] = p.parentPid;
    from["exePath"] = OrNull(p.parentPath);
    j["respawnedFrom"] = from;
  } else {
    j["respawnedFrom"] = nullptr;
  }
  return j;
}

Json HolderJson(const HolderOutcome& h, RunKind kind) {
  const bool dry = kind == RunKind::kDryRun;
  Json j;
  j["processId"] = h.pid;
  j["exePath"] = Text(h.path);
  j["modules"] = Json::array({Text(h.module)});
  j["action"] = Text(h.action);
  j["result"] = HolderResult(h.verdict, dry);
  j["askedToClose"] = h.askedToClose;
  j["why"] = OrNull(HolderWhy(h, kind));
  return j;
}

template <typename T, typename P>
int CountIf(const std::vector<T>& items, P predicate) {
  int n = 0;
  for (const T& item : items) n += predicate(item) ? 1 : 0;
  return n;
}

Json SummaryJson(const StopReport& r) {
  auto services = [&](ServiceVerdict v) {
    return CountIf(r.services, [=](const ServiceOutcome& s) { return s.verdict == v; });
  };
  auto processes = [&](ProcessVerdict v) {
    return CountIf(r.processes, [=](const ProcessOutcome& p) { return p.verdict == v; });
  };
  auto holders = [&](HolderVerdict v) {
    return CountIf(r.holders, [=](const HolderOutcome& h) { return h.verdict == v; });
  };
  Json j;
  j["servicesStopped"] = services(ServiceVerdict::kStopped);
  j["servicesForced"] = services(ServiceVerdict::kForced);
  j["servicesRunning"] = services(ServiceVerdict::kStillRunning);
  j["servicesSkipped"] = services(ServiceVerdict::kSkipped);
  j["servicesStarted"] = services(ServiceVerdict::kStarted);
  j["servicesNotStarted"] = services(ServiceVerdict::kNotStarted);
  j["servicesAlreadyRunning"] = services(ServiceVerdict::kAlreadyRunning);
  j["startTypesRestored"] = StartTypesRestored(r);
  j["servicesHeld"] = CountIf(r.services, [](const ServiceOutcome& s) {
    return s.startTypeAfter == win::kServiceDisabled && s.startTypeBefore != win::kServiceDisabled;
  });
  j["processesClosed"] = processes(ProcessVerdict::kClosed);
  j["processesKilled"] = processes(ProcessVerdict::kKilled);
  j["processesExited"] = processes(ProcessVerdict::kExited);
  j["processesFailed"] = processes(ProcessVerdict::kNotKilled);
  j["processesSkipped"] = processes(ProcessVerdict::kSkipped);
  j["respawned"] = CountIf(r.processes, [](const ProcessOutcome& p) { return p.respawned; });
  j["holdersClosed"] = holders(HolderVerdict::kClosed);
  j["holdersKilled"] = holders(HolderVerdict::kKilled) + holders(HolderVerdict::kExited);
  j["holdersRunning"] = static_cast<int>(r.holders.size()) - holders(HolderVerdict::kKilled) -
                        holders(HolderVerdict::kExited) - holders(HolderVerdict::kClosed);
  return j;
}

}  // namespace

std::string StopReportJson(const StopReport& report, int32_t exitStatus) {
  const bool dry = report.kind == RunKind::kDryRun;
  Json doc;
  doc["tool"] = "vexa";
  doc["version"] = ToolVersion();
  doc["mode"] = ModeName(report.kind);
  doc["installDir"] = {
      {"given", Text(report.installDirArg)},
      {"matched", Text(report.matchDir.empty() ? report.installDir : report.matchDir)},
      {"exists", report.kind == RunKind::kRestore ? Json(!report.installDirMissing) : Json()}};
  doc["startTime"] = IsoUtcTime(report.startTime);
  doc["timeoutSeconds"] = report.timeoutSeconds;
  doc["processListRead"] = report.processListRead;
  doc["serviceListRead"] = report.serviceListRead;
  doc["serviceListError"] = report.serviceError;
  Json journal;
  journal["path"] = OrNull(report.journal.path);
  journal["written"] = report.journal.written;
  journal["found"] = report.journal.found;
  journal["problem"] = OrNull(report.journal.problem);
  journal["unsafeFolder"] = OrNull(report.journal.unsafeFolder);
  doc["journal"] = journal;
  doc["holdRefused"] = report.holdRefused;
  doc["held"] = report.held;
  Json services = Json::array();
  for (const ServiceOutcome& s : report.services) services.push_back(ServiceJson(s, dry));
  doc["services"] = services;
  Json processes = Json::array();
  for (const ProcessOutcome& p : report.processes) processes.push_back(ProcessJson(p, report.kind));
  doc["processes"] = processes;
  Json holders = Json::array();
  for (const HolderOutcome& h : report.holders) holders.push_back(HolderJson(h, report.kind));
  doc["holders"] = holders;
  Json respawners = Json::array();
  for (const Respawner& r : report.respawners)
    respawners.push_back({{"processId", r.pid}, {"exePath", Text(r.path)}});
  doc["respawners"] = respawners;
  doc["membersAtDeadline"] = report.membersAtDeadline;
  doc["summary"] = SummaryJson(report);
  doc["elapsedMilliseconds"] = report.elapsedMilliseconds;
  doc["exitStatus"] = exitStatus;
  // What a dry run foresees of a real one, as its text ends with it.
  const bool foreseen = dry && report.processListRead && report.serviceListRead;
  doc["foreseenExitStatus"] = foreseen ? Json(ForeseenExitStatus(report)) : Json(nullptr);
  // Every string went through Utf8FromWide, so the writer meets valid UTF-8 only; it escapes
  // quotes, backslashes and control characters and keeps every other character as it is.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {
// Written as wide text: on a console the letters show as they are, and redirected output is
// UTF-8, which is what a reader of the document decodes.
void WriteDocument(const std::string& document) {
  Platform& sys = Sys();
  sys.ConsoleWrite(WideFromUtf8(document));
  sys.ConsoleFlush();
}
}  // namespace

void WriteStopReportJson(const StopReport& report, int32_t exitStatus) {
  WriteDocument(StopReportJson(report, exitStatus));
}

const char* ToolVersion() { return VEXA_VERSION; }

std::string ErrorJson(const std::string& code, const std::wstring& message, int32_t exitStatus) {
  Json doc;
  doc["tool"] = "vexa";
  doc["version"] = ToolVersion();
  doc["mode"] = "error";
  doc["error"] = {{"code", code}, {"message", Text(message)}};
  doc["exitStatus"] = exitStatus;
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void WriteErrorJson(const std::string& code, const std::wstring& message, int32_t exitStatus) {
  WriteDocument(ErrorJson(code, message, exitStatus));
}

}  // namespace vexa
