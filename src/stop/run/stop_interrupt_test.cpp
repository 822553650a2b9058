// Ctrl-C during --stop on the simulated machine: the event arrives while each step is under way,
// and the run takes no step after it, writes the report of what it did and exits 4; the journal
// it wrote before it touched anything stays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/journal/journal.h"
#include "stop/run/stop.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::kAgentHost;
using sim::kBin;
using sim::kCoreHost;
using sim::kInstallDir;
using sim::kSelf;
using sim::kShell;
using sim::Lines;
using sim::SimMachine;
using sim::SimRun;
constexpr uint32_t kEditor = 620;    // a program with a window, which closes 2 s after it is asked
constexpr uint32_t kGuard = 800;     // outside, starts a child in the install dir when it is gone
constexpr uint32_t kChild = 801;     // its first child; the next ones count up from 802
constexpr uint32_t kExplorer = 960;  // outside, holds a DLL of the install dir
const wchar_t kInterrupted[] =
    L"The run was interrupted (Ctrl-C) before it was done: what is listed is what it did.";

bool Terminated(const SimMachine& m, uint32_t pid) {
  return std::count(m.calls.terminated.begin(), m.calls.terminated.end(), pid) > 0;
}

bool RespawnTerminated(const SimMachine& m) {
  return std::any_of(m.calls.terminated.begin(), m.calls.terminated.end(),
                     [](uint32_t pid) { return pid > kChild && pid < kChild + 100; });
}

void SetUpInstallation(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "");
  sim::AddProgramData(m);
  sim::AddSelf(m);
  sim::AddShell(m);
  for (uint32_t pid : {610u, 611u}) m.AddProcess(pid, kBin + L"worker.exe", L"worker.exe");
  m.AddProcess(kEditor, kBin + L"editor.exe", L"editor.exe");
  m.AddWindow(kEditor).closesAfterMs = 2000;
  sim::AddCoreAndAgent(m, L"\"" + kBin + L"coresvc.exe\"");
  m.AddProcess(kExplorer, L"C:\\Windows\\explorer.exe", L"explorer.exe").modules = {
      kBin + L"shellext.dll"};
  m.AddProcess(kGuard, L"C:\\Tools\\guard.exe", L"guard.exe");
  m.AddProcess(kChild, kBin + L"child.exe", L"child.exe").parentPid = kGuard;
  m.onSleep = [next = kChild + 1](SimMachine& machine, uint32_t) mutable {
    for (uint32_t child = kChild; child < next; ++child)
      if (machine.IsAlive(child)) return;
    machine.AddProcess(next, kBin + L"child.exe", L"child.exe").parentPid = kGuard;
    ++next;
  };
}

// What each step leaves behind, so that a row says which steps ran.
struct Steps {
  bool servicesAsked;  // the dependent service was asked to stop
  bool servicesHeld;   // both services stopped and disabled
  bool windowsAsked;   // the editor was asked to close
  bool firstPass;      // the workers were terminated
  bool keptDown;       // a child the guard started again was terminated
  bool holders;        // the holder was terminated
};

