// The judge of a stop as tables: what the run recorded in, verdicts and notes out, with no machine.
#include "stop/rules/stop_judge.h"
#include "report/stop_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

const std::wstring kBin = L"C:\\Orvane\\Core\\bin\\";

ProcessFacts Process(uint32_t pid, const std::wstring& exePath, uint32_t parentPid = 0) {
  ProcessFacts facts;
  facts.pid = pid;
  facts.exePath = exePath;
  facts.commandLine = exePath;
  facts.belonging = Belonging::kExePath;
  facts.parentPid = parentPid;
  return facts;
}

ServiceRecord Service(const std::wstring& name, uint32_t pid) {
  ServiceRecord record;
  record.facts.name = name;
  record.facts.program = kBin + name + L".exe";
  record.facts.state = win::kServiceRunning;
  record.facts.processId = pid;
  record.facts.configRead = true;
  record.facts.startType = win::kServiceAutoStart;
  record.member = true;
  return record;
}

StopInventory Inventory() {
  StopInventory inventory;
  inventory.installDir = L"C:\\Orvane\\Core";
  inventory.processListRead = true;
  inventory.serviceListRead = true;
  inventory.holdersRead = true;
  return inventory;
}

StopRecord CarriedOut() {
  StopRecord record;
  record.carriedOut = true;
  return record;
}

// The one outcome a table row's facts are judged to, and the verdict, note and code it expects.
template <typename Outcome, typename Case>
const Outcome& JudgedAs(const std::vector<Outcome>& outcomes, const Case& c) {
  EXPECT_EQ(outcomes.size(), 1u);
  static const Outcome kNone{};
  const Outcome& outcome = outcomes.empty() ? kNone : outcomes[0];
  EXPECT_EQ(outcome.verdict, c.verdict);
  EXPECT_EQ(outcome.note, c.note);
  EXPECT_EQ(outcome.noteCode, c.code);
  return outcome;
}

TerminationFact Ended(KillOutcome outcome, KeepReason keptAs = KeepReason::kNone) {
  TerminationFact end;
  end.tried = true;
  end.outcome = outcome;
  end.keptAs = keptAs;
  return end;
}

