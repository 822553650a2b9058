// The options that start with "--": --stop, --timeout, --kill-holders and --help, beside the
// seed's grammar, which they leave as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/option_parser.h"
#include "main/usage.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

const std::wstring kUsage = std::wstring(kUsageText) + L"\n";

TEST(LongOptionTable, ParsedBesideTheSeedsGrammar) {
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    bool accepted;
    std::wstring console;
    RunMode runMode = VEXA_NONE;
    uint32_t timeout = 30;
    bool killHolders = false;
    std::vector<std::wstring> names = {};
  };
  const Case cases[] = {
      {"--stop alone", {L"--stop"}, true, L"", VEXA_STOP},
      {"a deadline and the holders",
       {L"--kill-holders", L"--timeout", L"3600", L"--stop"},
       true,
       L"",
       VEXA_STOP,
       3600,
       true},
      {"the smallest deadline", {L"--stop", L"--timeout", L"1"}, true, L"", VEXA_STOP, 1},
      {"the first seed mode still decides", {L"--stop", L"-ak"}, true, L"", VEXA_AUTOKILL},
      {"-l before --stop", {L"--stop", L"-l"}, true, L"", VEXA_LIST},
      {"a long option ends the names of -f",
       {L"-f", L"worker", L"--stop"},
       true,
       L"",
       VEXA_BYNAME,
       30,
       false,
       {L"worker"}},
      {"a bare word is never a long option",
       {L"-f", L"stop"},
       true,
       L"",
       VEXA_BYNAME,
       30,
       false,
       {L"stop"}},
      {"one dash is not a long option", {L"-stop"}, false, L"Invalid flag: -stop\n"},
      {"an unknown long option", {L"--stopp", L"--stop"}, false, L"Invalid flag: --stopp\n"},
      {"long options are case-sensitive", {L"--STOP"}, false, L"Invalid flag: --STOP\n"},
      {"no value for --timeout",
       {L"--stop", L"--timeout"},
       false,
       L"Option --timeout requires an argument.\n"},
      {"a deadline of 0",
       {L"--stop", L"--timeout", L"0"},
       false,
       L"Invalid value for --timeout: 0. A whole number from 1 to 3600 is expected.\n"},
      {"a deadline over an hour",
       {L"--stop", L"--timeout", L"3601"},
       false,
       L"Invalid value for --timeout: 3601. A whole number from 1 to 3600 is expected.\n"},
      // The argument after --timeout is its value, even when it looks like a flag.
      {"a negative deadline",
       {L"--stop", L"--timeout", L"-5"},
       false,
       L"Invalid value for --timeout: -5. A whole number from 1 to 3600 is expected.\n"},
      {"a deadline with a unit",
       {L"--stop", L"--timeout", L"30s"},
       false,
       L"Invalid value for --timeout: 30s. A whole number from 1 to 3600 is expected.\n"},
      {"a fraction",
       {L"--stop", L"--timeout", L"1.5"},
       false,
       L"Invalid value for --timeout: 1.5. A whole number from 1 to 3600 is expected.\n"},
      {"a huge number",
       {L"--stop", L"--timeout", L"99999999999"},
       false,
       L"Invalid value for --timeout: 99999999999. A whole number from 1 to 3600 is expected.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    std::vector<std::wstring> args = {L"vexa.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<const wchar_t*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.accepted);
    EXPECT_EQ(machine.ConsoleText(), c.console);
    if (!c.accepted) continue;
    EXPECT_EQ(Settings().runMode, c.runMode);
    EXPECT_EQ(Settings().stopTimeoutSeconds, c.timeout);
    EXPECT_EQ(Settings().killHolders, c.killHolders);
    EXPECT_EQ(Settings().nameList, c.names);
  }
}

TEST(LongOptionTable, GraceIsAWholeNumberOfSecondsFromNoneToTenMinutes) {
  const std::wstring expected = L". A whole number from 0 to 600 is expected.\n";
  struct Case {
    std::vector<std::wstring> args;
    bool accepted;
    uint32_t grace;
    std::wstring console;
  };
  const Case cases[] = {
      {{L"--stop"}, true, 5, L""},
      {{L"--stop", L"--grace", L"0"}, true, 0, L""},
      {{L"--stop", L"--grace", L"1"}, true, 1, L""},
      {{L"--grace", L"600", L"--stop", L"--timeout", L"60"}, true, 600, L""},
      {{L"--stop", L"--grace", L"007"}, true, 7, L""},
      {{L"--stop", L"--grace"}, false, 5, L"Option --grace requires an argument.\n"},
      {{L"--stop", L"--grace", L"601"}, false, 5, L"Invalid value for --grace: 601" + expected},
      {{L"--stop", L"--grace", L"-1"}, false, 5, L"Invalid value for --grace: -1" + expected},
      {{L"--stop", L"--grace", L"+5"}, false, 5, L"Invalid value for --grace: +5" + expected},
      {{L"--stop", L"--grace", L"2.5"}, false, 5, L"Invalid value for --grace: 2.5" + expected},
      {{L"--stop", L"--grace", L"5s"}, false, 5, L"Invalid value for --grace: 5s" + expected},
      {{L"--stop", L"--grace", L""}, false, 5, L"Invalid value for --grace: " + expected},
      {{L"--stop", L"--grace", L"4294967301"},
       false,
       5,
       L"Invalid value for --grace: 4294967301" + expected},
      // Its value is taken whatever it looks like, so a following option is not read as one.
      {{L"--grace", L"--stop"}, false, 5, L"Invalid value for --grace: --stop" + expected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.console.begin(), c.console.end()));
    sim::SimMachine machine;
    sim::SimRun run(machine);
    std::vector<std::wstring> args = {L"vexa.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<const wchar_t*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.accepted);
    EXPECT_EQ(machine.ConsoleText(), c.console);
    EXPECT_EQ(Settings().stopGraceSeconds, c.grace);
  }
}