TEST(StopInterruptTable, TheRunEndsAtTheStepBoundaryAfterTheEventWithItsReportAndStatusFour) {
  struct Row {
    const char* what;
    std::function<bool(const SimMachine&)> when;
    Steps ran;
    int32_t status;
  };
  const Row rows[] = {
      {"as the stop begins",
       [](const SimMachine&) { return true; },
       {false, false, false, false, false, false},
       4},
      {"while the services stop",
       [](const SimMachine& m) { return !m.scm.stopOrder.empty(); },
       {true, false, false, false, false, false},
       4},
      {"while the programs are asked to close",
       [](const SimMachine& m) { return !m.windows.posted.empty(); },
       {true, true, true, false, false, false},
       4},
      {"once the first pass has terminated",
       [](const SimMachine& m) { return Terminated(m, 610); },
       {true, true, true, true, false, false},
       4},
      {"while the install dir is kept down",
       RespawnTerminated,
       {true, true, true, true, true, false},
       4},
      // No event: the guard keeps the install dir from staying down until the deadline.
      {"never", nullptr, {true, true, true, true, true, true}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    m.controlArrivesWhen = row.when;
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--hold", L"--kill-holders",
                           L"--timeout", L"10"}),
              row.status);
    const Lines lines = run.ConsoleLines();
    SCOPED_TRACE(Dump(lines));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kInterrupted), row.status == 4 ? 1 : 0);
    // An interrupted run opens nothing for replacement: its proof is not a pass.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"Proof: not run: the run was interrupted."),
              row.status == 4 ? 1 : 0);
    EXPECT_EQ(m.scm.Find(L"OrvAgent")->stopRequests, row.ran.servicesAsked ? 1 : 0);
    for (const wchar_t* name : {L"OrvCore", L"OrvAgent"})
      EXPECT_EQ(m.scm.Find(name)->startType,
                row.ran.servicesHeld ? win::kServiceDisabled : win::kServiceAutoStart);
    EXPECT_EQ(m.windows.posted.empty(), !row.ran.windowsAsked);
    EXPECT_EQ(Terminated(m, 610) && Terminated(m, 611), row.ran.firstPass);
    EXPECT_EQ(RespawnTerminated(m), row.ran.keptDown);
    EXPECT_EQ(Terminated(m, kExplorer), row.ran.holders);
    // Whatever was stopped, --restore can bring back: the journal was written before the first
    // service was asked, whole.
    const std::wstring journal = JournalPath(kInstallDir);
    EXPECT_EQ(m.FileExists(journal), row.ran.servicesAsked);
    if (row.ran.servicesAsked) {
      Journal read;
      std::wstring problem;
      ASSERT_EQ(ReadJournal(journal, kInstallDir, &read, &problem), JournalRead::kRead)
          << std::string(problem.begin(), problem.end());
      EXPECT_EQ(read.entries.size(), 2u);
    }
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.consoleWatchEnds, 1);
  }
}

// A script reads the event from the document, and the status that says the work is not done.
TEST(StopInterruptTest, TheDocumentNamesTheEventAndTheStatusIsFour) {
  struct Row {
    const char* what;
    uint32_t event;
    const char* word;
  };
  const Row rows[] = {
      {"Ctrl-C", win::kCtrlCEvent, "ctrlC"},
      {"Ctrl-Break", win::kCtrlBreakEvent, "ctrlBreak"},
      {"the console closed", win::kCtrlCloseEvent, "consoleClosed"},
  };
  for (const Row& row : rows) {
    for (bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (dryRun ? ", dry run" : ""));
      SimRun run(sim::Start::kInInstallDir);
      SimMachine& m = run.machine;
      SetUpInstallation(m);
      m.controlEvent = row.event;
      m.controlArrivesWhen = [](const SimMachine&) { return true; };
      std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop", L"--json"};
      if (dryRun) args.push_back(L"--dry-run");
      EXPECT_EQ(run.RunVexa(args), 4);
      const std::wstring text = m.ConsoleText();
      const nlohmann::json doc =
          nlohmann::json::parse(std::string(text.begin(), text.end()), nullptr, false);
      ASSERT_TRUE(doc.is_object());
      EXPECT_EQ(doc["interrupted"], row.word);
      EXPECT_EQ(doc["exitStatus"], 4);
      if (dryRun) EXPECT_TRUE(doc["foreseenExitStatus"].is_number());
    }
  }
}

// The services --restore had not come to stay as they are, and in the journal for the next one.
TEST(StopInterruptTest, ARestoreInterruptedBetweenTwoServicesLeavesTheRestInTheJournal) {
  SimRun run(sim::Start::kInInstallDir);
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  m.onSleep = nullptr;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--hold", L"--kill-holders"}), 0);
  ASSERT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceDisabled);
  // The event comes once the first service of the journal was started.
  m.controlArrivesWhen = [](const SimMachine& machine) { return !machine.scm.startOrder.empty(); };
  run.StartCase(false);
  m.SetEnv(L"ProgramData", L"C:\\ProgramData");
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--restore"}), 4);
  const Lines lines = run.ConsoleLines();
  SCOPED_TRACE(Dump(lines));
  EXPECT_EQ(m.scm.startOrder, std::vector<std::wstring>{L"start OrvCore"});
  EXPECT_EQ(m.scm.Find(L"OrvAgent")->startType, win::kServiceDisabled);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      L"Service OrvAgent (OrvAgent Service)...NOT STARTED (the run was "
                      L"interrupted)."),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), kInterrupted), lines.end());
  Journal left;
  std::wstring problem;
  ASSERT_EQ(ReadJournal(JournalPath(kInstallDir), kInstallDir, &left, &problem),
            JournalRead::kRead);
  ASSERT_EQ(left.entries.size(), 1u);
  EXPECT_EQ(left.entries.front().name, L"OrvAgent");
}

}  // namespace
}  // namespace vexa