TEST(StopJudgeTable, EachServiceGetsItsVerdictAndNote) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  struct Case {
    const char* what;
    ServiceStep step;
    ServiceFact fact;
    ServiceVerdict verdict;
    std::wstring note;
    NoteCode code;
    uint32_t stateAfter;
    uint32_t startTypeAfter;
    uint32_t errorCode;
  };
  ServiceStep stop;
  stop.mayForce = true;
  ServiceStep notRunning;
  notRunning.action = ServiceAction::kNotRunning;
  ServiceStep skip;
  skip.action = ServiceAction::kSkip;
  skip.skipReason = KeepReason::kExcluded;
  ServiceStep noForce;
  noForce.noForceReason = L"its process hosts services from outside the install dir";
  noForce.noForceCode = NoteCode::kHostsOutsideServices;
  ServiceStep dependency = stop;
  dependency.dependentOf = L"Core";
  const uint32_t running = win::kServiceRunning, stopped = win::kServiceStopped;
  const uint32_t autoStart = win::kServiceAutoStart, disabled = win::kServiceDisabled;
  auto fact = [](bool isStopped, bool ended, uint32_t lastState, bool forced, bool hold = false,
                 uint32_t holdError = 0) {
    ServiceFact f;
    f.stopped = isStopped;
    f.processEnded = ended;
    f.lastState = lastState;
    f.forced = forced;
    f.holdTried = hold;
    f.holdError = holdError;
    return f;
  };
  // A forced service's failure actions: how their suspension and their put back went.
  auto recovering = [&fact](bool hold, uint32_t holdError, Suspension suspension, PutBack putBack) {
    ServiceFact f = fact(false, false, win::kServiceRunning, true, hold, holdError);
    f.recovery.suspension = suspension;
    f.recovery.putBack = putBack;
    f.recovery.error = win::kErrorAccessDenied;
    f.recovery.putBackError = win::kErrorServiceCannotAcceptCtrl;
    return f;
  };
  const Case cases[] = {
      {"the manager reports it stopped", stop, fact(true, false, stopped, false),
       ServiceVerdict::kStopped, L"", NoteCode::kNone, stopped, autoStart, 0},
      {"its process ended and the manager still reports it running", stop,
       fact(true, true, running, false), ServiceVerdict::kStopped,
       L"its process has ended; the service manager still reports it running",
       NoteCode::kProcessEnded, stopped, autoStart, 0},
      {"its process ended while it was stopping", stop,
       fact(true, true, win::kServiceStopPending, false), ServiceVerdict::kStopped,
       L"its process has ended", NoteCode::kProcessEnded, stopped, autoStart, 0},
      {"it did not stop and its process was terminated", stop, fact(false, false, running, true),
       ServiceVerdict::kForced, L"", NoteCode::kNone, stopped, autoStart, 0},
      {"its process could not be terminated", stop, fact(false, false, running, false),
       ServiceVerdict::kStillRunning, L"its process could not be ended", NoteCode::kProcessNotEnded,
       running, autoStart, 0},
      {"its process may not be terminated", noForce, fact(false, false, running, false),
       ServiceVerdict::kStillRunning, L"its process hosts services from outside the install dir",
       NoteCode::kHostsOutsideServices, running, autoStart, 0},
      {"a forced verdict needs a step that may force", noForce, fact(false, false, running, true),
       ServiceVerdict::kStillRunning, L"its process hosts services from outside the install dir",
       NoteCode::kHostsOutsideServices, running, autoStart, 0},
      {"it was not running", notRunning, ServiceFact(), ServiceVerdict::kNotRunning, L"",
       NoteCode::kNone, running, autoStart, 0},
      {"its process is kept", skip, ServiceFact(), ServiceVerdict::kSkipped,
       L"its process is excluded", NoteCode::kExcluded, running, autoStart, 0},
      {"a dependency stopped", dependency, fact(true, false, stopped, false),
       ServiceVerdict::kStopped, L"depends on Core", NoteCode::kDependsOn, stopped, autoStart, 0},
      {"a dependency left running", dependency, fact(false, false, running, false),
       ServiceVerdict::kStillRunning, L"depends on Core; its process could not be ended",
       NoteCode::kProcessNotEnded, running, autoStart, 0},
      {"held", stop, fact(true, false, stopped, false, true), ServiceVerdict::kStopped,
       L"held: disabled", NoteCode::kHeld, stopped, disabled, 0},
      {"held after its process ended: the cause keeps the code", stop,
       fact(true, true, stopped, false, true), ServiceVerdict::kStopped,
       L"its process has ended; held: disabled", NoteCode::kProcessEnded, stopped, disabled, 0},
      {"forced, and its start type could not be set", stop,
       fact(false, false, running, true, true, 5), ServiceVerdict::kForced,
       L"not held: its start type could not be set (5)", NoteCode::kNotHeld, stopped, autoStart, 5},
      {"forced, and its failure actions could not be suspended", stop,
       recovering(false, 0, Suspension::kNotSuspended, PutBack::kNotTried),
       ServiceVerdict::kForcedMayRestart, L"its failure actions could not be suspended (5)",
       NoteCode::kRecoveryNotSuspended, stopped, autoStart, 5},
      {"forced, not held, and its failure actions could not be read: the hold's code first", stop,
       recovering(true, 1061, Suspension::kUnreadable, PutBack::kNotTried),
       ServiceVerdict::kForcedMayRestart,
       L"not held: its start type could not be set (1061); its failure actions could not be read "
       L"(5)",
       NoteCode::kNotHeld, stopped, autoStart, 1061},
      {"forced and held: its failure actions wait for --restore", stop,
       recovering(true, 0, Suspension::kSuspended, PutBack::kLeftForRestore),
       ServiceVerdict::kForced, L"held: disabled; its failure actions are off until --restore",
       NoteCode::kHeld, stopped, disabled, 0},
      {"forced, and its failure actions could not be put back", stop,
       recovering(false, 0, Suspension::kSuspended, PutBack::kFailed), ServiceVerdict::kForced,
       L"its failure actions could not be put back (1061); --restore puts them back",
       NoteCode::kRecoveryOff, stopped, autoStart, 1061},
      {"its process could not be ended: its failure actions add nothing", stop,
       [&] {
         ServiceFact f = recovering(false, 0, Suspension::kNotSuspended, PutBack::kNotTried);
         f.forced = false;
         return f;
       }(),
       ServiceVerdict::kStillRunning, L"its process could not be ended", NoteCode::kProcessNotEnded,
       running, autoStart, 0},
      {"forced, and its failure actions put back", stop,
       recovering(false, 0, Suspension::kSuspended, PutBack::kPutBack), ServiceVerdict::kForced,
       L"", NoteCode::kNone, stopped, autoStart, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopInventory inventory = Inventory();
    inventory.services = {Service(L"Core", 40)};
    StopPlan plan;
    plan.services = {c.step};
    StopRecord record = CarriedOut();
    record.services = {c.fact};
    const StopReport report = JudgeStop(inventory, plan, record);
    const ServiceOutcome& outcome = JudgedAs(report.services, c);
    EXPECT_EQ(outcome.stateBefore, running);
    EXPECT_EQ(outcome.stateAfter, c.stateAfter);
    EXPECT_EQ(outcome.startTypeBefore, autoStart);
    EXPECT_EQ(outcome.startTypeAfter, c.startTypeAfter);
    EXPECT_EQ(outcome.errorCode, c.errorCode);
  }
}

