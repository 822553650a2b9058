#include "kill/guarded_termination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::SimMachine;
using sim::SimProcess;
using sim::SimRun;

const std::wstring kBin = L"C:\\Orvane\\Core\\bin\\";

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

// One process of a batch, the way a snapshot examined it, and what each mode's rules make of it.
struct Member {
  const char* what;
  std::function<ExaminedProcess(SimMachine&)> add;
  KillOutcome classic;
  KillOutcome stop;
};

const Member kMembers[] = {
    {"an ordinary member",
     [](SimMachine& m) {
       m.AddProcess(612, kBin + L"worker.exe", L"worker.exe").creationTime = 500;
       return ExaminedProcess{612, 500};
     },
     KillOutcome::kKilled, KillOutcome::kKilled},
    // Only a stop must know that the process ended.
    {"one still running after the wait",
     [](SimMachine& m) {
       m.AddProcess(613, kBin + L"slow.exe", L"slow.exe").diesOnTerminate = false;
       return ExaminedProcess{613, 0};
     },
     KillOutcome::kKilled, KillOutcome::kFailed},
    {"the tool's own process",
     [](SimMachine& m) {
       return ExaminedProcess{m.selfPid, 0};
     },
     KillOutcome::kProtected, KillOutcome::kProtected},
    {"one the system marks critical",
     [](SimMachine& m) {
       m.AddProcess(615, kBin + L"guard.exe", L"guard.exe").critical = true;
       return ExaminedProcess{615, 0};
     },
     KillOutcome::kProtected, KillOutcome::kProtected},
    {"a system manager, known by its path",
     [](SimMachine& m) {
       m.AddProcess(616, L"C:\\Windows\\System32\\csrss.exe", L"csrss.exe");
       return ExaminedProcess{616, 0};
     },
     KillOutcome::kProtected, KillOutcome::kProtected},
    // Its ID names a process created since the examination: the one examined has exited.
    {"an ID taken over by a newer process",
     [](SimMachine& m) {
       m.AddProcess(617, kBin + L"worker.exe", L"worker.exe").creationTime = 7000;
       return ExaminedProcess{617, 5000};
     },
     KillOutcome::kExited, KillOutcome::kExited},
    {"an ID that names no process",
     [](SimMachine&) {
       return ExaminedProcess{999, 0};
     },
     KillOutcome::kExited, KillOutcome::kExited},
    {"one whose termination is refused",
     [](SimMachine& m) {
       m.AddProcess(618, kBin + L"locked.exe", L"locked.exe").terminateError =
           win::kErrorAccessDenied;
       return ExaminedProcess{618, 0};
     },
     KillOutcome::kFailed, KillOutcome::kFailed},
};

TEST(GuardedTerminationTest, ChecksEveryProcessThenTerminatesAllThenWaitsForAll) {
  for (const bool classic : {true, false}) {
    SCOPED_TRACE(classic ? "classic rules" : "stop rules");
    SimRun run{sim::Start::kInInstallDir};
    std::vector<ExaminedProcess> batch;
    std::vector<KillOutcome> expected;
    for (const Member& member : kMembers) {
      batch.push_back(member.add(run.machine));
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

TEST(GuardedTerminationTest, APredictionProtectsWhatATerminationWouldAndEndsNothing) {
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.what);
    SimRun run{sim::Start::kInInstallDir};
    const ExaminedProcess examined = member.add(run.machine);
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
