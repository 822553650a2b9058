/*
 * Checks the debug header on the simulated machine, on the console and in the log file. The
 * fixture sets the global settings directly instead of parsing a command line, and tests that
 * expect output first switch the log on. A machine that counts platform calls shows that the
 * header costs nothing while debugging is off.
 */
#include "main/run_header.h"

#include <gtest/gtest.h>

#include "log/log_stream.h"
#include "sim/run_settings_for_tests.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::SimMachine;
using sim::SimRun;

// Must match what WriteSeparator writes, since the warning is compared in full.
const std::wstring kSeparator(66, L'-');

// Counts the platform calls the header could make, to show that a switched-off header makes none.
class CountingMachine : public SimMachine {
 public:
  // Like the overrides after it, this counts the call and then passes it on, so the machine
  // behaves as the plain simulated one does.
  uint32_t GetModuleFileName(wchar_t* buffer, uint32_t size) override {
    ++calls;
    return SimMachine::GetModuleFileName(buffer, size);
  }
  bool GetUserName(wchar_t* buffer, uint32_t* size) override {
    ++calls;
    return SimMachine::GetUserName(buffer, size);
  }
  bool StrStrI(const std::wstring& text, const std::wstring& pattern) override {
    ++calls;
    return SimMachine::StrStrI(text, pattern);
  }
  void ConsoleWrite(std::wstring_view text) override {
    ++calls;
    SimMachine::ConsoleWrite(text);
  }
  void ConsoleWriteNarrow(std::string_view text) override {
    ++calls;
    SimMachine::ConsoleWriteNarrow(text);
  }
  void ConsoleFlush() override {
    ++calls;
    SimMachine::ConsoleFlush();
  }
  std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) override {
    ++calls;
    return SimMachine::OpenFile(path, mode);
  }
  std::time_t Now() override {
    ++calls;
    return SimMachine::Now();
  }
  int calls = 0;
};

class RunHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default folder contains the executable's, so a test sees the warning only after changing
    // it. The header reads installDir; matchDir is kept equal to it.
    EditSettings().installDir = EditSettings().matchDir = sim::kInstallDir;
    EditSettings().productString = L"OVNCORE";
    EditSettings().runMode = VEXA_AUTOKILL;
  }

  void WriteHeader() {
    const wchar_t* argv[] = {L"vexa.exe", L"-ak"};
    LogRunHeader(2, argv);
  }

  // The console after the six lines of the header.
  std::wstring AfterArgsLine() const {
    const std::wstring console = machine.ConsoleText();
    const std::size_t args = console.find(L"Args       = ");
    // A marker instead of an empty text, so that a missing header fails the comparison with a
    // readable reason.
    if (args == std::wstring::npos) return L"<no Args line>";
    // Skips the rest of the Args line. Without a warning, what remains is the single line feed of
    // the header's closing empty line.
    return console.substr(console.find(L'\n', args) + 1);
  }

  // Builds the block as the console shows it. The doubled line feeds stand for the empty lines
  // after the heading and after the closing separator.
  static std::wstring Warning(const std::wstring& source, const std::wstring& target) {
    return kSeparator + L"\n" +
           L"WARNING: Vexa was run outside of the target install dir or the wrong install dir "
           L"was used:\n\n" +
           L" Source Dir : " + source + L"\n" + L" Target Dir : " + target + L"\n" + kSeparator +
           L"\n\n";
  }

  // Declared before run, which is built with it and must be destroyed first.
  CountingMachine machine;
  SimRun run{machine};
};

TEST_F(RunHeaderTest, WritesTheSixSettingsLines) {
  run.LogOn();
  // The folder with a space shows that arguments are logged as given, without quotes.
  const wchar_t* argv[] = {L"vexa.exe", L"-d", L"C:\\Program Files\\Orvane", L"-ak"};
  LogRunHeader(4, argv);
  const std::wstring expected =
      L"Cwd        = C:\\Orvane\\Core\\bin\n"
      L"User       = svc_admin\n"
      L"InstallDir = C:\\Orvane\\Core\n"
      L"Product    = OVNCORE\n"
      L"RunMode    = VEXA_AUTOKILL\n"
      L"Args       = vexa.exe, -d, C:\\Program Files\\Orvane, -ak \n"
      L"\n";
  EXPECT_EQ(machine.ConsoleText(), expected);

  const std::wstring console = machine.ConsoleText();
  std::size_t start = 0;
  for (int line = 0; line < 6; ++line) {
    SCOPED_TRACE(line);
    // An offset of 11 from the start of the line is column 12: "Cwd" is padded with eight spaces,
    // "InstallDir" with one.
    EXPECT_EQ(console.find(L'=', start) - start, 11u) << "'=' is not in column 12";
    start = console.find(L'\n', start) + 1;
  }
}

// The failing user name and the cleared product must leave their labels in place with nothing
// behind them, not drop the lines.
TEST_F(RunHeaderTest, NamesEveryRunModeAndShowsAnEmptyUserAndProduct) {
  run.LogOn();
  machine.failUserName = true;
  EditSettings().productString.clear();
  for (RunMode mode : {VEXA_NONE, VEXA_LIST, VEXA_BYNAME, VEXA_BYPID, VEXA_AUTOKILL}) {
    machine.ClearConsole();
    EditSettings().runMode = mode;
    WriteHeader();
    const std::wstring console = machine.ConsoleText();
    // The line feeds on both sides make the whole line match, so a longer mode name that merely
    // begins the same would not pass.
    EXPECT_NE(console.find(L"\nRunMode    = " + std::wstring(RunModeName(mode)) + L"\n"),
              std::wstring::npos)
        << mode;
    // The next label must follow at once, which proves that the value is empty.
    EXPECT_NE(console.find(L"\nUser       = \nInstallDir"), std::wstring::npos);
    EXPECT_NE(console.find(L"\nProduct    = \nRunMode"), std::wstring::npos);
  }
}