TEST(StopJudge, ServicesReadLateAreReportedNotRunningWhenTheyBelong) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  StopInventory inventory = Inventory();
  inventory.services = {Service(L"Core", 40)};
  StopPlan plan;
  plan.services = {ServiceStep()};
  StopRecord record = CarriedOut();
  record.services = {ServiceFact()};
  record.services[0].stopped = true;
  ServiceFacts ours = Service(L"Updater", 0).facts;
  ours.state = win::kServiceStopped;
  ServiceFacts theirs = ours;
  theirs.name = L"Spooler";
  theirs.program = L"C:\\Windows\\System32\\spoolsv.exe";
  ServiceFacts unread = ours;
  unread.name = L"Unread";
  unread.configRead = false;
  record.servicesReadLate = {theirs, ours, unread};
  const StopReport report = JudgeStop(inventory, plan, record);
  ASSERT_EQ(report.services.size(), 2u);
  EXPECT_EQ(report.services[0].name, L"Core");
  EXPECT_EQ(report.services[1].name, L"Updater");
  EXPECT_EQ(report.services[1].verdict, ServiceVerdict::kNotRunning);
  EXPECT_EQ(report.services[1].action, L"none");
  EXPECT_EQ(report.services[1].startTypeAfter, win::kServiceAutoStart);
}