TEST(LongOptionTable, TheWayBackOptionsNeedTheModeTheyBelongTo) {
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    std::wstring console;  // empty: accepted
    RunMode runMode = VEXA_NONE;
    bool dryRun = false;
    bool json = false;
    bool hold = false;
  };
  const Case cases[] = {
      {"a dry run", {L"--stop", L"--dry-run"}, L"", VEXA_STOP, true},
      {"a dry run as JSON", {L"--json", L"--dry-run", L"--stop"}, L"", VEXA_STOP, true, true},
      {"a held stop", {L"--stop", L"--hold"}, L"", VEXA_STOP, false, false, true},
      {"a restore", {L"--restore"}, L"", VEXA_RESTORE},
      {"a restore as JSON with a deadline",
       {L"--restore", L"--json", L"--timeout", L"5"},
       L"",
       VEXA_RESTORE,
       false,
       true},
      {"the first seed mode still decides", {L"-l", L"--restore"}, L"", VEXA_LIST},
      {"--dry-run alone", {L"--dry-run"}, L"Option --dry-run requires --stop.\n"},
      {"--dry-run with --restore",
       {L"--restore", L"--dry-run"},
       L"Option --dry-run requires --stop.\n"},
      {"--hold alone", {L"--hold", L"-ak"}, L"Option --hold requires --stop.\n"},
      {"--hold with --restore", {L"--restore", L"--hold"}, L"Option --hold requires --stop.\n"},
      {"--json alone", {L"--json"}, L"Option --json requires --stop or --restore.\n"},
      {"--json with -l", {L"-l", L"--json"}, L"Option --json requires --stop or --restore.\n"},
      {"both ways at once",
       {L"--stop", L"--restore"},
       L"Options --stop and --restore cannot be used together.\n"},
      {"a bare word is never a long option", {L"-f", L"restore", L"dry-run"}, L"", VEXA_BYNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    std::vector<std::wstring> args = {L"vexa.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<const wchar_t*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.console.empty());
    EXPECT_EQ(machine.ConsoleText(), c.console);
    if (!c.console.empty()) continue;
    EXPECT_EQ(Settings().runMode, c.runMode);
    EXPECT_EQ(Settings().dryRun, c.dryRun);
    EXPECT_EQ(Settings().json, c.json);
    EXPECT_EQ(Settings().hold, c.hold);
  }
}

TEST(LongOptionRun, HelpNamesEveryOptionThatStartsWithTwoDashes) {
  sim::SimRun run{sim::Start::kInInstallDir};
  EXPECT_EQ(run.RunVexa({L"--help"}), 0);
  const std::wstring console = run.machine.ConsoleText();
  for (const wchar_t* option :
       {L"    --dry-run ", L"    --hold ", L"    --restore ", L"    --json ", L"    --stop "})
    EXPECT_NE(console.find(option), std::wstring::npos) << Narrow(option);
}

TEST(LongOptionRun, HelpShowsTheUsageTextThenTheLongOptionsAndStopsThere) {
  sim::SimRun run{sim::Start::kInInstallDir};
  run.machine.forbidTerminate = true;
  EXPECT_EQ(run.RunVexa({L"--help", L"--stop"}), 0);
  const std::wstring console = run.machine.ConsoleText();
  ASSERT_EQ(console.compare(0, kUsage.size() - 1, kUsageText), 0);
  EXPECT_EQ(console, std::wstring(kUsageText) + kLongOptionsText + L"\n");
  EXPECT_NE(console.find(L"    --timeout <seconds>   - "), std::wstring::npos);
  EXPECT_NE(console.find(L"    --grace <seconds>     - "), std::wstring::npos);
  EXPECT_FALSE(run.machine.FileExists(sim::kExcludePath));
}

TEST(LongOptionRun, TheUsageTextOfARejectionStaysAsItWas) {
  struct Case {
    std::vector<std::wstring> args;
    std::wstring console;
  };
  const Case cases[] = {
      {{}, kUsage},
      {{L"-h"}, L"Invalid flag: -h\n" + kUsage},
      {{L"--stop", L"--timeout", L"x"},
       L"Invalid value for --timeout: x. A whole number from 1 to 3600 is expected.\n" + kUsage},
      {{L"--stop", L"--grace", L"x"},
       L"Invalid value for --grace: x. A whole number from 0 to 600 is expected.\n" + kUsage},
      {{L"--restore", L"--dry-run"}, L"Option --dry-run requires --stop.\n" + kUsage},
      {{L"--json"}, L"Option --json requires --stop or --restore.\n" + kUsage},
  };
  for (const Case& c : cases) {
    sim::SimRun run{sim::Start::kInInstallDir};
    run.machine.forbidTerminate = true;
    EXPECT_EQ(run.RunVexa(c.args), -1);
    EXPECT_EQ(run.machine.ConsoleText(), c.console);
  }
}

}  // namespace
}  // namespace vexa
