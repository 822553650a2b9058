// The progress line of --stop on the simulated machine: each wait shows one on a console and
// clears it before the report; a redirected standard error, the log file, a JSON document and a
// dry run never see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/progress_line.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/run/stop.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::kBin;
using sim::kCoreHost;
using sim::kInstallDir;
using sim::kSelf;
using sim::Lines;
using sim::Narrow;
using sim::SimMachine;
using sim::SimRun;

constexpr uint32_t kEditor = 620;    // a program with a window
constexpr uint32_t kWatchdog = 950;  // outside the install dir, starts children in it

enum class Wait { kServices, kGrace, kRescan };

// The installation each wait needs, and the arguments that make the run wait there.
std::vector<std::wstring> SetUpWait(SimMachine& m, Wait wait) {
  m.WriteFileBytes(sim::kExcludePath, "");
  sim::AddSelf(m);
  switch (wait) {
    case Wait::kServices:
      // A service that never stops is waited for until the services' time is up, then forced.
      m.AddProcess(kCoreHost, kBin + L"coresvc.exe", L"coresvc.exe");
      m.scm.Add(L"OrvCore", kBin + L"coresvc.exe", kCoreHost).neverStops = true;
      return {L"--timeout", L"4", L"--grace", L"0"};
    case Wait::kGrace:
      m.AddProcess(kEditor, kBin + L"editor.exe", L"editor.exe");
      m.AddWindow(kEditor).closesAfterMs = 2500;
      return {L"--grace", L"5"};
    case Wait::kRescan:
      m.AddProcess(kWatchdog, L"C:\\Tools\\watchdog.exe", L"watchdog.exe");
      m.AddProcess(kWatchdog + 1, kBin + L"child.exe", L"child.exe").parentPid = kWatchdog;
      // Starts a new child whenever the last one is gone and the clock moves.
      m.onSleep = [next = kWatchdog + 2](SimMachine& machine, uint32_t) mutable {
        for (uint32_t child = kWatchdog + 1; child < next; ++child)
          if (machine.IsAlive(child)) return;
        machine.AddProcess(next, kBin + L"child.exe", L"child.exe").parentPid = kWatchdog;
        ++next;
      };
      return {L"--timeout", L"3", L"--grace", L"0"};
  }
  return {};
}

struct Seen {
  int32_t status = 0;
  Lines console;  // standard output's lines as written
  Lines screen;   // the console's screen at the end
  std::vector<std::wstring> errorWrites;
  Lines logFile;
  uint64_t elapsed = 0;
};

Seen RunWait(Wait wait, bool console, bool json, bool log, bool dryRun) {
  SimRun row{sim::Start::kInInstallDir};
  SimMachine& m = row.machine;
  std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
  const std::vector<std::wstring> extra = SetUpWait(m, wait);
  args.insert(args.end(), extra.begin(), extra.end());
  if (json) args.push_back(L"--json");
  if (dryRun) args.push_back(L"--dry-run");
  m.stderrConsole = console;
  if (log) row.LogOn();
  const uint64_t start = m.tickCount;
  Seen seen;
  seen.status = row.RunVexa(args);
  seen.elapsed = m.tickCount - start;
  seen.console = row.ConsoleLines();
  seen.screen = m.ConsoleScreenLines();
  seen.errorWrites = m.errorWrites;
  if (log) seen.logFile = row.LogFileLines();
  return seen;
}

// As a screen shows lines: without the blanks at their ends.
Lines Trimmed(Lines lines) {
  for (std::wstring& line : lines) line.erase(line.find_last_not_of(L' ') + 1);
  return lines;
}

bool Mentions(const std::vector<std::wstring>& texts, const std::wstring& part) {
  return std::any_of(texts.begin(), texts.end(), [&part](const std::wstring& text) {
    return text.find(part) != std::wstring::npos;
  });
}

TEST(StopProgressTable, OnlyAConsoleSeesTheLineAndItIsGoneBeforeTheReport) {
  struct WaitCase {
    const char* what;
    Wait wait;
    const wchar_t* first;  // the line as the wait first shows it
    const wchar_t* later;  // a part of a later rewrite
  };
  const WaitCase waits[] = {
      {"the services' wait", Wait::kServices, L"Waiting for service OrvCore to stop (0 of 2 s)...",
       L"(1 of 2 s)"},
      {"the grace period", Wait::kGrace, L"Waiting for 1 program to close (0 of 5 s)...",
       L"(2 of 5 s)"},
      {"the rescan for processes that come back", Wait::kRescan,
       L"Waiting for the processes of the install dir to stay down (0 of 3 s)...", L"(2 of 3 s)"},
  };
  struct Mode {
    const char* what;
    bool console;
    bool json;
    bool log;
    bool dryRun;
  };
  const Mode modes[] = {
      {"a console", true, false, false, false},
      {"a console, the log on", true, false, true, false},
      {"a console, --json", true, true, false, false},
      {"a console, --json, the log on", true, true, true, false},
      {"a console, --dry-run", true, false, false, true},
      {"redirected", false, false, false, false},
      {"redirected, the log on", false, false, true, false},
      {"redirected, --json", false, true, false, false},
  };
  for (const WaitCase& w : waits) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(w.what) + ", " + mode.what);
      const Seen seen = RunWait(w.wait, mode.console, mode.json, mode.log, mode.dryRun);
      SCOPED_TRACE(Dump(seen.screen));
      const bool shows = mode.console && !mode.json && !mode.dryRun;
      if (!shows) {
        // Not a single call: an installer that captures standard error sees nothing of it.
        EXPECT_EQ(seen.errorWrites.size(), 0u) << Dump(seen.errorWrites);
      } else {
        EXPECT_TRUE(Mentions(seen.errorWrites, std::wstring(L"\r") + w.first))
            << Dump(seen.errorWrites);
        EXPECT_TRUE(Mentions(seen.errorWrites, w.later)) << Dump(seen.errorWrites);
        // Each draw comes a rewrite interval after the last, or at once on a blanked line.
        const auto clears =
            std::count_if(seen.errorWrites.begin(), seen.errorWrites.end(),
                          [](const std::wstring& text) { return text.back() == L'\r'; });
        const auto draws = static_cast<long>(seen.errorWrites.size()) - clears;
        EXPECT_LE(draws, static_cast<long>(seen.elapsed / kProgressRewriteMilliseconds) + 1 +
                             static_cast<long>(clears));
      }
      EXPECT_FALSE(Mentions(seen.logFile, L"Waiting for")) << Dump(seen.logFile);
      // The screen reads as the same run's output does when standard error is redirected.
      const Seen plain = RunWait(w.wait, false, mode.json, mode.log, mode.dryRun);
      EXPECT_EQ(seen.status, plain.status);
      EXPECT_EQ(seen.screen, Trimmed(plain.console)) << Dump(plain.console);
      if (!shows) {
        EXPECT_EQ(seen.console, plain.console);
      }
    }
  }
}

}  // namespace
}  // namespace vexa
