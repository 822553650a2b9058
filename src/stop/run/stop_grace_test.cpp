// --stop --grace on the simulated machine: programs with windows are asked to close before
// anything is terminated, all of them at once, and waited for no longer than the grace period and
// the deadline allow; what the rules keep is never asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "report/json_text.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/run/stop.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::HasLine;
using sim::HasSummaryLine;
using sim::kBin;
using sim::kInstallDir;
using sim::kSelf;
using sim::kShell;  // vexa's parent, with a console window of its own
using sim::Lines;
using sim::SimMachine;
using sim::SimRun;
using sim::SimWindow;

constexpr uint32_t kFixwatch = 650;  // excluded, with a window
constexpr uint32_t kWorker = 610;    // no windows
constexpr uint32_t kEditor = 620;    // the desktop program the rows vary
constexpr uint32_t kExplorer = 960;  // outside, holds a DLL of the install dir, has a window
constexpr uint32_t kClosedExitCode = 7;
constexpr uint32_t kKilledExitCode = 1;

// An installation with vexa, its parent, an excluded program and a worker, each but the worker
// with a window that would close at once if it were asked, and an editor without windows yet.
void SetUpInstallation(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "fixwatch.exe\r\n");
  sim::AddSelf(m);
  sim::AddShell(m, L"cmd.exe /c C:\\Orvane\\Core\\bin\\vexa.exe --stop");
  m.AddProcess(kFixwatch, kBin + L"fixwatch.exe", L"fixwatch.exe");
  m.AddProcess(kWorker, kBin + L"worker.exe", L"worker.exe");
  m.AddProcess(kEditor, kBin + L"editor.exe", L"editor.exe");
  m.AddProcess(kExplorer, L"C:\\Windows\\explorer.exe", L"explorer.exe");
  for (uint32_t pid : {kSelf, kShell, kFixwatch, kExplorer}) m.AddWindow(pid).exitCode = 9;
}

std::wstring EditorLine(const wchar_t* verdict) {
  return L"Process: (620) C:\\Orvane\\Core\\bin\\editor.exe..." + std::wstring(verdict) + L".";
}

// How the editor's windows answer, per row.
struct WindowSpec {
  bool visible = true;
  std::optional<uint32_t> closesAfterMs = 0u;
  uint32_t postError = 0;
};