TEST(StopJudgeTable, EachMemberGetsItsVerdictAndNote) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  struct Case {
    const char* what;
    ProcessStep step;
    ProcessFact fact;
    bool serviceForced;  // the member is the process of a service that was forced
    ProcessVerdict verdict;
    std::wstring note;
    NoteCode code;
  };
  ProcessStep terminate;
  ProcessStep excluded;
  excluded.action = ProcessAction::kSkip;
  excluded.reason = KeepReason::kExcluded;
  ProcessStep unreadable = excluded;
  unreadable.reason = KeepReason::kUnreadable;
  auto fact = [](TerminationFact end, bool asked = false, bool closed = false) {
    ProcessFact f;
    f.askedToClose = asked;
    f.closed = closed;
    f.termination = end;
    return f;
  };
  const Case cases[] = {
      {"terminated", terminate, fact(Ended(KillOutcome::kKilled)), false, ProcessVerdict::kKilled,
       L"", NoteCode::kNone},
      {"ended before its termination", terminate, fact(Ended(KillOutcome::kExited)), false,
       ProcessVerdict::kExited, L"", NoteCode::kNone},
      {"could not be terminated", terminate, fact(Ended(KillOutcome::kFailed)), false,
       ProcessVerdict::kNotKilled, L"", NoteCode::kNone},
      {"kept at the kill as vexa's ancestor", terminate,
       fact(Ended(KillOutcome::kProtected, KeepReason::kProtected)), false,
       ProcessVerdict::kSkipped, L"vexa or one of its ancestors", NoteCode::kProtected},
      {"kept at the kill as critical", terminate,
       fact(Ended(KillOutcome::kProtected, KeepReason::kCritical)), false, ProcessVerdict::kSkipped,
       L"critical to the system", NoteCode::kCritical},
      {"kept by the plan", excluded, ProcessFact(), false, ProcessVerdict::kSkipped, L"excluded",
       NoteCode::kExcluded},
      {"its command line cannot be read: not down", unreadable, ProcessFact(), false,
       ProcessVerdict::kNotKilled, L"its command line cannot be read", NoteCode::kUnreadable},
      {"closed within the grace period", terminate, fact(TerminationFact(), true, true), false,
       ProcessVerdict::kClosed, L"", NoteCode::kNone},
      {"asked, it ended before its termination reached it", terminate,
       fact(Ended(KillOutcome::kExited), true), false, ProcessVerdict::kClosed, L"",
       NoteCode::kNone},
      {"asked, it was terminated", terminate, fact(Ended(KillOutcome::kKilled), true), false,
       ProcessVerdict::kKilled, L"", NoteCode::kNone},
      {"ended with its forced service", terminate, ProcessFact(), true, ProcessVerdict::kKilled,
       L"", NoteCode::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopInventory inventory = Inventory();
    inventory.members = {Process(40, kBin + L"core.exe", 4)};
    inventory.members[0].wholeCommandLine = std::wstring(L"core.exe\0--secret", 17);
    inventory.services = {Service(L"Core", c.serviceForced ? 40 : 41)};
    StopPlan plan;
    plan.services = {ServiceStep()};
    plan.services[0].mayForce = true;
    ProcessStep step = c.step;
    plan.processes = {step};
    StopRecord record = CarriedOut();
    record.services = {ServiceFact()};
    record.services[0].forced = true;
    record.processes = {c.fact};
    const StopReport report = JudgeStop(inventory, plan, record);
    const ProcessOutcome& outcome = JudgedAs(report.processes, c);
    EXPECT_EQ(outcome.askedToClose, c.fact.askedToClose);
    EXPECT_EQ(outcome.action, c.step.action == ProcessAction::kSkip ? L"skip" : L"terminate");
    EXPECT_EQ(outcome.commandLine, inventory.members[0].wholeCommandLine);
    EXPECT_EQ(outcome.reasons, std::vector<std::wstring>{L"exe path"});
    EXPECT_EQ(outcome.parentPid, 4u);
    EXPECT_FALSE(outcome.respawned);
  }
}

