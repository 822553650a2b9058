#include "main/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_stream.h"
#include "main/option_parser.h"
#include "main/run.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

// The console after PrintUsage, line by line: the text's 27 lines and the empty line left by the
// line break that follows it.
const std::vector<std::wstring> kUsageLines = {
    L"",
    L"vexa - Kill a list of processes by name or PID",
    L"",
    L"Usage:",
    L"",
    L"    vexa.exe [-p <product_string>] | [-d <install_dir>] [options]",
    L"",
    L"    -h                    - Help usage",
    L"    -p <product_string>   - product_string can be one of the following:",
    L"",
    L"                            OVNCORE | OVNVAULT | OVNGATE | OVNLAB | OVNFIELD",
    L"",
    L"    -d <install_dir>      - install_dir is a quoted installation folder name",
    L"",
    L"Options:",
    L"",
    L"    -P <pid1> <pid2>...   - Kill a list of process IDs",
    L"    -f <name1> <name2>... - Kill a list of process names",
    L"    -l                    - List processes only",
    L"    -ak                   - AutoKill all processes",
    L"",
    L"Examples:",
    L"",
    L"    % vexa.exe -p OVNCORE -P 3245 2109 7510",
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Gate\" -f rmid tessel javaw",
    L"    % vexa.exe -p OVNVAULT -l",
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" -ak",
    L"",
};

// The console split at line feeds; the text after the last one is the last element.
std::vector<std::wstring> ConsoleLines(const std::wstring& console) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = console.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    lines.push_back(console.substr(start, end - start));
  lines.push_back(console.substr(start));
  return lines;
}

class UsageTest : public ::testing::Test {
 protected:
  sim::SimMachine machine;
  sim::SimRun run{machine};
};

TEST_F(UsageTest, TextIsExactToTheCharacter) {
  PrintUsage();
  std::wstring expected;
  for (const auto& line : kUsageLines) expected += line + L"\n";
  EXPECT_EQ(machine.ConsoleText(), expected);
  EXPECT_EQ(machine.ConsoleText().front(), L'\n');
}

TEST_F(UsageTest, OneFlushAfterTheWholeText) {
  PrintUsage();
  EXPECT_EQ(machine.consoleFlushes, 1);
}

TEST_F(UsageTest, LayoutRules) {
  PrintUsage();
  const std::vector<std::wstring> lines = ConsoleLines(machine.ConsoleText());
  ASSERT_EQ(lines.size(), 29u);  // 28 lines, then nothing after the last line break
  EXPECT_EQ(lines[28], L"");
  auto line = [&](int number) { return lines[static_cast<std::size_t>(number - 1)]; };

  // Option lines: 4 blanks, the option, padding, and "- " in column 27.
  for (int number : {8, 9, 13, 17, 18, 19, 20}) {
    SCOPED_TRACE(number);
    const std::wstring text = line(number);
    EXPECT_EQ(text.substr(0, 5), L"    -");
    ASSERT_GE(text.size(), 28u);
    EXPECT_EQ(text.substr(26, 2), L"- ");
    EXPECT_NE(text[28], L' ');  // the description follows right after "- "
    EXPECT_EQ(text.find(L"- ", 5), 26u) << "no earlier \"- \" in the option text";
  }
  // Line 18 has exactly one blank between its option text and the dash.
  EXPECT_EQ(line(18).substr(24, 3), L". -");

  // The product codes start in column 29, under line 9's description, in IsValidProduct's order.
  std::wstring codes;
  for (const auto& code : kProductCodes) codes += (codes.empty() ? L"" : L" | ") + code;
  EXPECT_EQ(line(11), std::wstring(28, L' ') + codes);
  EXPECT_EQ(line(9).find(L"product_string can"), 28u);

  // Examples: 4 blanks and a per cent sign; folders in double quotes with single backslashes.
  for (int number = 24; number <= 27; ++number) EXPECT_EQ(line(number).substr(0, 6), L"    % ");
  EXPECT_NE(line(25).find(L"\"C:\\Program Files\\Orvane\\Gate\""), std::wstring::npos);
  EXPECT_NE(line(27).find(L"\"C:\\Program Files\\Orvane\\Core\""), std::wstring::npos);
  EXPECT_EQ(line(25).find(L"\\\\"), std::wstring::npos);

  for (const auto& text : lines)
    EXPECT_EQ(text.find_last_not_of(L' ') + 1, text.size()) << "trailing blank";
}

TEST_F(UsageTest, NeverReachesTheLogFile) {
  run.LogOn();
  const std::string before = machine.ReadFileBytes(sim::kLogPath);
  PrintUsage();
  EXPECT_EQ(machine.ReadFileBytes(sim::kLogPath), before);
  EXPECT_EQ(machine.ConsoleText().size(), std::wstring(kUsageText).size() + 1);
}

TEST_F(UsageTest, ShownWhateverTheEchoSwitchSays) {
  Log().consoleEcho = false;
  PrintUsage();
  EXPECT_EQ(machine.ConsoleText(), std::wstring(kUsageText) + L"\n");
}

}  // namespace
}  // namespace vexa