TEST(StopGraceTable, EachProgramClosesOrIsKilledAsItsWindowsAndTheGraceSay) {
  struct Case {
    const char* what;
    std::vector<WindowSpec> windows;
    std::vector<std::wstring> extra;
    const wchar_t* verdict;
    uint32_t exitCode;
    uint64_t waitedMs;  // how long the run waited for the editor before terminating anything
    bool asked;         // WM_CLOSE reached its windows
    int enumerations;   // EnumWindows calls
    bool windowLibrary = false;  // the editor has loaded it, whether it has windows or not
    /// The stop's exit status: one that ends at its deadline has no time left to prove the install
    /// dir's files replaceable.
    int32_t status = 0;
  };
  const std::optional<uint32_t> never;
  const Case cases[] = {
      {"closes at once", {{}}, {}, L"CLOSED", kClosedExitCode, 0, true, 1},
      {"takes two seconds within a grace of five",
       {{true, 2000u}},
       {L"--grace", L"5"},
       L"CLOSED",
       kClosedExitCode,
       2000,
       true,
       1},
      {"takes two seconds with a grace of one",
       {{true, 2000u}},
       {L"--grace", L"1"},
       L"KILLED (did not close within the grace period)",
       kKilledExitCode,
       1000,
       true,
       1},
      {"ignores the request for the default grace",
       {{true, never}},
       {},
       L"KILLED (did not close within the grace period)",
       kKilledExitCode,
       5000,
       true,
       1},
      {"a grace of 0 asks nothing",
       {{}},
       {L"--grace", L"0"},
       L"KILLED",
       kKilledExitCode,
       0,
       false,
       0},
      {"the grace ends at the deadline",
       {{true, never}},
       {L"--grace", L"600", L"--timeout", L"3"},
       L"KILLED (did not close within the grace period)",
       kKilledExitCode,
       3000,
       true,
       1,
       false,
       3},
      {"the second of two windows closes it",
       {{true, never}, {false, 300u}},
       {},
       L"CLOSED",
       kClosedExitCode,
       300,
       true,
       1},
      {"only hidden windows: not asked, not waited for",
       {{false, 0u}},
       {},
       L"KILLED",
       kKilledExitCode,
       0,
       false,
       1},
      // Without the window library there can be no window: the list is not even read.
      {"no window library, no windows", {}, {}, L"KILLED", kKilledExitCode, 0, false, 0},
      {"the window library but no window yet",
       {},
       {},
       L"KILLED",
       kKilledExitCode,
       0,
       false,
       1,
       true},
      {"the request cannot be posted",
       {{true, 0u, win::kErrorAccessDenied}},
       {},
       L"KILLED",
       kKilledExitCode,
       0,
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    m.FindProcess(kEditor)->windowLibrary = c.windowLibrary;
    std::vector<uint64_t> editorWindows;
    for (const WindowSpec& wanted : c.windows) {
      SimWindow& window = m.AddWindow(kEditor, wanted.visible);
      window.closesAfterMs = wanted.closesAfterMs;
      window.postError = wanted.postError;
      window.exitCode = kClosedExitCode;
      editorWindows.push_back(window.handle);
    }
    // The first termination marks the end of the wait: the check that comes right before it.
    uint64_t terminatedAt = 0;
    m.FindProcess(kWorker)->onWait = [&](sim::SimProcess&, uint32_t milliseconds) {
      if (milliseconds == 0 && terminatedAt == 0) terminatedAt = m.tickCount;
    };
    const uint64_t start = m.tickCount;
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());

    EXPECT_EQ(row.RunVexa(args), c.status);
    const Lines lines = row.ConsoleLines();
    SCOPED_TRACE(Dump(lines));
    EXPECT_TRUE(HasLine(lines, EditorLine(c.verdict)));
    EXPECT_TRUE(HasLine(lines, L"Process: (610) C:\\Orvane\\Core\\bin\\worker.exe...KILLED."));
    const bool closed = std::wstring(c.verdict) == L"CLOSED";
    EXPECT_TRUE(
        HasSummaryLine(lines, std::wstring(L"   Processes closed: ") + (closed ? L"1" : L"0")));
    EXPECT_TRUE(HasLine(lines, std::wstring(L"   Processes killed: ") + (closed ? L"1" : L"2")));
    EXPECT_FALSE(m.IsAlive(kEditor));
    EXPECT_EQ(m.FindProcess(kEditor)->exitCode, c.exitCode);
    EXPECT_EQ(std::count(m.calls.terminated.begin(), m.calls.terminated.end(), kEditor),
              closed ? 0 : 1);
    EXPECT_GE(terminatedAt - start, c.waitedMs);
    EXPECT_LT(terminatedAt - start, c.waitedMs + kClosePollMilliseconds);
    EXPECT_EQ(m.windows.enumerations, c.enumerations);
    // The window list is got ready for exactly the runs that may read it.
    EXPECT_EQ(m.windows.preparations, c.enumerations);
    // Only the editor's windows were ever asked; each of them, hidden ones too, once it was.
    std::vector<uint64_t> expectedPosts;
    if (c.asked) {
      for (std::size_t i = 0; i < c.windows.size(); ++i)
        if (c.windows[i].postError == 0) expectedPosts.push_back(editorWindows[i]);
    }
    EXPECT_EQ(m.windows.posted, expectedPosts);
    for (uint32_t pid : {kSelf, kShell, kFixwatch, kExplorer}) EXPECT_TRUE(m.IsAlive(pid)) << pid;
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

TEST(StopGraceRun, AllProgramsAreAskedTogetherAndWaitedForTogether) {
  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  const std::vector<uint32_t> slow = {630, 631, 632};
  for (uint32_t pid : slow) {
    m.AddProcess(pid, kBin + L"console.exe", L"console.exe");
    SimWindow& window = m.AddWindow(pid);
    window.closesAfterMs = 2000u;
    window.exitCode = kClosedExitCode;
  }
  std::size_t postedBeforeFirstSleep = 0;
  m.onSleep = [&](SimMachine& machine, uint32_t) {
    if (machine.sleeps.size() == 1) postedBeforeFirstSleep = machine.windows.posted.size();
  };
  const uint64_t start = m.tickCount;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop"}), 0);
  const Lines lines = run.ConsoleLines();
  SCOPED_TRACE(Dump(lines));
  EXPECT_EQ(postedBeforeFirstSleep, slow.size());
  for (uint32_t pid : slow) {
    EXPECT_TRUE(HasLine(lines, L"Process: (" + std::to_wstring(pid) +
                                   L") C:\\Orvane\\Core\\bin\\console.exe...CLOSED."));
    EXPECT_EQ(m.FindProcess(pid)->exitCode, kClosedExitCode);
  }
  EXPECT_TRUE(HasLine(lines, L"   Processes closed: 3"));
  // Two seconds for all three, then one rescan (nothing outside started them): not six seconds one
  // by one.
  EXPECT_LT(m.tickCount - start, 2000u + 2 * kRescanMilliseconds);
  EXPECT_EQ(m.OpenHandleCount(), 0);
}

TEST(StopGraceRun, WhatTheRulesKeepIsNeverAskedAndHoldersOnlyWithKillHolders) {
  struct Case {
    const char* what;
    std::vector<std::wstring> extra;
    std::wstring holderLine;
    bool holderAsked;
    int32_t status;
    bool holderCloses = true;
  };
  const std::wstring head =
      L"Holder: (960) C:\\Windows\\explorer.exe holds C:\\Orvane\\Core\\bin\\shellext.dll...";
  const Case cases[] = {
      {"holders left running", {}, head + L"LEFT RUNNING.", false, 3},
      {"holders asked with --kill-holders", {L"--kill-holders"}, head + L"CLOSED.", true, 0},
      {"a holder that does not close when asked",
       {L"--kill-holders"},
       head + L"KILLED (did not close within the grace period).",
       true,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    m.FindProcess(kExplorer)->modules = {kBin + L"shellext.dll"};
    // A program of the install dir that also runs a service from outside it is kept too.
    m.AddProcess(930, kBin + L"host.exe", L"host.exe");
    m.AddWindow(930);
    m.scm.Add(L"Foreign", L"C:\\Other\\foreign.exe", 930);
    if (!c.holderCloses) {
      for (SimWindow& window : m.windows.list)
        if (window.processId == kExplorer) window.closesAfterMs.reset();
    }
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());

    EXPECT_EQ(row.RunVexa(args), c.status);
    const Lines lines = row.ConsoleLines();
    SCOPED_TRACE(Dump(lines));
    EXPECT_TRUE(HasLine(lines, c.holderLine));
    EXPECT_TRUE(HasSummaryLine(lines, std::wstring(L"     Holders closed: ") +
                                          (c.holderAsked && c.holderCloses ? L"1" : L"0")));
    std::vector<uint32_t> askedPids;
    for (uint64_t handle : m.windows.posted)
      for (const SimWindow& window : m.windows.list)
        if (window.handle == handle) askedPids.push_back(window.processId);
    EXPECT_EQ(askedPids,
              c.holderAsked ? std::vector<uint32_t>{kExplorer} : std::vector<uint32_t>{});
    for (uint32_t pid : {kSelf, kShell, kFixwatch, 930u}) EXPECT_TRUE(m.IsAlive(pid)) << pid;
    EXPECT_EQ(m.IsAlive(kExplorer), !c.holderAsked);
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

TEST(StopGraceRun, AFailingWindowListAsksNobodyAndTerminatesAtOnce) {
  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  m.AddWindow(kEditor).exitCode = kClosedExitCode;
  m.windows.enumerateError = win::kErrorAccessDenied;
  const uint64_t start = m.tickCount;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop"}), 0);
  EXPECT_TRUE(HasLine(run.ConsoleLines(), EditorLine(L"KILLED")));
  EXPECT_EQ(m.FindProcess(kEditor)->exitCode, kKilledExitCode);
  EXPECT_TRUE(m.windows.posted.empty());
  EXPECT_LT(m.tickCount - start, 1000u);
  EXPECT_EQ(m.OpenHandleCount(), 0);
}

// A program that ends between the end of the grace period and its termination closed itself.
TEST(StopGraceRun, AProgramEndingAsTheGraceRunsOutIsReportedClosed) {
  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  SimWindow& window = m.AddWindow(kEditor);
  window.closesAfterMs = std::nullopt;
  const uint64_t start = m.tickCount;
  m.FindProcess(kEditor)->onWait = [&m, start](sim::SimProcess& self, uint32_t milliseconds) {
    // The check before its termination comes once the grace has passed: by then it has ended of
    // its own accord.
    if (milliseconds == 0 && m.tickCount >= start + 1000 && self.alive) {
      self.alive = false;
      self.exitCode = kClosedExitCode;
    }
  };
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--grace", L"1"}), 0);
  EXPECT_TRUE(HasLine(run.ConsoleLines(), EditorLine(L"CLOSED"))) << Dump(run.ConsoleLines());
  EXPECT_EQ(m.FindProcess(kEditor)->exitCode, kClosedExitCode);
  EXPECT_EQ(m.OpenHandleCount(), 0);
}

// What the grace decided reaches the scripts too: a dry run names whom it would ask, and the JSON
// document tells a program that closed when asked from one that was terminated.
TEST(StopGraceReport, TheDryRunNamesWhomItWouldAskAndTheDocumentCarriesClosed) {
  {
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    row.machine.AddWindow(kEditor).closesAfterMs = 0u;
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--dry-run"}), 0);
    const Lines lines = row.ConsoleLines();
    EXPECT_TRUE(HasLine(lines,
                        L"Process: (620) C:\\Orvane\\Core\\bin\\editor.exe...WOULD BE KILLED "
                        L"(would be asked to close first)."))
        << Dump(lines);
    EXPECT_TRUE(
        HasLine(lines, L"Process: (610) C:\\Orvane\\Core\\bin\\worker.exe...WOULD BE KILLED."))
        << Dump(lines);
    EXPECT_TRUE(row.machine.IsAlive(kEditor));
    EXPECT_TRUE(row.machine.windows.posted.empty());
  }
  {
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    row.machine.AddWindow(kEditor).closesAfterMs = 0u;
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--json"}), 0);
    const std::wstring text = row.machine.ConsoleText();
    const nlohmann::json doc =
        nlohmann::json::parse(Utf8FromWide(text), nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(doc.is_discarded()) << Utf8FromWide(text);
    bool found = false;
    for (const auto& process : doc["processes"]) {
      if (process["processId"] != kEditor) continue;
      found = true;
      EXPECT_EQ(process["result"], "closed");
      EXPECT_EQ(process["askedToClose"], true);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(doc["summary"]["processesClosed"], 1);
  }
  {
    // One asked that does not close: the document says why it was terminated, as the text does.
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    row.machine.AddWindow(kEditor).closesAfterMs.reset();
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--grace", L"1", L"--json"}), 0);
    const nlohmann::json doc = nlohmann::json::parse(Utf8FromWide(row.machine.ConsoleText()),
                                                     nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(doc.is_discarded());
    for (const auto& process : doc["processes"]) {
      if (process["processId"] == kEditor) {
        EXPECT_EQ(process["result"], "killed");
        EXPECT_EQ(process["why"], "did not close within the grace period");
      } else if (process["processId"] == kWorker) {
        EXPECT_EQ(process["why"], nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace vexa
