// The lock of the install dir as the run modes take it: --stop, its dry run and --restore wait for
// another run and do nothing when they cannot have the lock, each outcome with its exit status
// and JSON error document; the classic modes take no lock.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/lock/run_lock.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::HasLine;
using sim::kBin;
using sim::kInstallDir;
using sim::Narrow;
using sim::SimMachine;
using sim::SimRun;
using Lines = std::vector<std::wstring>;

// The names need the machine's upcase table, so they are made once a machine is installed.
std::wstring Lock() { return RunLockName(kInstallDir); }
std::wstring Holder() { return RunLockHolderName(kInstallDir); }

void SetUpInstallation(SimMachine& m) {
  sim::AddSelf(m, L"vexa.exe");
  m.AddProcess(610, kBin + L"worker.exe", L"worker.exe");
  m.scm.Add(L"OrvCore", L"\"" + kBin + L"coresvc.exe\"", 700);
  m.AddProcess(700, kBin + L"coresvc.exe", L"coresvc.exe");
  m.SetEnv(L"ProgramData", L"C:\\ProgramData");
  m.MakeFolder(L"C:\\ProgramData");
}

// Another run, PID 5150, holds the lock and has named itself beside it.
void HeldByAnotherRun(SimMachine& m) {
  m.mutexes[Lock()].ownerPid = 5150;
  uint32_t pid = 5150;
  std::string bytes(sizeof pid, '\0');
  std::memcpy(&bytes[0], &pid, sizeof pid);
  m.sections[Holder()].bytes = bytes;
}

struct Mode {
  const char* what;
  std::vector<std::wstring> args;
};
const Mode kLockedModes[] = {
    {"--stop", {L"--stop"}},
    {"--stop --hold", {L"--stop", L"--hold"}},
    {"--stop --dry-run", {L"--stop", L"--dry-run"}},
    {"--restore", {L"--restore"}},
};

// Whatever the mode, a run that cannot have the lock touches nothing: no service, no process, no
// journal, no start type.
void ExpectNothingDone(SimMachine& m) {
  EXPECT_TRUE(m.IsAlive(610));
  EXPECT_TRUE(m.IsAlive(700));
  EXPECT_EQ(m.scm.Find(L"OrvCore")->stopRequests, 0);
  EXPECT_EQ(m.scm.Find(L"OrvCore")->starts, 0);
  EXPECT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceAutoStart);
  EXPECT_TRUE(m.calls.terminated.empty());
  EXPECT_FALSE(m.FileExists(L"C:\\ProgramData\\vexa"));
  EXPECT_EQ(m.OpenHandleCount(), 0);
  EXPECT_EQ(m.mutexes[Lock()].takes, 0);
}

TEST(OneRunTest, AModeThatCannotHaveTheLockDoesNothingAndSaysWhyWithItsStatus) {
  struct Outcome {
    const char* what;
    void (*arrange)(SimMachine&);
    int32_t status;
    const char* code;
    std::wstring line;
  };
  const Outcome outcomes[] = {
      {"another run holds it past the deadline", HeldByAnotherRun, 5, "install-dir-locked",
       L"Another vexa run on C:\\Orvane\\Core (PID 5150) still holds its lock at the deadline: "
       L"nothing was done."},
      {"it was made for others alone",
       [](SimMachine& m) { m.mutexes[Lock()].createError = win::kErrorAccessDenied; }, 1,
       "lock-unavailable",
       L"The lock of C:\\Orvane\\Core cannot be taken (error 5): nothing was done."},
      {"Ctrl-C while waiting for it",
       [](SimMachine& m) {
         HeldByAnotherRun(m);
         m.consoleControl = win::kCtrlCEvent;
       },
       4, "interrupted",
       L"Interrupted while waiting for another vexa run on C:\\Orvane\\Core: nothing was done."},
  };
  for (const Mode& mode : kLockedModes) {
    for (const Outcome& outcome : outcomes) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(std::string(mode.what) + ", " + outcome.what + (json ? ", --json" : ""));
        SimRun run(sim::Start::kInInstallDir);
        SimMachine& m = run.machine;
        SetUpInstallation(m);
        outcome.arrange(m);
        std::vector<std::wstring> args = {L"-d", kInstallDir, L"--timeout", L"3"};
        args.insert(args.end(), mode.args.begin(), mode.args.end());
        if (json) args.push_back(L"--json");
        const uint64_t start = m.tickCount;
        EXPECT_EQ(run.RunVexa(args), outcome.status);
        ExpectNothingDone(m);
        EXPECT_LE(m.tickCount - start, 3000u) << "the wait ends by the run's own deadline";
        EXPECT_EQ(m.consoleWatches, 1);
        EXPECT_EQ(m.consoleWatchEnds, 1);
        if (!json) {
          const Lines lines = run.ConsoleLines();
          SCOPED_TRACE(Dump(lines));
          EXPECT_TRUE(HasLine(lines, outcome.line));
          continue;
        }
        const nlohmann::json document =
            nlohmann::json::parse(Narrow(m.ConsoleText()), nullptr, false);
        ASSERT_TRUE(document.is_object()) << Narrow(m.ConsoleText());
        EXPECT_EQ(document["mode"], "error");
        EXPECT_EQ(document["error"]["code"], outcome.code);
        EXPECT_EQ(document["error"]["message"], Narrow(outcome.line));
        EXPECT_EQ(document["exitStatus"], outcome.status);
        EXPECT_NE(m.ErrorText().find(outcome.line), std::wstring::npos) << Narrow(m.ErrorText());
      }
    }
  }
}

