// The options that start with "--": --stop, --timeout, --kill-holders and --help, beside the
// grammar of the classic modes, which a line without any of them still follows as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/option_parser.h"
#include "main/refusal.h"
#include "main/usage.h"
#include "report/report_json.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

using sim::Narrow;
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

const std::wstring kUsage = std::wstring(kUsageText) + L"\n";
// The usage text of a command line with an option that starts with "--", and where to read of it.
const std::wstring kLongUsage = kUsage + kHelpPointer + L"\n";

// "vexa.exe" and `args` parsed as a run parses its command line, on a simulated machine of its
// own: while the object lives, the machine's console holds what the parser showed and Settings()
// what it took.
struct ParsedLine {
  // Puts the program name in front, because the parser is handed a whole argv as wmain would get
  // it, and then parses at once. The result is kept in `accepted`; the settings and the console
  // are left for the test to read.
  explicit ParsedLine(const std::vector<std::wstring>& args) : run(machine) {
    std::vector<std::wstring> all = {L"vexa.exe"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const wchar_t*> argv;
    // The pointers refer to the strings inside `all`, so they are taken only after the last
    // insert: growing the vector later could move the strings and leave argv dangling.
    for (const auto& arg : all) argv.push_back(arg.c_str());
    accepted = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  }
  // Declared before `run` because members are initialised in declaration order and `run` is
  // constructed from this machine. Swapping the two would hand SimRun an object that does not
  // exist yet.
  sim::SimMachine machine;
  sim::SimRun run;
  bool accepted = false;
};

TEST(LongOptionTable, ParsedBesideTheClassicGrammar) {
  // The defaults are the values expected when a row leaves the field out, so the row with --stop
  // alone also pins the default deadline of 30 seconds and killHolders being off. The fields are
  // filled by position: a row that sets `names` has to spell out the ones before it.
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
  // The deadline is tried on both sides of its limits: 1 and 3600 are accepted, 0 and 3601
  // rejected. Rejected rows give the exact message, which repeats the argument as typed, so "30s"
  // must not be shown as 30.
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
      {"a classic mode beside --stop is rejected, not run",
       {L"--stop", L"-ak"},
       false,
       L"Options --stop and -ak cannot be used together.\n"},
      {"-l beside --stop",
       {L"--stop", L"-l"},
       false,
       L"Options --stop and -l cannot be used together.\n"},
      {"-f with names beside --stop",
       {L"-f", L"worker", L"--stop"},
       false,
       L"Options --stop and -f cannot be used together.\n"},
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
  // The ParsedLine is made inside the loop so that a row starts with an empty console and does not
  // inherit settings from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedLine parsed(c.args);
    EXPECT_EQ(parsed.accepted, c.accepted);
    EXPECT_EQ(parsed.machine.ConsoleText(), c.console);
    // A rejected line has no mode to run, so this table makes no claim about the settings it
    // leaves behind.
    if (!c.accepted) continue;
    EXPECT_EQ(Settings().runMode, c.runMode);
    EXPECT_EQ(Settings().stopTimeoutSeconds, c.timeout);
    EXPECT_EQ(Settings().killHolders, c.killHolders);
    EXPECT_EQ(Settings().nameList, c.names);
  }
}

TEST(LongOptionTable, GraceIsAWholeNumberOfSecondsFromNoneToTenMinutes) {
  // The common end of the messages; a row puts the refused text in front. With an empty value
  // nothing stands between the colon and the full stop: "Invalid value for --grace: . A whole
  // number from 0 to 600 is expected."
  const std::wstring expected = L". A whole number from 0 to 600 is expected.\n";
  struct Case {
    std::vector<std::wstring> args;
    bool accepted;
    uint32_t grace;
    std::wstring console;
  };
  // Leading zeros are allowed and read as decimal, so "007" gives 7, while a sign is refused even
  // in "+5". The value 4294967301 is 2^32 + 5: cut down to 32 bits it would become 5, which is in
  // range, so the row fails if the parser lets the number wrap before checking it.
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
    const ParsedLine parsed(c.args);
    EXPECT_EQ(parsed.accepted, c.accepted);
    EXPECT_EQ(parsed.machine.ConsoleText(), c.console);
    // Checked for rejected rows too, unlike in the table above: a value that is refused must leave
    // the default of 5 in place and not a half-read number. For "601" the setting is still 5.
    EXPECT_EQ(Settings().stopGraceSeconds, c.grace);
  }
}