// Members found again are judged in the order they were terminated: one already reported gets
// the verdict of its last termination, a new one is reported as respawned with its parent, and a
// parent from outside the install dir is a respawner, named once.
TEST(StopJudge, MembersThatCameBackNameTheirParents) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  StopInventory inventory = Inventory();
  inventory.members = {Process(10, kBin + L"core.exe", 1)};
  StopPlan plan;
  plan.processes = {ProcessStep()};
  StopRecord record = CarriedOut();
  record.processes = {ProcessFact()};
  record.processes[0].termination = Ended(KillOutcome::kKilled);
  auto rescan = [](ProcessFacts member, KillOutcome outcome, bool described = false,
                   ProcessFacts parent = ProcessFacts()) {
    RescanFact fact;
    fact.member = std::move(member);
    fact.outcome = outcome;
    fact.parentDescribed = described;
    fact.parent = std::move(parent);
    return fact;
  };
  const ProcessFacts watchdog = Process(500, L"C:\\Tools\\watchdog.exe");
  ProcessFacts launcher = Process(600, kBin + L"launcher.exe");
  record.rescans = {
      rescan(Process(10, kBin + L"core.exe", 1), KillOutcome::kFailed),
      rescan(Process(20, kBin + L"child.exe", 10), KillOutcome::kKilled),
      rescan(Process(30, kBin + L"core.exe", 500), KillOutcome::kKilled, true, watchdog),
      rescan(Process(31, kBin + L"core.exe", 500), KillOutcome::kExited, true, watchdog),
      rescan(Process(40, kBin + L"core.exe", 600), KillOutcome::kKilled, true, launcher),
      rescan(Process(50, kBin + L"core.exe", 700), KillOutcome::kKilled, true, ProcessFacts()),
      rescan(Process(60, kBin + L"core.exe", 0), KillOutcome::kProtected),
      rescan(Process(70, kBin + L"core.exe", 20), KillOutcome::kKilled),
      // vexa's own ancestor, the installer that runs it, is named but is no respawner.
      rescan(Process(80, kBin + L"core.exe", 800), KillOutcome::kKilled, true,
             Process(800, L"C:\\Setup\\setup.exe")),
      // A parent that had ended is not described: its ID may name another process by now.
      rescan(Process(90, kBin + L"core.exe", 900), KillOutcome::kKilled),
  };
  record.rescans[8].parentIsVexas = true;
  record.membersAtDeadline = true;
  const StopReport report = JudgeStop(inventory, plan, record);
  struct Expected {
    uint32_t pid;
    ProcessVerdict verdict;
    bool respawned;
    std::wstring parentPath;
  };
  const Expected expected[] = {
      {10, ProcessVerdict::kNotKilled, false, L""},
      {20, ProcessVerdict::kKilled, true, kBin + L"core.exe"},
      {30, ProcessVerdict::kKilled, true, L"C:\\Tools\\watchdog.exe"},
      {31, ProcessVerdict::kExited, true, L"C:\\Tools\\watchdog.exe"},
      {40, ProcessVerdict::kKilled, true, kBin + L"launcher.exe"},
      {50, ProcessVerdict::kKilled, true, L""},
      {60, ProcessVerdict::kSkipped, true, L""},
      {70, ProcessVerdict::kKilled, true, kBin + L"child.exe"},
      {80, ProcessVerdict::kKilled, true, L"C:\\Setup\\setup.exe"},
      {90, ProcessVerdict::kKilled, true, L""},
  };
  ASSERT_EQ(report.processes.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].pid);
    EXPECT_EQ(report.processes[i].pid, expected[i].pid);
    EXPECT_EQ(report.processes[i].verdict, expected[i].verdict);
    EXPECT_EQ(report.processes[i].respawned, expected[i].respawned);
    EXPECT_EQ(report.processes[i].parentPath, expected[i].parentPath);
  }
  ASSERT_EQ(report.respawners.size(), 1u);
  EXPECT_EQ(report.respawners[0].pid, 500u);
  EXPECT_EQ(report.respawners[0].path, L"C:\\Tools\\watchdog.exe");
  EXPECT_TRUE(report.membersAtDeadline);
}

