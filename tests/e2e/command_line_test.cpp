// Rejected command lines: the message, the usage text, the exit status, and nothing written.
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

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
       {L"-L", L"--l", L"-x"},
       "Invalid flag: -L\nInvalid flag: --l\nInvalid flag: -x\n"},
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

}  // namespace
}  // namespace vexa::e2e