// Covers the range, the default of 100000 and the tie to --stop. The rows without --stop use 5, a
// value in range, so the missing mode is the only reason left to reject them.
TEST(LongOptionTable, TheProofFileLimitIsACountFromOneToTenMillionBesideStop) {
  const std::wstring expected = L". A whole number from 1 to 10000000 is expected.\n";
  struct Case {
    std::vector<std::wstring> args;
    uint32_t limit;
    std::wstring console;  // empty: accepted
  };
  const Case cases[] = {
      {{L"--stop"}, 100000, L""},
      {{L"--stop", L"--proof-files", L"1"}, 1, L""},
      {{L"--proof-files", L"10000000", L"--stop"}, 10000000, L""},
      {{L"--stop", L"--proof-files", L"0"},
       100000,
       L"Invalid value for --proof-files: 0" + expected},
      {{L"--stop", L"--proof-files", L"10000001"},
       100000,
       L"Invalid value for --proof-files: 10000001" + expected},
      {{L"--stop", L"--proof-files", L"1e3"},
       100000,
       L"Invalid value for --proof-files: 1e3" + expected},
      {{L"--stop", L"--proof-files"}, 100000, L"Option --proof-files requires an argument.\n"},
      {{L"--restore", L"--proof-files", L"5"}, 100000, L"Option --proof-files requires --stop.\n"},
      {{L"--proof-files", L"5", L"-l"}, 100000, L"Option --proof-files requires --stop.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.console));
    const ParsedLine parsed(c.args);
    // An empty expected console stands for acceptance, so a line that is accepted with a message,
    // or rejected without one, fails here or at the next check.
    EXPECT_EQ(parsed.accepted, c.console.empty());
    EXPECT_EQ(parsed.machine.ConsoleText(), c.console);
    if (c.console.empty()) {
      EXPECT_EQ(Settings().proofFileLimit, c.limit);
    }
  }
  // The four leading spaces and the dash after the placeholder match the option's own entry in the
  // help, not a mention of it inside another option's description.
  EXPECT_NE(LongOptionsText().find(L"    --proof-files <count> - "), std::wstring::npos)
      << Narrow(LongOptionsText());
}

// The last row pins how several conflicts are reported: --stop and --settle each get a line
// against -ak, in the order they stand on the command line. The two rows before it show that a
// missing --stop and a repeated option are reported in one line each.
TEST(LongOptionTable, SettleIsAWholeNumberOfSecondsFromOneToTenMinutesWithStop) {
  const std::wstring expected = L". A whole number from 1 to 600 is expected.\n";
  struct Case {
    std::vector<std::wstring> args;
    std::wstring console;  // empty: accepted
    uint32_t settle;
  };
  const Case cases[] = {
      {{L"--stop"}, L"", 5},
      {{L"--stop", L"--settle", L"1"}, L"", 1},
      {{L"--settle", L"600", L"--stop", L"--timeout", L"700"}, L"", 600},
      // A stop that waits for no respawn at all could not tell that nothing brings one back.
      {{L"--stop", L"--settle", L"0"}, L"Invalid value for --settle: 0" + expected, 5},
      {{L"--stop", L"--settle", L"601"}, L"Invalid value for --settle: 601" + expected, 5},
      {{L"--stop", L"--settle", L"3s"}, L"Invalid value for --settle: 3s" + expected, 5},
      {{L"--stop", L"--settle"}, L"Option --settle requires an argument.\n", 5},
      {{L"--restore", L"--settle", L"3"}, L"Option --settle requires --stop.\n", 5},
      {{L"--stop", L"--settle", L"3", L"--settle", L"4"}, L"Option --settle is given twice.\n", 5},
      {{L"--stop", L"--settle", L"3", L"-ak"},
       L"Options --stop and -ak cannot be used together.\n"
       L"Options --settle and -ak cannot be used together.\n",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.console));
    const ParsedLine parsed(c.args);
    EXPECT_EQ(parsed.accepted, c.console.empty());
    EXPECT_EQ(parsed.machine.ConsoleText(), c.console);
    if (c.console.empty()) {
      EXPECT_EQ(Settings().stopSettleSeconds, c.settle);
    }
  }
}