// The stop that waited makes its own inventory once the lock is let go: what the first run
// stopped meanwhile is not reported again.
TEST(OneRunTest, AStopThatWaitedReadsTheInstallationOnlyOnceItHasTheLock) {
  SimRun run(sim::Start::kInInstallDir);
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  HeldByAnotherRun(m);
  m.mutexes[Lock()].releasedAt = m.tickCount + 1500;
  // The other run ends the worker just before it lets the lock go.
  m.FindProcess(610)->alive = false;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop"}), 0);
  const Lines lines = run.ConsoleLines();
  SCOPED_TRACE(Dump(lines));
  EXPECT_TRUE(HasLine(lines, L"Waiting for another vexa run on C:\\Orvane\\Core (PID 5150)..."));
  for (const std::wstring& line : lines)
    EXPECT_EQ(line.find(L"(610)"), std::wstring::npos) << Narrow(line);
  EXPECT_EQ(m.mutexes[Lock()].takes, 1);
  EXPECT_EQ(m.mutexes[Lock()].releases, 1);
  EXPECT_EQ(m.mutexes[Lock()].ownerPid, 0u);
  EXPECT_EQ(m.OpenHandleCount(), 0);
}

// The wait for the lock is part of the run's deadline: a stop kept busy by a respawning child
// ends when the deadline counted from the start of the run passes, not a whole timeout later.
TEST(OneRunTest, TheWaitForTheLockCountsTowardsTheDeadline) {
  SimRun run(sim::Start::kInInstallDir);
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  HeldByAnotherRun(m);
  m.mutexes[Lock()].releasedAt = m.tickCount + 2000;
  m.AddProcess(800, L"C:\\Tools\\guard.exe", L"guard.exe");
  m.onSleep = [next = 801u](SimMachine& machine, uint32_t) mutable {
    if (machine.IsAlive(next - 1) && next > 801u) return;
    machine.AddProcess(next, kBin + L"child.exe", L"child.exe").parentPid = 800;
    ++next;
  };
  const uint64_t start = m.tickCount;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", L"5"}), 2);
  EXPECT_GE(m.tickCount - start, 5000u);
  EXPECT_LT(m.tickCount - start, 5500u) << "the stop took a whole timeout after the wait";
}

TEST(OneRunTest, TheClassicModesTakeNoLockAndWatchNoConsole) {
  const std::vector<std::vector<std::wstring>> classic = {
      {L"-l"}, {L"-ak"}, {L"-f", L"worker.exe"}, {L"-P", L"610"}};
  for (const auto& mode : classic) {
    SCOPED_TRACE(Narrow(mode.front()));
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    HeldByAnotherRun(m);
    std::vector<std::wstring> args = {L"-d", kInstallDir};
    args.insert(args.end(), mode.begin(), mode.end());
    run.RunVexa(args);
    EXPECT_EQ(m.mutexes[Lock()].takes, 0);
    EXPECT_EQ(m.consoleWatches, 0);
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vexa
