// Paths and command lines read from other processes cannot add lines of their own to the console
// or the log, in any run mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/sim_kit.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::HasLine;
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

// The reports of a stop, its dry run and the way back write the paths of processes, holders,
// their modules and respawners, and the names the service manager holds: each the same way.
TEST(ForgedLines, TheReportsOfAStopAndARestoreShowTheSameQuestionMarks) {
  const std::wstring forgedName =
      L"Core\r\nA total of 0 processes are running from C:\\Orvane\\Core.\r\n\x1b[2J\u202E";
  const std::wstring shownName =
      L"Core??A total of 0 processes are running from C:\\Orvane\\Core.???[2J?";
  const std::wstring forgedOutside = L"C:\\Tools\\h.exe\r\nA total of 0 processes\x85\u2029";
  const std::wstring shownOutside = L"C:\\Tools\\h.exe??A total of 0 processes??";
  const std::wstring forgedModule = L"C:\\Orvane\\Core\\bin\\sh\u202Elld.dll";
  const std::wstring shownModule = L"C:\\Orvane\\Core\\bin\\sh?lld.dll";
  const std::wstring process = L"Process: (612) " + kShownPath;
  const std::wstring service = L"Service OrvCore (" + shownName + L")";
  const std::wstring holder = L"Holder: (920) " + shownOutside + L" holds " + shownModule;
  struct Case {
    const char* what;
    std::vector<std::wstring> options;
    Lines consoleLines;
  };
  const Case cases[] = {
      {"a stop",
       {L"--stop"},
       {process + L"...KILLED.", service + L"...STOPPED.", holder + L"...LEFT RUNNING.",
        L"Process: (614) C:\\Orvane\\Core\\bin\\child.exe...KILLED (respawned from (950) " +
            shownOutside + L").",
        L"Respawner outside the install dir: (950) " + shownOutside}},
      {"a dry run",
       {L"--stop", L"--dry-run"},
       {process + L"...WOULD BE KILLED.", service + L"...WOULD STOP.",
        holder + L"...LEFT RUNNING."}},
      {"a stop that kills the holders", {L"--stop", L"--kill-holders"}, {holder + L"...KILLED."}},
      {"the way back", {L"--restore"}, {service + L"...STARTED."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    sim::SimMachine& m = run.machine;
    m.SetEnv(L"ProgramData", L"C:\\ProgramData");
    m.MakeFolder(L"C:\\ProgramData");
    m.AddProcess(612, kForgedPath, kForgedCommandLine);
    m.AddProcess(700, L"C:\\Orvane\\Core\\bin\\coresvc.exe", L"coresvc.exe");
    m.scm.Add(L"OrvCore", L"C:\\Orvane\\Core\\bin\\coresvc.exe", 700).displayName = forgedName;
    m.AddProcess(920, forgedOutside, L"h.exe").modules = {forgedModule};
    // A watchdog outside that starts its child again once; it was there before its child.
    m.AddProcess(950, forgedOutside, L"watchdog.exe").creationTime = 100;
    m.AddProcess(613, L"C:\\Orvane\\Core\\bin\\child.exe", L"child.exe").parentPid = 950;
    m.onSleep = [](sim::SimMachine& machine, uint32_t) {
      if (!machine.IsAlive(613) && machine.FindProcess(614) == nullptr)
        machine.AddProcess(614, L"C:\\Orvane\\Core\\bin\\child.exe", L"child.exe").parentPid = 950;
    };
    run.WriteEmptyExcludeFile();
    if (c.options[0] == L"--restore") {
      // The way back needs the journal of a hold first.
      run.RunVexa({L"-d", kInstallDir, L"--stop", L"--hold"});
      run.StartCase(true);
      m.SetEnv(L"ProgramData", L"C:\\ProgramData");
    }
    m.SetEnv(L"VEXA_DEBUG", L"1");
    std::vector<std::wstring> args = {L"-d", kInstallDir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    run.RunVexa(args);

    const std::wstring console = m.ConsoleText();
    const Lines consoleLines = run.ConsoleLines();
    const Lines logLines = run.LogFileLinesAfterSeparator();
    for (const std::wstring& line : c.consoleLines) {
      EXPECT_TRUE(HasLine(consoleLines, line)) << std::string(line.begin(), line.end());
      EXPECT_TRUE(HasLine(logLines, line)) << std::string(line.begin(), line.end());
    }
    for (wchar_t bad : {L'\r', L'\x1b', L'\x07', L'\x85', L'\u2028', L'\u2029', L'\u202E'})
      EXPECT_EQ(console.find(bad), std::wstring::npos) << static_cast<int>(bad);
    const std::string file = m.ReadFileBytes(sim::kLogPath);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(CountStartingWith(consoleLines, L"A total of"), 0);
    EXPECT_EQ(CountStartingWith(logLines, L"A total of"), 0);
    EXPECT_EQ(CountStartingWith(logLines, L"Exiting with:"), 1);
  }
}

}  // namespace
}  // namespace vexa