TEST(StopJudge, AWatchedRespawnerThatStartedNothingIsNamedAsPossible) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  StopInventory inventory = Inventory();
  inventory.members = {Process(10, kBin + L"core.exe", 500), Process(11, kBin + L"ui.exe", 600)};
  StopPlan plan;
  plan.processes = {ProcessStep(), ProcessStep()};
  plan.processes[1].member = 1;
  StopRecord record = CarriedOut();
  record.processes = {ProcessFact(), ProcessFact()};
  for (ProcessFact& fact : record.processes) fact.termination = Ended(KillOutcome::kKilled);
  const ProcessFacts watchdog = Process(500, L"C:\\Tools\\watchdog.exe");
  const ProcessFacts launcher = Process(600, L"C:\\Tools\\launcher.exe");
  record.settleSeconds = 5;
  record.watched = {{{500, 1, {10}}, watchdog}, {{600, 2, {11}}, launcher}};
  RescanFact back;
  back.member = Process(20, kBin + L"core.exe", 500);
  back.outcome = KillOutcome::kKilled;
  back.parentDescribed = true;
  back.parent = watchdog;
  record.rescans = {back};
  const StopReport report = JudgeStop(inventory, plan, record);
  ASSERT_EQ(report.respawners.size(), 1u);
  EXPECT_EQ(report.respawners[0].pid, 500u);
  ASSERT_EQ(report.possibleRespawners.size(), 1u);
  EXPECT_EQ(report.possibleRespawners[0].pid, 600u);
  EXPECT_EQ(report.possibleRespawners[0].path, L"C:\\Tools\\launcher.exe");
  EXPECT_EQ(report.settleSeconds, 5u);
  // The one that respawned keeps the installation up; the other alone would not.
  EXPECT_EQ(StopExitStatus(report), 2);
  record.rescans.clear();
  const StopReport quiet = JudgeStop(inventory, plan, record);
  EXPECT_EQ(quiet.possibleRespawners.size(), 2u);
  EXPECT_EQ(StopExitStatus(quiet), 0);
}

TEST(StopJudgeTable, EachHolderGetsItsVerdictAndNote) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  struct Case {
    const char* what;
    HolderAction action;
    KeepReason reason;
    ProcessFact fact;
    HolderVerdict verdict;
    std::wstring note;
    NoteCode code;
  };
  auto fact = [](TerminationFact end, bool asked = false, bool closed = false) {
    ProcessFact f;
    f.askedToClose = asked;
    f.closed = closed;
    f.termination = end;
    return f;
  };
  const KeepReason none = KeepReason::kNone;
  const Case cases[] = {
      {"left running without --kill-holders", HolderAction::kLeave, none, ProcessFact(),
       HolderVerdict::kLeftRunning, L"", NoteCode::kNone},
      {"kept by the plan", HolderAction::kSkip, KeepReason::kExcluded, ProcessFact(),
       HolderVerdict::kSkipped, L"excluded", NoteCode::kExcluded},
      {"terminated", HolderAction::kTerminate, none, fact(Ended(KillOutcome::kKilled)),
       HolderVerdict::kKilled, L"", NoteCode::kNone},
      {"ended before its termination", HolderAction::kTerminate, none,
       fact(Ended(KillOutcome::kExited)), HolderVerdict::kExited, L"", NoteCode::kNone},
      {"asked, it ended before its termination", HolderAction::kTerminate, none,
       fact(Ended(KillOutcome::kExited), true), HolderVerdict::kClosed, L"", NoteCode::kNone},
      {"closed within the grace period", HolderAction::kTerminate, none,
       fact(TerminationFact(), true, true), HolderVerdict::kClosed, L"", NoteCode::kNone},
      {"kept at the kill", HolderAction::kTerminate, none,
       fact(Ended(KillOutcome::kProtected, KeepReason::kCritical)), HolderVerdict::kSkipped,
       L"critical to the system", NoteCode::kCritical},
      {"could not be terminated", HolderAction::kTerminate, none, fact(Ended(KillOutcome::kFailed)),
       HolderVerdict::kNotKilled, L"", NoteCode::kNone},
  };
  const wchar_t* const actions[] = {L"terminate", L"leave", L"skip"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopInventory inventory = Inventory();
    inventory.holders = {{Process(80, L"C:\\Tools\\host.exe"), kBin + L"core.dll"}};
    StopPlan plan;
    HolderStep step;
    step.action = c.action;
    step.reason = c.reason;
    plan.holders = {step};
    StopRecord record = CarriedOut();
    record.holderFacts = {c.fact};
    const StopReport report = JudgeStop(inventory, plan, record);
    const HolderOutcome& outcome = JudgedAs(report.holders, c);
    EXPECT_EQ(outcome.module, kBin + L"core.dll");
    EXPECT_EQ(outcome.askedToClose, c.fact.askedToClose);
    EXPECT_EQ(outcome.action, actions[static_cast<int>(c.action)]);
  }
}

