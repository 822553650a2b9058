// The progress line on the simulated machine's console: what reaches the screen, how often, how
// wide, and that other console output and the end of the line leave the screen clean.
#include "log/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_stream.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using Lines = std::vector<std::wstring>;

class ProgressLineTest : public ::testing::Test {
 protected:
  ProgressLineTest() { machine.stderrConsole = true; }

  sim::SimMachine machine;
  sim::SimRun run{machine};
};

// The longest stretch of one write that the screen shows on one line.
std::size_t WidestRun(const std::wstring& text) {
  std::size_t widest = 0;
  std::size_t run = 0;
  for (const wchar_t c : text) {
    run = (c == L'\r' || c == L'\n') ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  return widest;
}

TEST_F(ProgressLineTest, TheLineStaysWithinTheConsoleWidth) {
  struct Case {
    const char* what;
    uint32_t width;     // what the console answers; 0: the call fails
    std::size_t shown;  // the columns of the line on the screen
  };
  const Case cases[] = {
      {"a narrow console", 20, 19},
      {"a console whose width cannot be read", 0, kProgressFallbackWidth - 1},
      {"a wide console", 300, 200},
  };
  const std::wstring text(200, L'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.consoleWidth = c.width;
    machine.errorWrites.clear();
    machine.ClearConsole();
    {
      ProgressLine line(true);
      line.Show(text);
      EXPECT_EQ(machine.ConsoleScreenLines(), Lines{std::wstring(c.shown, L'x')});
    }
    // Neither the line nor its clearing ever reaches the last column, where the console wraps.
    for (const std::wstring& write : machine.errorWrites) EXPECT_LE(WidestRun(write), c.shown);
    EXPECT_EQ(machine.ConsoleScreenLines(), Lines{});
  }
}

TEST_F(ProgressLineTest, RewritesComeAFewTimesASecondAtMost) {
  ProgressLine line(true);
  line.Show(L"Waiting (0 of 9 s)...");
  line.Show(L"Waiting (1 of 9 s)...");
  EXPECT_EQ(machine.errorWrites.size(), 1u);
  machine.Sleep(kProgressRewriteMilliseconds);
  line.Show(L"Waiting (1 of 9 s)...");
  line.Show(L"Waiting (1 of 9 s)...");
  EXPECT_EQ(machine.errorWrites.size(), 2u);
  // A shorter text blanks what the longer one left.
  machine.Sleep(kProgressRewriteMilliseconds);
  line.Show(L"Done");
  EXPECT_EQ(machine.ConsoleScreenLines(), Lines{L"Done"});
}

// A log message during a wait starts on a clean line, and the wait's next Show draws the line
// below it at once.
TEST_F(ProgressLineTest, ConsoleOutputBlanksTheLineFirst) {
  ProgressLine line(true);
  line.Show(L"Waiting for 2 services to stop (1 of 15 s)...");
  LogAlways() << L"Service OrvCore asked to stop." << EndLine;
  ConsoleLine(L"A line of the report.");
  line.Show(L"Waiting for 1 service to stop (1 of 15 s)...");
  EXPECT_EQ(machine.ConsoleScreenLines(),
            (Lines{L"Service OrvCore asked to stop.", L"A line of the report.",
                   L"Waiting for 1 service to stop (1 of 15 s)..."}));
  line.Clear();
  EXPECT_EQ(machine.ConsoleScreenLines(),
            (Lines{L"Service OrvCore asked to stop.", L"A line of the report."}));
}

TEST_F(ProgressLineTest, NothingIsWrittenWhereTheLineIsNotWanted) {
  struct Case {
    const char* what;
    bool console;
    bool wanted;
    bool failWrites;
    std::size_t writes;
  };
  const Case cases[] = {
      {"standard error redirected", false, true, false, 0},
      {"a console, the line not wanted", true, false, false, 0},
      // The first write fails: the line gives up, its clearing included.
      {"a console that cannot be written to", true, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.stderrConsole = c.console;
    machine.failErrorConsoleWrite = c.failWrites;
    machine.errorWrites.clear();
    machine.ClearConsole();
    {
      ProgressLine line(c.wanted);
      line.Show(L"Waiting for 1 program to close (0 of 5 s)...");
      machine.Sleep(kProgressRewriteMilliseconds);
      line.Show(L"Waiting for 1 program to close (1 of 5 s)...");
      LogAlways() << L"A message." << EndLine;
    }
    EXPECT_EQ(machine.errorWrites.size(), c.writes);
    EXPECT_EQ(machine.ConsoleText(), L"A message.\n");
  }
}

}  // namespace
}  // namespace vexa