TEST(LongOptionTable, TheWayBackOptionsNeedTheModeTheyBelongTo) {
  // The flags come last and default to false, in the order dryRun, json, hold. A held stop
  // therefore has to write out two false values before its true.
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    std::wstring console;  // empty: accepted
    RunMode runMode = VEXA_NONE;
    bool dryRun = false;
    bool json = false;
    bool hold = false;
  };
  // Where an option lacks the mode it needs, that is the one message expected: "--hold -ak" says
  // that --hold requires --stop and adds no line about -ak. The order of the options does not
  // matter, as --json and --dry-run may come before --stop.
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
      {"a classic mode beside --restore is rejected, not run",
       {L"-l", L"--restore"},
       L"Options --restore and -l cannot be used together.\n"},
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
    const ParsedLine parsed(c.args);
    EXPECT_EQ(parsed.accepted, c.console.empty());
    EXPECT_EQ(parsed.machine.ConsoleText(), c.console);
    if (!c.console.empty()) continue;
    // All three flags are compared in each accepted row, not just the one the row is about, so an
    // option that also switches on another one's flag is caught.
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
  // The spaces on both sides make the search match a complete option name at an entry's indent; a
  // longer name that merely begins with the same letters would not do.
  for (const wchar_t* option : {L"    --dry-run ", L"    --hold ", L"    --restore ",
                                L"    --json ", L"    --stop ", L"    --settle <seconds>    - "})
    EXPECT_NE(console.find(option), std::wstring::npos) << Narrow(option);
}

// --stop is put on the same line to show that --help wins: the exit status is 0 and the output is
// the help alone, with no trace of a stop.
TEST(LongOptionRun, HelpShowsTheUsageTextThenTheLongOptionsAndStopsThere) {
  sim::SimRun run{sim::Start::kInInstallDir};
  run.machine.forbidTerminate = true;
  EXPECT_EQ(run.RunVexa({L"--help", L"--stop"}), 0);
  const std::wstring console = run.machine.ConsoleText();
  // The start is compared first and ends the test on a mismatch, so a changed usage text shows up
  // as such before the whole output is compared. The size less 1 leaves out the newline that
  // kUsage adds, since the long options follow the text directly here.
  ASSERT_EQ(console.compare(0, kUsage.size() - 1, kUsageText), 0);
  // Exact equality, not a search: any line printed after the help, by a mode that ran after all,
  // would fail it.
  EXPECT_EQ(console, std::wstring(kUsageText) + LongOptionsText() + L"\n");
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
       L"Invalid value for --timeout: x. A whole number from 1 to 3600 is expected.\n" +
           kLongUsage},
      {{L"--stop", L"--grace", L"x"},
       L"Invalid value for --grace: x. A whole number from 0 to 600 is expected.\n" + kLongUsage},
      {{L"--restore", L"--dry-run"}, L"Option --dry-run requires --stop.\n" + kLongUsage},
      {{L"--json"}, L"Option --json requires --stop or --restore.\n" + kLongUsage},
      // A mistyped long option is an invalid flag; its usage text points to the long ones.
      {{L"-d", L"C:\\Orvane\\Core", L"--stop", L"--tiemout", L"5"},
       L"Invalid flag: --tiemout\n" + kLongUsage},
      {{L"-l", L"-x"}, L"Invalid flag: -x\n" + kUsage},
  };
  for (const Case& c : cases) {
    sim::SimRun run{sim::Start::kInInstallDir};
    run.machine.forbidTerminate = true;
    EXPECT_EQ(run.RunVexa(c.args), -1);
    // With --json on the line the text goes to standard error and standard output gets a document.
    const bool json = std::find(c.args.begin(), c.args.end(), L"--json") != c.args.end();
    EXPECT_EQ(json ? run.machine.ErrorText() : run.machine.ConsoleText(), c.console);
    if (json) {
      EXPECT_EQ(run.machine.ConsoleText().compare(0, 1, L"{"), 0);
    }
  }
}

