#include "kill/guarded_termination.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::SimMachine;
using sim::SimProcess;
using sim::SimRun;

TerminationRules ClassicRules() {
  TerminationRules rules;
  rules.voice = TerminationVoice::kClassic;
  return rules;
}

TerminationRules StopRules() {
  TerminationRules rules;
  rules.protectionRead = true;
  rules.timeoutFails = true;
  return rules;
}

// One process of a batch: its image (none: no process has the ID), when the snapshot saw it
// created and when the one with its ID now was, and what each mode's rules make of it.
struct Member {
  const char* what;
  uint32_t pid;  // 0: the tool's own
  const wchar_t* image;
  uint64_t examinedTime;
  uint64_t createdTime;
  void (*setUp)(SimProcess&);
  KillOutcome classic;
  KillOutcome stop;
};

const Member kMembers[] = {
    {"an ordinary member", 612, L"C:\\Orvane\\Core\\bin\\worker.exe", 500, 500, nullptr,
     KillOutcome::kKilled, KillOutcome::kKilled},
    // Only a stop must know that the process ended.
    {"one still running after the wait", 613, L"C:\\Orvane\\Core\\bin\\slow.exe", 0, 0,
     [](SimProcess& p) { p.diesOnTerminate = false; }, KillOutcome::kKilled, KillOutcome::kFailed},
    {"the tool's own process", 0, nullptr, 0, 0, nullptr, KillOutcome::kProtected,
     KillOutcome::kProtected},
    {"one the system marks critical", 615, L"C:\\Orvane\\Core\\bin\\guard.exe", 0, 0,
     [](SimProcess& p) { p.critical = true; }, KillOutcome::kProtected, KillOutcome::kProtected},
    {"a system manager, known by its path", 616, L"C:\\Windows\\System32\\csrss.exe", 0, 0, nullptr,
     KillOutcome::kProtected, KillOutcome::kProtected},
    // Its ID names a process created since the examination: the one examined has exited.
    {"an ID taken over by a newer process", 617, L"C:\\Orvane\\Core\\bin\\worker.exe", 5000, 7000,
     nullptr, KillOutcome::kExited, KillOutcome::kExited},
    {"an ID that names no process", 999, nullptr, 0, 0, nullptr, KillOutcome::kExited,
     KillOutcome::kExited},
    {"one whose termination is refused", 618, L"C:\\Orvane\\Core\\bin\\locked.exe", 0, 0,
     [](SimProcess& p) { p.terminateError = win::kErrorAccessDenied; }, KillOutcome::kFailed,
     KillOutcome::kFailed},
};

// Puts the member's process on the machine and gives it as the snapshot examined it.
ExaminedProcess Add(SimMachine& machine, const Member& member) {
  if (member.pid == 0) return {machine.selfPid, 0};
  if (member.image != nullptr) {
    SimProcess& process = machine.AddProcess(member.pid, member.image, L"program.exe");
    process.creationTime = member.createdTime;
    if (member.setUp != nullptr) member.setUp(process);
  }
  return {member.pid, member.examinedTime};
}

TEST(GuardedTerminationTest, ChecksEveryProcessThenTerminatesAllThenWaitsForAll) {
  for (const bool classic : {true, false}) {
    SCOPED_TRACE(classic ? "classic rules" : "stop rules");
    SimRun run{sim::Start::kInInstallDir};
    std::vector<ExaminedProcess> batch;
    std::vector<KillOutcome> expected;
    for (const Member& member : kMembers) {
      batch.push_back(Add(run.machine, member));
      expected.push_back(classic ? member.classic : member.stop);
    }
    const std::vector<KillOutcome> outcomes =
        TerminateExamined(batch, classic ? ClassicRules() : StopRules());
    ASSERT_EQ(outcomes.size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      SCOPED_TRACE(kMembers[i].what);
      EXPECT_EQ(outcomes[i], expected[i]);
    }
    // Only the two that passed the guard are ended, both before the first wait.
    EXPECT_EQ(run.machine.calls.sequence,
              (std::vector<std::string>{"terminate 612", "terminate 613", "wait 612", "wait 613"}));
    EXPECT_TRUE(run.machine.IsAlive(615));
    EXPECT_TRUE(run.machine.IsAlive(616));
    EXPECT_TRUE(run.machine.IsAlive(617));
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
  }
}

