// Rejected command lines: the message, the usage text, the exit status, and nothing written or
// killed; with --json, one error document on standard output and the text on standard error (the
// ctest test json-schema validates the documents after the suite JsonErrorTest).
#include <windows.h>

#include <nlohmann/json.hpp>

#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

// Compared byte for byte with what vexa prints, so a change to the usage text, even to its
// spacing, has to be made here too. The lines end in \n and pass through Crlf() before each
// comparison. The blank lines at both ends are part of the expected output.
const char kUsage[] =
    "\n"
    "vexa - Kill a list of processes by name or PID\n"
    "\n"
    "Usage:\n"
    "\n"
    "    vexa.exe [-p <product_string>] | [-d <install_dir>] [options]\n"
    "\n"
    "    -h                    - Help usage\n"
    "    -p <product_string>   - product_string can be one of the following:\n"
    "\n"
    "                            OVNCORE | OVNVAULT | OVNGATE | OVNLAB | OVNFIELD\n"
    "\n"
    "    -d <install_dir>      - install_dir is a quoted installation folder name\n"
    "\n"
    "Options:\n"
    "\n"
    "    -P <pid1> <pid2>...   - Kill a list of process IDs\n"
    "    -f <name1> <name2>... - Kill a list of process names\n"
    "    -l                    - List processes only\n"
    "    -ak                   - AutoKill all processes\n"
    "\n"
    "Examples:\n"
    "\n"
    "    % vexa.exe -p OVNCORE -P 3245 2109 7510\n"
    "    % vexa.exe -d \"C:\\Program Files\\Orvane\\Gate\" -f rmid tessel javaw\n"
    "    % vexa.exe -p OVNVAULT -l\n"
    "    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" -ak\n"
    "\n";

// After the usage text of a rejected command line with an option that starts with "--".
const char kHelpPointer[] = "The options that start with -- are described by vexa.exe --help.\n";

using CommandLineTest = VexaTest;

TEST_F(CommandLineTest, RejectedCommandLinesShowTheirMessageAndTheUsageAndExitWithMinusOne) {
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    const char* message;  // the parser's line before the usage text
  };
  const Case cases[] = {
      {"no arguments at all", {}, ""},
      {"-h is listed in the usage but is no flag", {L"-h"}, "Invalid flag: -h\n"},
      {"every unknown flag gets its own line",
       {L"-L", L"-x"},
       "Invalid flag: -L\nInvalid flag: -x\n"},
      {"product codes are upper case",
       {L"-p", L"ovncore", L"-l"},
       "Invalid -p product argument.\n"},
      {"-f needs a name", {L"-f"}, "Option -f requires at least one name argument.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CapturedRun run = RunVexa(c.arguments);
    EXPECT_EQ(run.output, Crlf(std::string(c.message) + kUsage));
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    // A rejected run stops before the exclusion step and, with the log off, writes no log.
    EXPECT_FALSE(FileExists(tree_.exclusionFile()));
    EXPECT_FALSE(FileExists(tree_.logFile()));
  }
}

// A mistyped option that starts with "--" gets the classic usage text, which has none of them,
// and then where they are described; every flag still gets its own line.
TEST_F(CommandLineTest, ARejectedLongOptionIsFollowedByAPointerToHelp) {
  struct Case {
    std::vector<std::wstring> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{L"-d", L"C:\\Orvane\\Core", L"--stop", L"--tiemout", L"5"}, "Invalid flag: --tiemout\n"},
      {{L"-L", L"--l", L"-x"}, "Invalid flag: -L\nInvalid flag: --l\nInvalid flag: -x\n"},
      {{L"--stop", L"--grace", L"x"},
       "Invalid value for --grace: x. A whole number from 0 to 600 is expected.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CapturedRun run = RunVexa(c.arguments);
    EXPECT_EQ(run.output, Crlf(std::string(c.message) + kUsage + kHelpPointer));
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    // A rejected run stops before the exclusion step and, with the log off, writes no log.
    EXPECT_FALSE(FileExists(tree_.exclusionFile()));
    EXPECT_FALSE(FileExists(tree_.logFile()));
  }
}