TEST(StopJudge, HoldersFoundLateReplaceTheInventorys) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  StopInventory inventory = Inventory();
  inventory.holdersRead = false;
  inventory.holders = {{Process(80, L"C:\\Tools\\early.exe"), kBin + L"core.dll"}};
  StopPlan plan;
  plan.holders = {HolderStep()};
  StopRecord record = CarriedOut();
  record.holdersFoundLate = true;
  record.holders = {{Process(90, L"C:\\Tools\\late.exe"), kBin + L"core.dll"},
                    {Process(91, L"C:\\Tools\\other.exe"), kBin + L"core.dll"}};
  record.holderSteps = {HolderStep(), HolderStep()};
  record.holderSteps[0].holder = 1;
  record.holderSteps[0].action = HolderAction::kTerminate;
  record.holderSteps[1].holder = 0;
  record.holderFacts = {ProcessFact(), ProcessFact()};
  record.holderFacts[0].termination = Ended(KillOutcome::kKilled);
  const StopReport report = JudgeStop(inventory, plan, record);
  ASSERT_EQ(report.holders.size(), 2u);
  EXPECT_EQ(report.holders[0].pid, 91u);
  EXPECT_EQ(report.holders[0].verdict, HolderVerdict::kKilled);
  EXPECT_EQ(report.holders[1].pid, 90u);
  EXPECT_EQ(report.holders[1].verdict, HolderVerdict::kLeftRunning);
}

// The report as a whole: what the exit status of a stop reads from the judge's verdicts.
TEST(StopJudgeTable, TheReportDecidesTheExitStatus) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  struct Case {
    const char* what;
    bool processListRead;
    bool carriedOut;
    bool membersAtDeadline;
    HolderAction holder;
    int32_t status;
  };
  const Case cases[] = {
      {"down", true, true, false, HolderAction::kTerminate, 0},
      {"the process list could not be read", false, false, false, HolderAction::kTerminate, 1},
      {"members at the deadline", true, true, true, HolderAction::kTerminate, 2},
      {"a holder left running", true, true, false, HolderAction::kLeave, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopInventory inventory = Inventory();
    inventory.processListRead = c.processListRead;
    inventory.members = {Process(10, kBin + L"core.exe")};
    inventory.holders = {{Process(80, L"C:\\Tools\\host.exe"), kBin + L"core.dll"}};
    StopPlan plan;
    plan.processes = {ProcessStep()};
    plan.holders = {HolderStep()};
    plan.holders[0].action = c.holder;
    StopRecord record;
    record.timeoutSeconds = 30;
    record.graceSeconds = 5;
    if (c.carriedOut) {
      record = CarriedOut();
      record.timeoutSeconds = 30;
      record.graceSeconds = 5;
      record.processes = {ProcessFact()};
      record.processes[0].termination = Ended(KillOutcome::kKilled);
      record.holderFacts = {ProcessFact()};
      record.holderFacts[0].termination = Ended(KillOutcome::kKilled);
      record.membersAtDeadline = c.membersAtDeadline;
    }
    const StopReport report = JudgeStop(inventory, plan, record);
    EXPECT_EQ(report.processListRead, c.processListRead);
    EXPECT_EQ(report.timeoutSeconds, 30u);
    EXPECT_EQ(report.graceSeconds, 5u);
    EXPECT_EQ(report.processes.empty(), !c.carriedOut);
    EXPECT_EQ(StopExitStatus(report), c.status);
  }
}