TEST(GuardedTerminationTest, AProcessCheckedThroughItsOwnHandleIsEndedWithoutASecondOpen) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(612, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe");
  run.machine.AddProcess(613, L"C:\\Orvane\\Core\\bin\\slow.exe", L"slow.exe").diesOnTerminate =
      false;
  std::vector<GuardedProcess> guarded(3);
  for (const uint32_t pid : {612u, 613u}) {
    GuardedProcess& each = guarded[pid - 612];
    each.pid = pid;
    each.process = OpenForTermination({pid, 0}, StopRules(), &each.outcome);
    ASSERT_TRUE(each.process);
  }
  // Refused by the guard before: it keeps its outcome and is neither terminated nor waited for.
  guarded[2].pid = 614;
  guarded[2].outcome = KillOutcome::kProtected;
  TerminateGuarded(&guarded, StopRules());
  EXPECT_EQ(guarded[0].outcome, KillOutcome::kKilled);
  EXPECT_EQ(guarded[1].outcome, KillOutcome::kFailed);
  EXPECT_EQ(guarded[2].outcome, KillOutcome::kProtected);
  EXPECT_EQ(run.machine.calls.opened, (std::vector<uint32_t>{612, 613}));
  EXPECT_EQ(run.machine.calls.sequence,
            (std::vector<std::string>{"terminate 612", "terminate 613", "wait 612", "wait 613"}));
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
}

// A stop ends its members through the handles its inventory read them through: the guard asks
// through them, nothing is opened by ID, and the handles stay their owner's to close.
TEST(GuardedTerminationTest, AProcessGivenWithTheHandleItWasExaminedThroughIsEndedThroughIt) {
  struct Given {
    uint32_t pid;
    void (*setUp)(SimProcess&);
    KillOutcome outcome;
  };
  const Given given[] = {
      {612, nullptr, KillOutcome::kKilled},
      {613, [](SimProcess& p) { p.alive = false; }, KillOutcome::kExited},
      {615, [](SimProcess& p) { p.critical = true; }, KillOutcome::kProtected},
      {618, [](SimProcess& p) { p.terminateError = win::kErrorAccessDenied; },
       KillOutcome::kFailed},
  };
  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  std::vector<ExaminedProcess> batch;
  for (const Given& each : given) {
    SimProcess& process = m.AddProcess(each.pid, L"C:\\Orvane\\Core\\bin\\worker.exe", L"w.exe");
    process.creationTime = 500;
    const Handle opened = m.OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead |
                                            win::kProcessTerminate | win::kSynchronize,
                                        false, each.pid);
    ASSERT_TRUE(opened);
    if (each.setUp != nullptr) each.setUp(process);
    // A creation time that the ID would no longer match: the handle names the process examined.
    batch.push_back({each.pid, 400, opened});
  }
  m.calls.opened.clear();
  const std::vector<KillOutcome> outcomes = TerminateExamined(batch, StopRules());
  ASSERT_EQ(outcomes.size(), batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(outcomes[i], given[i].outcome) << i;
  EXPECT_TRUE(m.calls.opened.empty());
  EXPECT_EQ(m.calls.sequence, (std::vector<std::string>{"terminate 612", "wait 612"}));
  EXPECT_TRUE(m.IsAlive(615));
  EXPECT_EQ(m.OpenHandleCount(), 4);
  for (const ExaminedProcess& each : batch) EXPECT_TRUE(m.CloseHandle(each.opened));
}

