#include "stop/rules/stop_judge.h"

#include <algorithm>
#include <set>

// The service states and start types only: the judge calls nothing of the platform.
#include "platform/platform.h"
#include "report/json_text.h"
#include "report/stop_status.h"
#include "stop/rules/belonging.h"
#include "stop/rules/recovery_rule.h"
#include "stop/rules/stop_plan.h"

namespace vexa {

namespace {

ProcessVerdict VerdictOf(KillOutcome outcome) {
  switch (outcome) {
    case KillOutcome::kKilled:
      return ProcessVerdict::kKilled;
    case KillOutcome::kExited:
      return ProcessVerdict::kExited;
    case KillOutcome::kProtected:
      return ProcessVerdict::kSkipped;
    case KillOutcome::kFailed:
      return ProcessVerdict::kNotKilled;
  }
  return ProcessVerdict::kNotKilled;
}

std::wstring JoinNotes(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + L"; " + b;
}

const wchar_t* ServiceActionName(ServiceAction action) {
  switch (action) {
    case ServiceAction::kStop:
      return L"stop";
    case ServiceAction::kNotRunning:
      return L"none";
    case ServiceAction::kSkip:
      return L"skip";
  }
  return L"";
}

const wchar_t* HolderActionName(HolderAction action) {
  switch (action) {
    case HolderAction::kTerminate:
      return L"terminate";
    case HolderAction::kLeave:
      return L"leave";
    case HolderAction::kSkip:
      return L"skip";
  }
  return L"";
}

// The command line as the process has it, zero characters and what follows them included.
const std::wstring& ReportedCommandLine(const ProcessFacts& facts) {
  return facts.wholeCommandLine.empty() ? facts.commandLine : facts.wholeCommandLine;
}

std::vector<std::wstring> ReasonsOf(Belonging belonging) {
  switch (belonging) {
    case Belonging::kExePath:
      return {L"exe path"};
    case Belonging::kCommandLine:
      return {L"command line"};
    case Belonging::kNone:
      break;
  }
  return {};
}

// The outcome of a service as it was before the stop acted on it.
ServiceOutcome OutcomeBefore(const ServiceFacts& facts, ServiceAction action) {
  ServiceOutcome outcome;
  outcome.name = facts.name;
  outcome.displayName = facts.displayName;
  outcome.binary = facts.serviceDll.empty() ? facts.program : facts.serviceDll;
  outcome.processId = facts.processId;
  outcome.stateBefore = facts.state;
  outcome.stateAfter = facts.state;
  outcome.startTypeBefore = facts.configRead ? facts.startType : kUnknownStartType;
  outcome.startTypeAfter = outcome.startTypeBefore;
  outcome.action = ServiceActionName(action);
  return outcome;
}

// What became of the failure actions of a service whose process was to be terminated. One that its
// recovery may start again is not down, whatever its process did.
void JudgeFailureActions(const RecoveryFacts& facts, ServiceOutcome* outcome) {
  const RecoveryJudgement judgement = JudgeRecovery(facts);
  // Of one whose process could not be ended, that it may restart says nothing new.
  const bool forced = outcome->verdict == ServiceVerdict::kForced;
  if (judgement.note.empty() || (judgement.mayComeBack && !forced)) return;
  outcome->note = JoinNotes(outcome->note, judgement.note);
  if (judgement.mayComeBack) {
    outcome->verdict = ServiceVerdict::kForcedMayRestart;
    // A failed hold names itself before all, with its error.
    if (outcome->noteCode != NoteCode::kNotHeld) {
      outcome->noteCode = NoteCode::kRecoveryNotSuspended;
      if (facts.error != 0) outcome->errorCode = facts.error;
    }
  } else if (outcome->noteCode == NoteCode::kNone) {
    outcome->noteCode = NoteCode::kRecoveryOff;
    if (facts.putBackError != 0) outcome->errorCode = facts.putBackError;
  }
}

// Whether this run held `name` as a service an earlier hold stopped: its row is the plan's.
bool HeldAgain(const StopInventory& inventory, const StopPlan& plan, const StopRecord& record,
               const std::wstring& name) {
  for (std::size_t i = 0; i < plan.services.size() && i < record.services.size(); ++i)
    if (plan.services[i].stoppedByRun != 0 && record.services[i].holdTried &&
        inventory.services[plan.services[i].service].facts.name == name)
      return true;
  return false;
}

ServiceOutcome JudgeService(const ServiceRecord& record, const ServiceStep& step,
                            const ServiceFact& fact) {
  ServiceOutcome outcome = OutcomeBefore(record.facts, step.action);
  if (!step.dependentOf.empty()) {
    outcome.note = L"depends on " + step.dependentOf;
    outcome.noteCode = NoteCode::kDependsOn;
  }
  if (step.action == ServiceAction::kNotRunning && step.stoppedByRun != 0 && fact.holdTried) {
    // Stopped by an earlier run of the install dir and held by this one.
    outcome.verdict = ServiceVerdict::kStopped;
    outcome.note = JoinNotes(outcome.note, L"by the run of " + RunTimeText(step.stoppedByRun));
  } else if (step.action == ServiceAction::kNotRunning) {
    outcome.verdict = ServiceVerdict::kNotRunning;
  } else if (step.action == ServiceAction::kSkip) {
    outcome.verdict = ServiceVerdict::kSkipped;
    outcome.note =
        JoinNotes(outcome.note, std::wstring(L"its process is ") + KeepReasonText(step.skipReason));
    outcome.noteCode = KeepReasonCode(step.skipReason);
  } else if (fact.stopped) {
    outcome.verdict = ServiceVerdict::kStopped;
    if (fact.processEnded) {
      outcome.note = JoinNotes(outcome.note, fact.lastState == win::kServiceRunning
                                                 ? L"its process has ended; the service "
                                                   L"manager still reports it running"
                                                 : L"its process has ended");
      outcome.noteCode = NoteCode::kProcessEnded;
    }
    outcome.stateAfter = win::kServiceStopped;
  } else if (step.mayForce && fact.forced) {
    outcome.verdict = ServiceVerdict::kForced;
    outcome.stateAfter = win::kServiceStopped;
  } else if (fact.interrupted) {
    // Asked to stop, it had not when the run ended: it is left as the manager last reported it.
    outcome.verdict = ServiceVerdict::kStillRunning;
    outcome.stateAfter = fact.lastState;
    outcome.note = JoinNotes(outcome.note, L"the run was interrupted");
    outcome.noteCode = NoteCode::kInterrupted;
  } else {
    outcome.verdict = ServiceVerdict::kStillRunning;
    outcome.note = JoinNotes(
        outcome.note, step.mayForce ? L"its process could not be ended" : step.noForceReason);
    outcome.noteCode = step.mayForce ? NoteCode::kProcessNotEnded : step.noForceCode;
  }
  if (fact.holdTried && fact.holdError == 0) {
    outcome.startTypeAfter = win::kServiceDisabled;
    outcome.note = JoinNotes(outcome.note, L"held: disabled");
    // The cause of the verdict, where there is one, says more than the hold that followed it.
    if (outcome.noteCode == NoteCode::kNone) outcome.noteCode = NoteCode::kHeld;
  } else if (fact.holdTried) {
    outcome.errorCode = fact.holdError;
    outcome.note = JoinNotes(outcome.note, L"not held: its start type could not be set (" +
                                               std::to_wstring(fact.holdError) + L")");
    outcome.noteCode = NoteCode::kNotHeld;
  }
  JudgeFailureActions(fact.recovery, &outcome);
  return outcome;
}

ProcessOutcome JudgeMember(const ProcessFacts& facts, const ProcessStep& step,
                           const ProcessFact& fact, const std::set<uint32_t>& forced) {
  ProcessOutcome outcome;
  outcome.pid = facts.pid;
  outcome.path = facts.exePath;
  outcome.askedToClose = fact.askedToClose;
  outcome.commandLine = ReportedCommandLine(facts);
  outcome.reasons = ReasonsOf(facts.belonging);
  outcome.parentPid = facts.parentPid;
  outcome.action = step.action == ProcessAction::kSkip ? L"skip" : L"terminate";
  if (step.action == ProcessAction::kSkip) {
    // One that hides its command line is not terminated, yet the installation is not down.
    outcome.verdict = step.reason == KeepReason::kUnreadable ? ProcessVerdict::kNotKilled
                                                             : ProcessVerdict::kSkipped;
    outcome.note = KeepReasonText(step.reason);
    outcome.noteCode = KeepReasonCode(step.reason);
  } else if (forced.count(facts.pid) != 0) {
    outcome.verdict = ProcessVerdict::kKilled;
  } else if (fact.closed) {
    outcome.verdict = ProcessVerdict::kClosed;
  } else {
    const TerminationFact& end = fact.termination;
    // Asked to close, it ended before its termination reached it: it closed itself.
    outcome.verdict = fact.askedToClose && end.outcome == KillOutcome::kExited
                          ? ProcessVerdict::kClosed
                          : VerdictOf(end.outcome);
    if (end.outcome == KillOutcome::kProtected) {
      outcome.note = KeepReasonText(end.keptAs);
      outcome.noteCode = KeepReasonCode(end.keptAs);
    }
  }
  return outcome;
}

// A member that came back is reported with the process that started it; one from outside the
// install dir is a respawner, unless it is vexa's own (the installer that runs vexa starts
// nothing against it).
void NoteParent(const RescanFact& rescan, ProcessOutcome* outcome, StopReport* report,
                const std::wstring& installDir) {
  if (outcome->parentPid == 0) return;
  for (const ProcessOutcome& known : report->processes) {
    if (known.pid == outcome->parentPid) {
      outcome->parentPath = known.path;
      return;
    }
  }
  if (!rescan.parentDescribed) return;
  const ProcessFacts& parent = rescan.parent;
  outcome->parentPath = parent.exePath;
  if (parent.exePath.empty() || rescan.parentIsVexas) return;
  if (BelongsToInstallDir(parent.exePath, parent.commandLine, installDir) != Belonging::kNone)
    return;
  for (const Respawner& respawner : report->respawners)
    if (respawner.pid == parent.pid) return;
  report->respawners.push_back({parent.pid, parent.exePath});
}

void JudgeRescan(const RescanFact& rescan, StopReport* report, const std::wstring& installDir) {
  const ProcessFacts& member = rescan.member;
  ProcessOutcome* outcome = nullptr;
  for (ProcessOutcome& known : report->processes) {
    if (known.pid == member.pid) {
      outcome = &known;
      break;
    }
  }
  if (outcome == nullptr) {
    ProcessOutcome fresh;
    fresh.pid = member.pid;
    fresh.path = member.exePath;
    fresh.commandLine = ReportedCommandLine(member);
    fresh.reasons = ReasonsOf(member.belonging);
    fresh.action = L"terminate";
    fresh.respawned = true;
    fresh.parentPid = member.parentPid;
    NoteParent(rescan, &fresh, report, installDir);
    report->processes.push_back(std::move(fresh));
    outcome = &report->processes.back();
  }
  outcome->verdict = VerdictOf(rescan.outcome);
}

HolderOutcome JudgeHolder(const HolderFacts& facts, const HolderStep& step,
                          const ProcessFact& fact) {
  HolderOutcome outcome;
  outcome.pid = facts.process.pid;
  outcome.path = facts.process.exePath;
  outcome.module = facts.module;
  outcome.holds = facts.held;
  outcome.askedToClose = fact.askedToClose;
  outcome.action = HolderActionName(step.action);
  if (step.action == HolderAction::kLeave) {
    outcome.verdict = HolderVerdict::kLeftRunning;
  } else if (step.action == HolderAction::kSkip) {
    outcome.verdict = HolderVerdict::kSkipped;
    outcome.note = KeepReasonText(step.reason);
    outcome.noteCode = KeepReasonCode(step.reason);
  } else if (fact.closed) {
    outcome.verdict = HolderVerdict::kClosed;
  } else {
    switch (fact.termination.outcome) {
      case KillOutcome::kKilled:
        outcome.verdict = HolderVerdict::kKilled;
        break;
      case KillOutcome::kExited:
        outcome.verdict = fact.askedToClose ? HolderVerdict::kClosed : HolderVerdict::kExited;
        break;
      case KillOutcome::kProtected:
        outcome.verdict = HolderVerdict::kSkipped;
        outcome.note = KeepReasonText(fact.termination.keptAs);
        outcome.noteCode = KeepReasonCode(fact.termination.keptAs);
        break;
      case KillOutcome::kFailed:
        outcome.verdict = HolderVerdict::kNotKilled;
        break;
    }
  }
  // The shell or installer that runs vexa sits in the install dir more often than not: its
  // current folder is noted, and does not hold the stop up.
  if (outcome.noteCode == NoteCode::kProtected && OnlyFoldersHeld(facts.held)) {
    outcome.verdict = HolderVerdict::kCallersFolder;
    outcome.note = L"held by vexa's caller";
    outcome.noteCode = NoteCode::kHeldByCaller;
  }
  return outcome;
}

HolderOutcome JudgeUnexamined(const UnexaminedHolder& unexamined) {
  HolderOutcome outcome;
  outcome.pid = unexamined.process.pid;
  outcome.path = unexamined.process.exePath;
  outcome.verdict = HolderVerdict::kNotExamined;
  outcome.action = L"leave";
  outcome.errorCode = unexamined.error;
  switch (unexamined.why) {
    case UnexaminedWhy::kTooManyHandles:
      outcome.note = L"too many handles";
      break;
    case UnexaminedWhy::kQueryBlocked:
      outcome.note = L"a query on one of its handles did not return";
      break;
    case UnexaminedWhy::kError:
      outcome.note = L"error " + std::to_wstring(unexamined.error);
      break;
  }
  outcome.noteCode = NoteCode::kNotExamined;
  return outcome;
}

// A Run value waits for a logon: a warning, whatever the stop did.
RestarterOutcome JudgeRestarter(const RestarterFacts& facts) {
  RestarterOutcome outcome;
  outcome.kind = facts.kind;
  outcome.name = facts.name;
  outcome.program = facts.program;
  outcome.commandLine = facts.commandLine;
  outcome.action = L"leave";
  outcome.triggers = {L"at the next logon"};
  outcome.verdict = RestarterVerdict::kLeftAsItIs;
  outcome.note = L"it waits for a logon";
  outcome.noteCode = NoteCode::kWaitsForLogon;
  return outcome;
}

}  // namespace

StopReport JudgeStop(const StopInventory& inventory, const StopPlan& plan,
                     const StopRecord& record) {
  StopReport report;
  report.installDir = inventory.installDir;
  report.timeoutSeconds = record.timeoutSeconds;
  report.graceSeconds = record.graceSeconds;
  report.processListRead = inventory.processListRead;
  report.serviceListRead = inventory.serviceListRead;
  report.serviceError = inventory.serviceError;
  report.elapsedMilliseconds = record.elapsedMilliseconds;
  report.interruption = record.interruption;
  report.proof = record.proof;
  if (!record.carriedOut) return report;
  for (const RestarterFacts& restarter : inventory.restarters)
    report.restarters.push_back(JudgeRestarter(restarter));

  std::set<uint32_t> forced;
  for (std::size_t i = 0; i < plan.services.size() && i < record.services.size(); ++i) {
    const ServiceRecord& service = inventory.services[plan.services[i].service];
    // One an earlier hold stopped that this run did not hold is reported with the others that
    // were not running, if it is the install dir's.
    if (plan.services[i].stoppedByRun != 0 && !record.services[i].holdTried) continue;
    report.services.push_back(JudgeService(service, plan.services[i], record.services[i]));
    if (report.services.back().verdict == ServiceVerdict::kForced ||
        report.services.back().verdict == ServiceVerdict::kForcedMayRestart)
      forced.insert(service.facts.processId);
  }
  // The services that were not running decide nothing the stop does; those of the install dir
  // are reported as not running.
  for (const ServiceFacts& facts : record.servicesReadLate) {
    if (!ServiceInInstallDir(facts, inventory.installDir)) continue;
    if (HeldAgain(inventory, plan, record, facts.name)) continue;
    ServiceOutcome outcome = OutcomeBefore(facts, ServiceAction::kNotRunning);
    outcome.verdict = ServiceVerdict::kNotRunning;
    report.services.push_back(std::move(outcome));
  }

  for (std::size_t i = 0; i < plan.processes.size() && i < record.processes.size(); ++i) {
    const ProcessStep& step = plan.processes[i];
    report.processes.push_back(
        JudgeMember(inventory.members[step.member], step, record.processes[i], forced));
  }
  for (const RescanFact& rescan : record.rescans)
    JudgeRescan(rescan, &report, inventory.installDir);
  report.membersAtDeadline = record.membersAtDeadline;
  report.settleSeconds = record.settleSeconds;
  // A possible respawner that started nothing while the install dir was watched is named as a
  // warning: one that waits longer than the settle period before it restarts is not caught.
  for (const WatchedRespawner& watched : record.watched) {
    const bool caught = std::any_of(
        report.respawners.begin(), report.respawners.end(),
        [&watched](const Respawner& respawner) { return respawner.pid == watched.respawner.pid; });
    if (!caught)
      report.possibleRespawners.push_back({watched.respawner.pid, watched.facts.exePath});
  }

  const std::vector<HolderFacts>& holders =
      record.holdersFoundLate ? record.holders : inventory.holders;
  const std::vector<HolderStep>& steps =
      record.holdersFoundLate ? record.holderSteps : plan.holders;
  for (std::size_t i = 0; i < steps.size() && i < record.holderFacts.size(); ++i)
    report.holders.push_back(
        JudgeHolder(holders[steps[i].holder], steps[i], record.holderFacts[i]));
  for (const UnexaminedHolder& unexamined :
       record.holdersFoundLate ? record.unexaminedHolders : inventory.unexaminedHolders)
    report.holders.push_back(JudgeUnexamined(unexamined));
  report.holderProblem = record.holdersFoundLate ? record.holderProblem : inventory.holderProblem;
  return report;
}

bool DownSoFar(const StopInventory& inventory, const StopPlan& plan, const StopRecord& record) {
  const int32_t status = StopExitStatus(JudgeStop(inventory, plan, record));
  return status == 0 || status == 3;
}

}  // namespace vexa