// Down so far, as the run asks it before the proof: the rule gives the judge's own answer (the exit
// status of the report 0 or 3) for every record, so that the two can never tell different stories.
TEST(StopJudgeTable, DownSoFarAgreesWithTheExitStatus) {
  sim::SimRun run;  // belonging folds letter case through the machine\'s upcase table
  struct Case {
    const char* what;
    bool processListRead;
    bool serviceListRead;
    KillOutcome member;
    bool membersAtDeadline;
    HolderAction holder;
    KillOutcome holderEnd;
    std::wstring holderProblem;
    uint32_t interruption;
    bool down;
  };
  const uint32_t none = win::kNoConsoleControl;
  const Case cases[] = {
      {"down", true, true, KillOutcome::kKilled, false, HolderAction::kTerminate,
       KillOutcome::kKilled, L"", none, true},
      {"a member ended on its own", true, true, KillOutcome::kExited, false,
       HolderAction::kTerminate, KillOutcome::kKilled, L"", none, true},
      {"the process list could not be read", false, true, KillOutcome::kKilled, false,
       HolderAction::kTerminate, KillOutcome::kKilled, L"", none, false},
      {"the service list could not be read", true, false, KillOutcome::kKilled, false,
       HolderAction::kTerminate, KillOutcome::kKilled, L"", none, false},
      {"a member could not be terminated", true, true, KillOutcome::kFailed, false,
       HolderAction::kTerminate, KillOutcome::kKilled, L"", none, false},
      {"members at the deadline", true, true, KillOutcome::kKilled, true, HolderAction::kTerminate,
       KillOutcome::kKilled, L"", none, false},
      {"a holder left running", true, true, KillOutcome::kKilled, false, HolderAction::kLeave,
       KillOutcome::kKilled, L"", none, true},
      {"a holder could not be terminated", true, true, KillOutcome::kKilled, false,
       HolderAction::kTerminate, KillOutcome::kFailed, L"", none, true},
      {"the holders could not all be examined", true, true, KillOutcome::kKilled, false,
       HolderAction::kTerminate, KillOutcome::kKilled, L"denied", none, true},
      {"interrupted", true, true, KillOutcome::kKilled, false, HolderAction::kTerminate,
       KillOutcome::kKilled, L"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopInventory inventory = Inventory();
    inventory.processListRead = c.processListRead;
    inventory.serviceListRead = c.serviceListRead;
    inventory.members = {Process(10, kBin + L"core.exe")};
    inventory.holders = {{Process(80, L"C:\\Tools\\host.exe"), kBin + L"core.dll"}};
    inventory.holderProblem = c.holderProblem;
    StopPlan plan;
    plan.processes = {ProcessStep()};
    plan.holders = {HolderStep()};
    plan.holders[0].action = c.holder;
    StopRecord record = CarriedOut();
    record.processes = {ProcessFact()};
    record.processes[0].termination = Ended(c.member);
    record.holderFacts = {ProcessFact()};
    record.holderFacts[0].termination = Ended(c.holderEnd);
    record.membersAtDeadline = c.membersAtDeadline;
    record.interruption = c.interruption;
    const int32_t status = StopExitStatus(JudgeStop(inventory, plan, record));
    EXPECT_EQ(DownSoFar(inventory, plan, record), status == 0 || status == 3);
    EXPECT_EQ(DownSoFar(inventory, plan, record), c.down);
  }
}

}  // namespace
}  // namespace vexa
