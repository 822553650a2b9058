#include "report/report_json.h"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "log/log_stream.h"
#include "platform/platform.h"
#include "report/json_text.h"
#include "report/proof_json.h"
#include "report/report_text.h"
#include "report/stop_status.h"
#include "report/stop_text.h"
#include "services/service_words.h"

#ifndef VEXA_VERSION
#define VEXA_VERSION "0.0.0"
#endif

namespace vexa {

namespace {

using Json = nlohmann::ordered_json;

std::string Text(const std::wstring& text) { return Utf8FromWide(text); }

Json OrNull(const std::wstring& text) { return text.empty() ? Json(nullptr) : Json(Text(text)); }

// "would be killed" as "wouldBeKilled": enum words that scripts compare, without spaces.
std::string MachineWord(const std::wstring& words) {
  std::string word;
  bool capital = false;
  for (const char c : Text(words)) {
    if (c == ' ') {
      capital = !word.empty();
      continue;
    }
    word.push_back(capital && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    capital = false;
  }
  return word;
}

Json StateOf(uint32_t state) {
  const std::wstring name = ServiceStateName(state);
  return name.empty() ? Json(nullptr) : Json(MachineWord(name));
}

// The event that ended the run early, null when it ran to its end.
Json InterruptedOf(uint32_t event) {
  return event == win::kNoConsoleControl ? Json(nullptr) : Json(InterruptionWord(event));
}

Json StartTypeOf(uint32_t startType) {
  const std::wstring name = StartTypeName(startType);
  return name.empty() ? Json(nullptr) : Json(Text(name));
}

const char* NoteCodeName(NoteCode code) {
  switch (code) {
    case NoteCode::kNone:
      return nullptr;
    case NoteCode::kDidNotClose:
      return "didNotClose";
    case NoteCode::kInterrupted:
      return "interrupted";
    case NoteCode::kRecoveryNotSuspended:
      return "recoveryNotSuspended";
    case NoteCode::kRecoveryOff:
      return "recoveryOff";
    case NoteCode::kRecoveryNotRestored:
      return "recoveryNotRestored";
    case NoteCode::kHeldByCaller:
      return "heldByCaller";
    case NoteCode::kNotExamined:
      return "notExamined";
    case NoteCode::kProtected:
      return "protected";
    case NoteCode::kCritical:
      return "critical";
    case NoteCode::kExcluded:
      return "excluded";
    case NoteCode::kHostsOutsideServices:
      return "hostsOutsideServices";
    case NoteCode::kHostsServices:
      return "hostsServices";
    case NoteCode::kUnreadable:
      return "commandLineUnreadable";
    case NoteCode::kDependsOn:
      return "dependsOn";
    case NoteCode::kProcessEnded:
      return "processEnded";
    case NoteCode::kProcessNotEnded:
      return "processNotEnded";
    case NoteCode::kNotInInstallDir:
      return "notInInstallDir";
    case NoteCode::kConfigUnreadable:
      return "configUnreadable";
    case NoteCode::kProcessUnknown:
      return "processUnknown";
    case NoteCode::kProcessOutside:
      return "processOutsideInstallDir";
    case NoteCode::kHeld:
      return "held";
    case NoteCode::kNotHeld:
      return "notHeld";
    case NoteCode::kNoSuchService:
      return "noSuchService";
    case NoteCode::kBinaryNotInInstallDir:
      return "binaryNotInInstallDir";
    case NoteCode::kStartTypeNotRestored:
      return "startTypeNotRestored";
    case NoteCode::kStartFailed:
      return "startFailed";
    case NoteCode::kStoppedAgain:
      return "stoppedAgain";
    case NoteCode::kNotRunningByDeadline:
      return "notRunningByDeadline";
    case NoteCode::kWaitsForLogon:
      return "waitsForLogon";
  }
  return nullptr;
}

// The code beside a note: null without one; a note no code was given for yet is "other", so that
// a script can tell it from the known ones and read `why`.
// A program asked to close and then terminated says so in its note, and in its reason where
// nothing else decided its result.
NoteCode GraceCode(NoteCode code, const std::wstring& note, const std::wstring& why) {
  return code == NoteCode::kNone && why != note ? NoteCode::kDidNotClose : code;
}

Json ReasonOf(NoteCode code, const std::wstring& note) {
  if (const char* name = NoteCodeName(code)) return name;
  return note.empty() ? Json(nullptr) : Json("other");
}

// The system's text for a Win32 error code, on one line; null for no error or a code it has no
// text for.
Json ErrorMessage(uint32_t code) {
  std::wstring text;
  if (code == 0 || !Sys().FormatSystemMessage(static_cast<int32_t>(code), &text)) return nullptr;
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return OrNull(text);
}

// The fields of an object that a dry run predicts rather than observes; none in other runs.
Json Predicted(bool dry, std::initializer_list<const char*> fields) {
  Json names = Json::array();
  if (dry)
    for (const char* field : fields) names.push_back(field);
  return names;
}

template <typename Verdict>
Json ServiceJson(const ServiceResult<Verdict>& s, bool dry) {
  Json j;
  j["name"] = Text(s.name);
  j["displayName"] = Text(s.displayName);
  j["binary"] = OrNull(s.binary);
  j["processId"] = s.processId;
  j["stateBefore"] = StateOf(s.stateBefore);
  j["stateAfter"] = StateOf(s.stateAfter);
  j["startTypeBefore"] = StartTypeOf(s.startTypeBefore);
  j["startTypeAfter"] = StartTypeOf(s.startTypeAfter);
  j["action"] = MachineWord(s.action);
  j["result"] = VerdictWord(s.verdict, dry);
  j["why"] = OrNull(s.note);
  j["reason"] = ReasonOf(s.noteCode, s.note);
  j["errorCode"] = s.errorCode;
  j["errorMessage"] = ErrorMessage(s.errorCode);
  j["predicted"] = Predicted(dry, {"stateAfter", "startTypeAfter", "result"});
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
  for (const std::wstring& reason : p.reasons) reasons.push_back(MachineWord(reason));
  j["reasons"] = reasons;
  j["action"] = MachineWord(p.action);
  const std::wstring why = ProcessWhy(p, kind);
  j["why"] = p.respawned ? Json(nullptr) : OrNull(why);
  j["reason"] = p.respawned ? Json(nullptr) : ReasonOf(GraceCode(p.noteCode, p.note, why), why);
  j["result"] = VerdictWord(p.verdict, dry);
  j["askedToClose"] = p.askedToClose;
  j["errorCode"] = p.errorCode;
  j["errorMessage"] = ErrorMessage(p.errorCode);
  j["predicted"] = Predicted(dry, {"result", "askedToClose"});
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
  Json modules = Json::array();
  Json holds = Json::array();
  for (const HeldPath& held : h.holds) {
    if (held.kind == HeldKind::kModule) modules.push_back(Text(held.path));
    holds.push_back({{"path", Text(held.path)}, {"kind", HeldKindWord(held.kind)}});
  }
  if (h.holds.empty() && !h.module.empty()) {
    modules.push_back(Text(h.module));
    holds.push_back({{"path", Text(h.module)}, {"kind", HeldKindWord(HeldKind::kModule)}});
  }
  j["modules"] = modules;
  j["holds"] = holds;
  j["action"] = MachineWord(h.action);
  j["result"] = VerdictWord(h.verdict, dry);
  j["askedToClose"] = h.askedToClose;
  const std::wstring why = HolderWhy(h, kind);
  j["why"] = OrNull(why);
  j["reason"] = ReasonOf(GraceCode(h.noteCode, h.note, why), why);
  j["predicted"] = Predicted(dry, {"result", "askedToClose"});
  return j;
}

const char* RestarterKindWord(RestarterKind kind) {
  switch (kind) {
    case RestarterKind::kRunValue:
      return "runValue";
    case RestarterKind::kScheduledTask:
      return "scheduledTask";
    case RestarterKind::kWmiConsumer:
      return "wmiConsumer";
  }
  return "";
}

Json RestarterJson(const RestarterOutcome& r, bool dry) {
  Json j;
  j["kind"] = RestarterKindWord(r.kind);
  j["name"] = Text(r.name);
  j["program"] = Text(r.program);
  j["commandLine"] = Text(r.commandLine);
  Json triggers = Json::array();
  for (const std::wstring& trigger : r.triggers) triggers.push_back(Text(trigger));
  j["triggers"] = triggers;
  j["action"] = MachineWord(r.action);
  j["result"] = VerdictWord(r.verdict, dry);
  j["why"] = OrNull(r.note);
  j["reason"] = ReasonOf(r.noteCode, r.note);
  j["predicted"] = Predicted(dry, {"result"});
  return j;
}

// The summary's counts in the order the document has always given them; a count that belongs to
// the other kind of run is 0, and a new one comes after them.
const char* const kSummaryOrder[] = {
    "servicesStopped",        "servicesForced",     "servicesRunning",
    "servicesSkipped",        "servicesStarted",    "servicesNotStarted",
    "servicesAlreadyRunning", "startTypesRestored", "servicesHeld",
    "processesClosed",        "processesKilled",    "processesExited",
    "processesFailed",        "processesSkipped",   "respawned",
    "holdersClosed",          "holdersKilled",      "holdersRunning",
    "holdersNotExamined",     "restartersLeft",
};

Json SummaryJson(const Summary& summary) {
  Json j;
  for (const char* key : kSummaryOrder) j[key] = 0;
  for (const auto& count : summary.counts) j[count.first] = count.second;
  return j;
}

// What every report document says of the run before its services: `doc` gets them in this order.
struct Head {
  const char* mode;
  const std::wstring& given;
  const std::wstring& matched;
  Json exists;
  std::time_t startTime;
  uint32_t timeoutSeconds;
  bool processListRead;
  bool serviceListRead;
  uint32_t serviceError;
  const JournalNote& journal;
};

Json Document(const Head& head) {
  Platform& sys = Sys();
  std::wstring hostName;
  if (!sys.GetHostName(&hostName)) hostName.clear();
  Json doc;
  doc["schemaVersion"] = kJsonSchemaVersion;
  doc["tool"] = "vexa";
  doc["version"] = ToolVersion();
  doc["hostName"] = OrNull(hostName);
  doc["mode"] = head.mode;
  doc["installDir"] = {
      {"given", Text(head.given)}, {"matched", Text(head.matched)}, {"exists", head.exists}};
  doc["startTime"] = IsoUtcTime(head.startTime);
  // The document is written as the run ends.
  doc["endTime"] = IsoUtcTime(sys.Now());
  doc["timeoutSeconds"] = head.timeoutSeconds;
  doc["processListRead"] = head.processListRead;
  doc["serviceListRead"] = head.serviceListRead;
  doc["serviceListError"] = head.serviceError;
  doc["serviceListErrorMessage"] = ErrorMessage(head.serviceError);
  Json journal;
  journal["path"] = OrNull(head.journal.path);
  journal["written"] = head.journal.written;
  journal["found"] = head.journal.found;
  journal["problem"] = OrNull(head.journal.problem);
  journal["unsafeFolder"] = OrNull(head.journal.unsafeFolder);
  doc["journal"] = journal;
  return doc;
}

// Every string went through Utf8FromWide, so the writer meets valid UTF-8 only; it escapes
// quotes, backslashes and control characters and keeps every other character as it is.
std::string Dump(const Json& doc) {
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Written as wide text: on a console the letters show as they are, and redirected output is
// UTF-8, which is what a reader of the document decodes.
void WriteDocument(const std::string& document) {
  Platform& sys = Sys();
  sys.ConsoleWrite(WideFromUtf8(document));
  sys.ConsoleFlush();
}

}  // namespace

std::string StopReportJson(const StopReport& report, int32_t exitStatus) {
  const bool dry = report.kind == RunKind::kDryRun;
  Json doc = Document({dry ? "dryRun" : "stop", report.installDirArg,
                       report.matchDir.empty() ? report.installDir : report.matchDir,
                       report.installDirMissing ? Json(false) : Json(), report.startTime,
                       report.timeoutSeconds, report.processListRead, report.serviceListRead,
                       report.serviceError, report.journal});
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
  Json restarters = Json::array();
  for (const RestarterOutcome& r : report.restarters) restarters.push_back(RestarterJson(r, dry));
  doc["restarters"] = restarters;
  Json respawners = Json::array();
  for (const Respawner& r : report.respawners)
    respawners.push_back({{"processId", r.pid}, {"exePath", Text(r.path)}});
  doc["respawners"] = respawners;
  Json possible = Json::array();
  for (const Respawner& r : report.possibleRespawners)
    possible.push_back({{"processId", r.pid}, {"exePath", Text(r.path)}});
  doc["possibleRespawners"] = possible;
  doc["settleSeconds"] = report.settleSeconds;
  doc["membersAtDeadline"] = report.membersAtDeadline;
  doc["interrupted"] = InterruptedOf(report.interruption);
  doc["holderSearch"] = {{"complete", report.holderProblem.empty()},
                         {"problem", OrNull(report.holderProblem)}};
  doc["summary"] = SummaryJson(SummaryOf(report));
  doc["predicted"] = Predicted(dry, {"summary"});
  doc["elapsedMilliseconds"] = report.elapsedMilliseconds;
  doc["exitStatus"] = exitStatus;
  // What a dry run foresees of a real one, as its text ends with it.
  const bool foreseen =
      dry && !report.installDirMissing && report.processListRead && report.serviceListRead;
  doc["foreseenExitStatus"] = foreseen ? Json(ForeseenExitStatus(report)) : Json(nullptr);
  doc["proof"] = ProofJson(report.proof);
  return Dump(doc);
}

std::string RestoreReportJson(const RestoreReport& report, int32_t exitStatus) {
  // A restore reads no process list and acts on services alone: the document keeps the fields of
  // a stop's, empty, so that one reader serves both.
  Json doc = Document({"restore", report.installDirArg,
                       report.matchDir.empty() ? report.installDir : report.matchDir,
                       Json(!report.installDirMissing), report.startTime, report.timeoutSeconds,
                       true, report.serviceListRead, report.serviceError, report.journal});
  doc["holdRefused"] = false;
  doc["held"] = false;
  Json services = Json::array();
  for (const RestoreOutcome& s : report.services) {
    Json service = ServiceJson(s, false);
    // When the run that recorded it began, and whether it held.
    service["recorded"] = s.recorded != 0 ? Json(IsoUtcTime(s.recorded)) : Json();
    service["recordedByHold"] = s.recordedByHold;
    services.push_back(service);
  }
  doc["services"] = services;
  Json notHeld = Json::array();
  for (const std::wstring& name : report.notHeld) notHeld.push_back(Text(name));
  doc["notHeld"] = notHeld;
  doc["processes"] = Json::array();
  doc["holders"] = Json::array();
  doc["restarters"] = Json::array();
  doc["respawners"] = Json::array();
  doc["possibleRespawners"] = Json::array();
  doc["settleSeconds"] = 0;
  doc["membersAtDeadline"] = false;
  doc["interrupted"] = InterruptedOf(report.interruption);
  doc["holderSearch"] = {{"complete", true}, {"problem", nullptr}};
  doc["summary"] = SummaryJson(SummaryOf(report));
  doc["predicted"] = Json::array();
  doc["elapsedMilliseconds"] = report.elapsedMilliseconds;
  doc["exitStatus"] = exitStatus;
  doc["foreseenExitStatus"] = nullptr;
  return Dump(doc);
}

void WriteStopReportJson(const StopReport& report, int32_t exitStatus) {
  WriteDocument(StopReportJson(report, exitStatus));
}

void WriteRestoreReportJson(const RestoreReport& report, int32_t exitStatus) {
  WriteDocument(RestoreReportJson(report, exitStatus));
}

const char* ToolVersion() { return VEXA_VERSION; }

std::string ErrorJson(const std::string& code, const std::wstring& message, int32_t exitStatus) {
  Json doc;
  doc["schemaVersion"] = kJsonSchemaVersion;
  doc["tool"] = "vexa";
  doc["version"] = ToolVersion();
  doc["mode"] = "error";
  doc["error"] = {{"code", code}, {"message", Text(message)}};
  doc["exitStatus"] = exitStatus;
  return Dump(doc);
}

void WriteErrorJson(const std::string& code, const std::wstring& message, int32_t exitStatus) {
  WriteDocument(ErrorJson(code, message, exitStatus));
}

}  // namespace vexa