// Each of these ran AutoKill or the kill by name for real, --dry-run and --json dropped unseen.
TEST_F(CommandLineTest, NoClassicModeRunsBesideALongOption) {
  // firstLine is compared with the raw output, so it spells out \r\n itself.
  struct Case {
    std::vector<std::wstring> arguments;
    const char* firstLine;
  };
  const Case cases[] = {
      {{L"--stop", L"--dry-run", L"-ak"}, "Options --stop and -ak cannot be used together.\r\n"},
      {{L"--stop", L"--dry-run", L"-f", L"member"},
       "Options --stop and -f cannot be used together.\r\n"},
      {{L"--restore", L"-ak"}, "Options --restore and -ak cannot be used together.\r\n"},
      {{L"--stop", L"--timeout", L"5", L"--timeout", L"9"}, "Option --timeout is given twice.\r\n"},
      {{L"--kill-holders", L"-ak"}, "Option --kill-holders requires --stop.\r\n"},
  };
  // One worker serves all cases. It is the process that "-f member" names, so its survival shows
  // that the rejected mode did not run.
  Worker& member = StartWorker(Place::kBin, L"member.exe");
  for (const Case& c : cases) {
    // Each case gets a real install dir in front, so the rejection has to come from the flags
    // under test and not from a missing target.
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(Utf8(CommandLine(L"vexa.exe", c.arguments)));
    const CapturedRun run = RunVexa(arguments);
    // Only the start of the output is fixed, since one command line can break several rules and
    // print a line for each. The compared length includes \r\n, so the first line must match to
    // its end.
    EXPECT_EQ(run.output.compare(0, std::string(c.firstLine).size(), c.firstLine), 0) << run.output;
    EXPECT_NE(run.output.find(Crlf(kUsage)), std::string::npos) << run.output;
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    EXPECT_TRUE(StillRunning(member));
  }
}

TEST_F(CommandLineTest, VersionNamesTheVersionOfTheJsonDocument) {
  const CapturedRun version = RunVexa({L"--version"});
  EXPECT_EQ(version.exitCode, 0u);
  ASSERT_EQ(version.output.compare(0, 5, "vexa "), 0) << version.output;
  const std::string number = version.output.substr(5, version.output.find('\r') - 5);
  EXPECT_EQ(version.output, "vexa " + number + "\r\n");
  const CapturedRun help = RunVexa({L"--help"});
  EXPECT_NE(help.output.find("\r\nThis is vexa " + number + ".\r\n"), std::string::npos);
  // The statuses a script must tell apart, as the manual's tables give them.
  for (const char* line :
       {"    4   interrupted: the report says what was done (--restore brings back)",
        "    5   another run holds the install dir's lock: nothing was done",
        "    0   everything recorded runs again, or nothing is recorded"})
    EXPECT_NE(help.output.find(std::string(line) + "\r\n"), std::string::npos) << line;
  const CapturedRun stop = RunCapturedApart(
      CommandLine(tree_.vexa(), {L"-d", tree_.installDir(), L"--stop", L"--dry-run", L"--json"}));
  const nlohmann::json doc = nlohmann::json::parse(stop.output, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << stop.output;
  EXPECT_EQ(doc["version"], number);
}

using JsonErrorTest = VexaTest;

// A script reads standard output as JSON whatever happened: a rejected command line and a refused
// install dir are documents too, and the text a person reads goes to standard error.
TEST_F(JsonErrorTest, EveryRefusalWritesOneDocumentAndItsTextToStandardError) {
  struct Case {
    const char* name;
    std::vector<std::wstring> arguments;
    const char* code;
    const char* message;
    bool usage;
  };
  const Case cases[] = {
      {"conflict",
       {L"--stop", L"--dry-run", L"--json", L"ak"},
       "command-line-rejected",
       "Options --stop and ak cannot be used together.\n"
       "Options --dry-run and ak cannot be used together.\n"
       "Options --json and ak cannot be used together.",
       true},
      {"bad-value",
       {L"--stop", L"--json", L"--grace", L"x"},
       "command-line-rejected",
       "Invalid value for --grace: x. A whole number from 0 to 600 is expected.",
       true},
      {"drive-root",
       {L"-d", L"C:\\", L"--stop", L"--json"},
       "install-dir-refused",
       "Refusing to kill processes: the install dir C:\\ is a drive or root folder.",
       false},
  };
  Worker& member = StartWorker(Place::kBin, L"member.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedRun run = RunCapturedApart(CommandLine(tree_.vexa(), c.arguments));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    KeepJsonDocument(std::string("error-") + c.name, run.output);
    const nlohmann::json doc = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "standard output: " << run.output;
    EXPECT_EQ(doc["mode"], "error");
    EXPECT_EQ(doc["error"]["code"], c.code);
    EXPECT_EQ(doc["error"]["message"], c.message);
    EXPECT_EQ(doc["exitStatus"], -1);
    EXPECT_EQ(run.errors, Crlf(std::string(c.message) + "\n" +
                               (c.usage ? std::string(kUsage) + kHelpPointer : "")));
    EXPECT_TRUE(StillRunning(member));
  }
}

}  // namespace
}  // namespace vexa::e2e