// The cases pin the rule of a plain text search that ignores case. "C:\Orvane\Core\" is found in
// "C:\Orvane\Core\bin" but not in "C:\Orvane\Core", which lacks the last backslash, and the
// relative "Core" is found in the middle of the path.
TEST_F(RunHeaderTest, WarnsWhenTheExecutableLiesOutsideTheInstallDir) {
  struct Case {
    const char* what;
    const wchar_t* exePath;  // null: the path cannot be had
    const wchar_t* installDir;
    bool warns;
    // The folder the warning names; null where no warning is due.
    const wchar_t* source;
  } cases[] = {
      {"inside", L"C:\\Orvane\\Core\\bin\\vexa.exe", L"C:\\Orvane\\Core", false, nullptr},
      {"trailing backslash, executable directly in the folder", L"C:\\Orvane\\Core\\vexa.exe",
       L"C:\\Orvane\\Core\\", true, L"C:\\Orvane\\Core"},
      {"trailing backslash, executable in a subfolder", L"C:\\Orvane\\Core\\bin\\vexa.exe",
       L"C:\\Orvane\\Core\\", false, nullptr},
      {"case ignored", L"C:\\Orvane\\Core\\bin\\vexa.exe", L"c:\\orvane\\core", false, nullptr},
      {"another drive", L"C:\\Orvane\\Core\\bin\\vexa.exe", L"D:\\Orvane\\Core", true,
       L"C:\\Orvane\\Core\\bin"},
      {"empty install dir", L"C:\\Orvane\\Core\\bin\\vexa.exe", L"", true,
       L"C:\\Orvane\\Core\\bin"},
      {"relative install dir found anywhere", L"C:\\Orvane\\Core\\bin\\vexa.exe", L"Core", false,
       nullptr},
      {"executable path unknown", nullptr, L"C:\\Orvane\\Core", true, L""},
  };
  run.LogOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set on every pass, so a failure asked for by one case does not carry over to the next.
    machine.failModuleFileName = c.exePath == nullptr;
    if (c.exePath) machine.SetExePath(c.exePath);
    EditSettings().installDir = EditSettings().matchDir = c.installDir;
    machine.ClearConsole();
    WriteHeader();
    // Warning is evaluated only for cases that warn. That matters because the others have a null
    // source, from which no wstring may be built.
    EXPECT_EQ(AfterArgsLine(), c.warns ? Warning(c.source, c.installDir) : L"\n");
  }
}

// The install dir is one that would bring the longest output, so silence here comes from the debug
// switch alone.
TEST_F(RunHeaderTest, DebugSwitchOffWritesNothingAndCallsNothing) {
  EditSettings().installDir = EditSettings().matchDir = L"D:\\Elsewhere";  // would warn
  // Drops the calls made while the fixture was being set up.
  machine.calls = 0;
  WriteHeader();
  EXPECT_EQ(machine.calls, 0);
  EXPECT_EQ(machine.ConsoleText(), L"");
}

// Here the debug switch is on but the log could not be opened, so LogRunHeader gets past its early
// return and the log itself has to keep the lines off the console.
TEST_F(RunHeaderTest, LogThatFailedToOpenShowsNoHeader) {
  machine.readOnlyFolders.insert(sim::kExeFolder);
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  OpenLog();
  ASSERT_TRUE(debugEnabled);
  // Anything shown while opening the log is not part of this check.
  machine.ClearConsole();
  EditSettings().installDir = EditSettings().matchDir = L"D:\\Elsewhere";
  WriteHeader();
  EXPECT_EQ(machine.ConsoleText(), L"");
}

// Uses an install dir on another drive so that the warning's lines, the empty ones included, are
// checked for the prefix too. In the file lines end with "\r\n", on the console with "\n".
TEST_F(RunHeaderTest, EveryLogFileLineCarriesThePrefix) {
  run.LogOn();
  EditSettings().installDir = EditSettings().matchDir = L"D:\\Orvane\\Core";
  WriteHeader();
  const std::string dashes(66, '-');
  std::string prefix = "4242 ";
  // The timestamp is formatted again after the header was written, so the comparison relies on the
  // simulated clock giving the same text both times.
  for (wchar_t c : FormatTimestamp()) prefix.push_back(static_cast<char>(c));
  prefix += " : ";
  // clang-format off
  const std::string expected = prefix + dashes + "\r\n" +  // written when the log opened
                               prefix + "Cwd        = C:\\Orvane\\Core\\bin\r\n" +
                               prefix + "User       = svc_admin\r\n" +
                               prefix + "InstallDir = D:\\Orvane\\Core\r\n" +
                               prefix + "Product    = OVNCORE\r\n" +
                               prefix + "RunMode    = VEXA_AUTOKILL\r\n" +
                               prefix + "Args       = vexa.exe, -ak \r\n" +
                               prefix + dashes + "\r\n" +
                               prefix +
                               "WARNING: Vexa was run outside of the target install dir or the wrong "
                               "install dir was used:\r\n" +
                               prefix + "\r\n" +
                               prefix + " Source Dir : C:\\Orvane\\Core\\bin\r\n" +
                               prefix + " Target Dir : D:\\Orvane\\Core\r\n" +
                               prefix + dashes + "\r\n" +
                               prefix + "\r\n";
  // clang-format on
  EXPECT_EQ(machine.ReadFileBytes(sim::kLogPath), expected);
}

}  // namespace
}  // namespace vexa
