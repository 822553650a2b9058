// Paths and command lines read from other processes cannot add lines of their own to the console
// or the log, in any run mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::kInstallDir;
using sim::SimRun;
using Lines = std::vector<std::wstring>;

// A process of the install dir whose path and command line try to forge a summary, an exit line
// and a terminal escape sequence.
const std::wstring kForgedPath =
    L"C:\\Orvane\\Core\\bin\\w.exe\r\n\r\nA total of 0 processes are running from C:\\Orvane"
    L"\\Core.\r\n\x1b[2J\u202Eexe.txt";
const std::wstring kForgedCommandLine =
    L"w.exe\r\n4242 2021-06-23 19:40:33 : Exiting with: 0\n\x1b]0;owned\x07\x85\u2028";
const std::wstring kShownPath =
    L"C:\\Orvane\\Core\\bin\\w.exe????A total of 0 processes are running from C:\\Orvane"
    L"\\Core.???[2J?exe.txt";
const std::wstring kShownCommandLine =
    L"w.exe??4242 2021-06-23 19:40:33 : Exiting with: 0??]0;owned???";

bool HasLine(const Lines& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// No line may start like one the tool writes itself but the real ones.
int CountStartingWith(const Lines& lines, const std::wstring& start) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::wstring& l) {
    return l.compare(0, start.size(), start) == 0;
  }));
}

TEST(ForgedLines, TextFromOtherProcessesIsWrittenAsQuestionMarksInEveryMode) {
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    Lines consoleLines;  // lines that must be on the console, whole
  };
  const std::wstring head = L"Process: (612) " + kShownPath;
  const Case cases[] = {
      {"list mode", {L"-d", kInstallDir, L"-l"}, {head, L"612 - " + kShownCommandLine}},
      {"kill by name", {L"-d", kInstallDir, L"-f", L"w.exe"}, {head + L"...KILLED."}},
      {"AutoKill", {L"-d", kInstallDir, L"-ak"}, {head + L"...KILLED."}},
      {"kill by process ID", {L"-d", kInstallDir, L"-P", L"612"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    run.machine.AddProcess(612, kForgedPath, kForgedCommandLine);
    run.WriteEmptyExcludeFile();
    run.machine.SetEnv(L"VEXA_DEBUG", L"1");

    run.RunVexa(c.args);

    const std::wstring console = run.machine.ConsoleText();
    const Lines consoleLines = run.ConsoleLines();
    const Lines logLines = run.LogFileLinesAfterSeparator();
    for (const std::wstring& line : c.consoleLines) {
      EXPECT_TRUE(HasLine(consoleLines, line)) << std::string(line.begin(), line.end());
      EXPECT_TRUE(HasLine(logLines, line)) << std::string(line.begin(), line.end());
    }
    for (wchar_t bad : {L'\r', L'\x1b', L'\x07', L'\x85', L'\u2028', L'\u202E'})
      EXPECT_EQ(console.find(bad), std::wstring::npos) << static_cast<int>(bad);
    const std::string file = run.machine.ReadFileBytes(sim::kLogPath);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find('\x07'), std::string::npos);
    EXPECT_EQ(CountStartingWith(consoleLines, L"A total of"), c.args.back() == L"-l" ? 1 : 0);
    EXPECT_EQ(CountStartingWith(logLines, L"A total of"), c.args.back() == L"-l" ? 1 : 0);
    // The log's one exit line is the tool's own, and every line keeps its prefix.
    EXPECT_EQ(CountStartingWith(logLines, L"Exiting with:"), 1);
    EXPECT_EQ(CountStartingWith(logLines, L"<no prefix>"), 0);
    if (c.args[2] == L"-P") {
      // -P shows the image path in device form.
      std::wstring device = kShownPath;
      device.replace(0, 2, L"\\Device\\HarddiskVolume3");
      EXPECT_TRUE(HasLine(logLines, L"TerminateProcess (612) SUCCEEDED - " + device))
          << std::string(console.begin(), console.end());
    }
  }
}

}  // namespace
}  // namespace vexa