// The guard after an open by ID and the guard through an examined handle ask the same two
// questions of the handle they end with, whether the process ended before its turn and whether the
// system marks it critical now: a process in the same state gets the same outcome and the same
// lines from both, under each mode's rules.
TEST(GuardedTerminationTable, BothRoutesAskWhetherItEndedAndWhetherItIsCriticalAlike) {
  struct Case {
    const char* what;
    void (*setUp)(SimProcess&);
    bool checkEnded;
    KillOutcome outcome;
  };
  const Case cases[] = {
      {"an ordinary member", nullptr, true, KillOutcome::kKilled},
      {"one that ended before its turn", [](SimProcess& p) { p.alive = false; }, true,
       KillOutcome::kExited},
      {"one the system marks critical", [](SimProcess& p) { p.critical = true; }, true,
       KillOutcome::kProtected},
  };
  for (const Case& c : cases) {
    for (const bool classic : {true, false}) {
      std::vector<std::wstring> seen[2];
      for (const bool throughHandle : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (classic ? ", classic rules" : ", stop rules") +
                     (throughHandle ? ", through the examined handle" : ", opened by its ID"));
        SimRun run{sim::Start::kInInstallDir};
        SimMachine& m = run.machine;
        SimProcess& process = m.AddProcess(612, L"C:\\Orvane\\Core\\bin\\worker.exe", L"w.exe");
        process.creationTime = 500;
        // Held open as the inventory holds what it examined, so that an ended process can still
        // be opened.
        const Handle opened = m.OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead |
                                                win::kProcessTerminate | win::kSynchronize,
                                            false, 612);
        ASSERT_TRUE(opened);
        if (c.setUp != nullptr) c.setUp(process);
        TerminationRules rules = classic ? ClassicRules() : StopRules();
        rules.checkEnded = c.checkEnded;
        const ExaminedProcess examined =
            throughHandle ? ExaminedProcess{612, 500, opened} : ExaminedProcess{612, 500};
        const std::vector<KillOutcome> outcomes = TerminateExamined({examined}, rules);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], c.outcome);
        EXPECT_EQ(m.IsAlive(612), c.outcome == KillOutcome::kProtected);
        seen[throughHandle ? 1 : 0] = run.ConsoleLines();
        EXPECT_TRUE(m.CloseHandle(opened));
        EXPECT_EQ(m.OpenHandleCount(), 0);
      }
      EXPECT_EQ(seen[0], seen[1]) << c.what << (classic ? ", classic rules" : ", stop rules");
    }
  }
}

// Three processes that end 1.5 s after their termination: the classic modes wait up to a second
// for each in turn, as their texts say; with a deadline the waits share it, so that each is seen
// to end and the whole wait lasts as long as the slowest end, and a second where it has passed.
TEST(GuardedTerminationTest, TheClassicWaitIsASecondEachAndADeadlineIsShared) {
  struct Case {
    const char* what;
    uint64_t waitUntil;  // after the start
    std::vector<uint32_t> waits;
    uint64_t took;
    KillOutcome outcome;  // of each
  };
  const Case cases[] = {
      {"classic", 0, {1000, 1000, 1000}, 1500, KillOutcome::kKilled},
      {"until a deadline 5 s away", 5000, {5000, 3500, 3500}, 1500, KillOutcome::kKilled},
      {"until a deadline already passed", 1, {1000}, 1000, KillOutcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    SimMachine& m = run.machine;
    std::vector<ExaminedProcess> batch;
    for (uint32_t pid = 610; pid < 613; ++pid) {
      m.AddProcess(pid, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe").endsLate = 1500;
      batch.push_back({pid, 0});
    }
    const uint64_t start = m.tickCount;
    TerminationRules rules = c.waitUntil == 0 ? ClassicRules() : StopRules();
    if (c.waitUntil != 0) rules.waitUntil = c.waitUntil == 1 ? start - 1 : start + c.waitUntil;
    const std::vector<KillOutcome> outcomes = TerminateExamined(batch, rules);
    EXPECT_EQ(outcomes, std::vector<KillOutcome>(3, c.outcome));
    EXPECT_EQ(m.waitedMilliseconds, c.waits);
    EXPECT_EQ(m.tickCount - start, c.took);
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

TEST(GuardedTerminationTest, APredictionProtectsWhatATerminationWouldAndEndsNothing) {
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.what);
    SimRun run{sim::Start::kInInstallDir};
    const ExaminedProcess examined = Add(run.machine, member);
    run.machine.forbidTerminate = true;
    const std::vector<KillOutcome> predicted = PredictTermination({examined});
    ASSERT_EQ(predicted.size(), 1u);
    EXPECT_EQ(predicted.front(), member.stop == KillOutcome::kProtected ? KillOutcome::kProtected
                                                                        : KillOutcome::kKilled);
    EXPECT_TRUE(run.machine.calls.waited.empty());
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vexa