// Every line here would have run a classic mode, or run with an option silently dropped; each is
// rejected with one line per offending pair, the usage text, exit -1, and nothing looked at.
TEST(LongOptionRun, NoModeRunsByAccident) {
  struct Case {
    std::vector<std::wstring> args;
    std::wstring lines;
  };
  const std::wstring withAk = L" and -ak cannot be used together.\n";
  const Case cases[] = {
      {{L"--stop", L"--dry-run", L"-ak"},
       L"Options --stop" + withAk + L"Options --dry-run" + withAk},
      {{L"--stop", L"--dry-run", L"-f", L"worker.exe"},
       L"Options --stop and -f cannot be used together.\n"
       L"Options --dry-run and -f cannot be used together.\n"},
      {{L"--restore", L"-ak"}, L"Options --restore" + withAk},
      {{L"-ak", L"--restore"}, L"Options --restore" + withAk},
      {{L"--stop", L"-P", L"100"}, L"Options --stop and -P cannot be used together.\n"},
      // A bare word is a classic mode as the classic parser reads it, and named as it was given.
      {{L"--hold", L"--stop", L"l"},
       L"Options --hold and l cannot be used together.\nOptions --stop and l cannot be used "
       L"together.\n"},
      {{L"--stop", L"--timeout", L"5", L"--grace", L"0", L"--kill-holders", L"-ak"},
       L"Options --stop" + withAk + L"Options --timeout" + withAk + L"Options --grace" + withAk +
           L"Options --kill-holders" + withAk},
      // An option that needs a mode says so first, as --dry-run always did.
      {{L"--timeout", L"5", L"-l"}, L"Option --timeout requires --stop or --restore.\n"},
      {{L"--grace", L"0", L"-ak"}, L"Option --grace requires --stop.\n"},
      {{L"--kill-holders", L"-ak"}, L"Option --kill-holders requires --stop.\n"},
      {{L"--restore", L"--grace", L"1"}, L"Option --grace requires --stop.\n"},
      {{L"--restore", L"--kill-holders"}, L"Option --kill-holders requires --stop.\n"},
      // The second value of an option given twice would be dropped unseen.
      {{L"--stop", L"--timeout", L"5", L"--timeout", L"60"}, L"Option --timeout is given twice.\n"},
      {{L"--grace", L"1", L"--stop", L"--grace", L"x"}, L"Option --grace is given twice.\n"},
      {{L"--stop", L"--stop"}, L"Option --stop is given twice.\n"},
      {{L"--help", L"--help"}, L"Option --help is given twice.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.lines));
    sim::SimRun run{sim::Start::kInInstallDir};
    run.machine.AddProcess(100, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe");
    run.machine.forbidTerminate = true;
    EXPECT_EQ(run.RunVexa(c.args), -1);
    EXPECT_EQ(run.machine.ConsoleText(), c.lines + kLongUsage);
    EXPECT_EQ(run.machine.calls.enumerations, 0);
    EXPECT_FALSE(run.machine.FileExists(sim::kExcludePath));
    EXPECT_TRUE(run.machine.IsAlive(100));
  }
}

// Goes through the table, not a list of names, so a new option with a value is covered as soon as
// it has an entry. It must be one that may stand beside --stop, since that is how the command line
// is built.
TEST(LongOptionTable, EveryValueIsCheckedAgainstTheRangeItsEntryGives) {
  for (const LongOption& option : LongOptions()) {
    if (option.valueName.empty()) continue;
    SCOPED_TRACE(Narrow(option.name));
    // Has to be an ASSERT: the member pointer is applied to Settings() further down, and doing
    // that with a null one is undefined behaviour.
    ASSERT_NE(option.number, nullptr);
    const std::wstring expected = L". A whole number from " + std::to_wstring(option.low) +
                                  L" to " + std::to_wstring(option.high) + L" is expected.\n";
    struct Case {
      uint32_t value;
      bool accepted;
    };
    // Both ends of the range and the first value above it. For --timeout, 1 to 3600, that makes 1,
    // 3600 and 3601 here, and the next line adds 0.
    std::vector<Case> cases = {{option.low, true}, {option.high, true}, {option.high + 1, false}};
    // A range that starts at 0, like that of --grace, has no value below it to try: 0 - 1 in
    // unsigned arithmetic wraps to a huge number, which would test the upper limit again.
    if (option.low > 0) cases.push_back({option.low - 1, false});
    for (const Case& c : cases) {
      // A new machine for each value, so that the console compared below holds the message of this
      // one parse.
      sim::SimMachine machine;
      sim::SimRun run(machine);
      const std::wstring value = std::to_wstring(c.value);
      const wchar_t* argv[] = {L"vexa.exe", L"--stop", option.name.c_str(), value.c_str()};
      EXPECT_EQ(ParseCommandLine(4, argv), c.accepted) << c.value;
      if (c.accepted) {
        // The entry's member pointer selects the field its option is meant to fill, so an entry
        // that the parser stores elsewhere fails here.
        EXPECT_EQ(Settings().*option.number, c.value);
      } else {
        EXPECT_EQ(machine.ConsoleText(),
                  L"Invalid value for " + option.name + L": " + value + expected);
      }
    }
  }
}

TEST(LongOptionRun, HelpListsEveryEntryOfTheTableAndTheVersion) {
  sim::SimRun run{sim::Start::kInInstallDir};
  EXPECT_EQ(run.RunVexa({L"--help"}), 0);
  const std::wstring console = run.machine.ConsoleText();
  for (const LongOption& option : LongOptions()) {
    // The newline in front ties the name to the start of a line, and the space added in the search
    // ends it, so one option cannot pass on the strength of a longer name or of a mention in
    // running text.
    std::wstring head = L"\n    " + option.name;
    if (!option.valueName.empty()) head += L" " + option.valueName;
    EXPECT_NE(console.find(head + L" "), std::wstring::npos) << Narrow(option.name);
  }
  const std::wstring tail =
      L"\nThis is " + VersionText() + L".\n\n";  // the last line, then PrintHelp's
  // Guards the subtraction below: with a console shorter than `tail` the unsigned difference would
  // wrap and substr() would throw instead of reporting a failed comparison.
  ASSERT_GE(console.size(), tail.size());
  EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
}

// The statuses of a mode's table in the manual: the first column of the rows after its header
// "| `<mode>` exit status |".
std::vector<int> ManualStatuses(const std::string& manual, const std::string& mode) {
  std::vector<int> statuses;
  std::size_t at = manual.find("| `" + mode + "` exit status |");
  if (at == std::string::npos) return statuses;
  at = manual.find('\n', manual.find('\n', at) + 1) + 1;  // past the header and the rule
  while (at < manual.size() && manual[at] == '|') {
    statuses.push_back(std::stoi(manual.substr(at + 1)));
    at = manual.find('\n', at) + 1;
  }
  return statuses;
}

// What --help says a mode exits with is what the manual's table of that mode says, status for
// status; and every line of it fits a console of 80 columns.
TEST(LongOptionRun, HelpGivesTheExitStatusesOfTheManualsTables) {
  std::ifstream file(VEXA_MANUAL_PATH, std::ios::binary);
  ASSERT_TRUE(file) << VEXA_MANUAL_PATH;
  const std::string manual((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  for (const std::wstring mode : {L"--stop", L"--stop --dry-run", L"--restore"}) {
    SCOPED_TRACE(Narrow(mode));
    std::vector<int> help;
    for (const ExitStatusHelp& row : ExitStatusHelpRows())
      if (row.mode == mode) help.push_back(row.status);
    std::vector<int> table = ManualStatuses(manual, Narrow(mode));
    ASSERT_FALSE(table.empty());
    std::sort(help.begin(), help.end());
    std::sort(table.begin(), table.end());
    EXPECT_EQ(help, table);
  }
  const std::wstring text = LongOptionsText();
  for (const std::wstring& line : sim::SplitLines(text, L"\n"))
    EXPECT_LE(line.size(), 80u) << Narrow(line);
  // The lock's own status, and the restore that finds nothing recorded is done.
  EXPECT_NE(text.find(L"    5   another run holds the install dir's lock: nothing was done\n"),
            std::wstring::npos);
  EXPECT_NE(text.find(L"    0   everything recorded runs again, or nothing is recorded\n"),
            std::wstring::npos);
}

// --version is given together with -ak, a mode that would act on processes, to show that it takes
// precedence: one line is printed, the status is 0 and the process list is not read.
TEST(LongOptionRun, VersionIsTheOneOfTheJsonDocumentAndNothingElseHappens) {
  sim::SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(100, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe");
  run.machine.forbidTerminate = true;
  EXPECT_EQ(run.RunVexa({L"--version", L"-ak"}), 0);
  EXPECT_EQ(run.machine.ConsoleText(), L"vexa " + Widen(ToolVersion()) + L"\n");
  EXPECT_EQ(run.machine.calls.enumerations, 0);
  EXPECT_FALSE(run.machine.FileExists(sim::kExcludePath));
  // The arguments are arbitrary, as only the version field is read. The check keeps the version on
  // the console and the one in the JSON document equal to the same ToolVersion().
  const nlohmann::json doc = nlohmann::json::parse(ErrorJson("x", L"y", -1));
  EXPECT_EQ(doc["version"], ToolVersion());
}

}  // namespace
}  // namespace vexa
