// A run that ends before its report under --json: standard output carries the error's document
// alone, the human text goes to standard error, the log keeps what it always kept.
#include "main/refusal.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/usage.h"
#include "report/json_text.h"
#include "report/report_json.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using Json = nlohmann::json;

TEST(JsonRefusal, EveryRefusalIsOneDocumentOnStandardOutputAndItsTextOnStandardError) {
  const std::wstring usage = std::wstring(kUsageText) + L"\n";
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    std::function<void(sim::SimMachine&)> setUp;
    std::string code;
    std::wstring message;
    bool usage;
    bool logged;  // the message reaches the log file
  };
  const Case cases[] = {
      {"a classic mode beside --stop",
       {L"--stop", L"--dry-run", L"--json", L"ak"},
       nullptr,
       "command-line-rejected",
       L"Options --stop and ak cannot be used together.\n"
       L"Options --dry-run and ak cannot be used together.\n"
       L"Options --json and ak cannot be used together.",
       true,
       true},
      {"an unknown flag",
       {L"--stop", L"--json", L"-x"},
       nullptr,
       "command-line-rejected",
       L"Invalid flag: -x",
       true,
       false},
      {"--json without its mode",
       {L"--json"},
       nullptr,
       "command-line-rejected",
       L"Option --json requires --stop or --restore.",
       true,
       true},
      {"--json with --help",
       {L"--help", L"--json"},
       nullptr,
       "command-line-rejected",
       L"Options --json and --help cannot be used together.",
       true,
       true},
      {"--json with --version",
       {L"--json", L"--version"},
       nullptr,
       "command-line-rejected",
       L"Options --json and --version cannot be used together.",
       true,
       true},
      {"a refused install dir",
       {L"-d", L"C:\\", L"--stop", L"--json"},
       nullptr,
       "install-dir-refused",
       L"Refusing to kill processes: the install dir C:\\ is a drive or root folder.",
       false,
       true},
      {"privileges not adjusted",
       {L"--restore", L"--json"},
       [](sim::SimMachine& m) { m.openTokenError = win::kErrorAccessDenied; },
       "privileges-not-adjusted",
       L"Failed to elevate user privileges.",
       false,
       true},
      {"COM not initialised",
       {L"--stop", L"--json"},
       [](sim::SimMachine& m) {
         m.SetEnv(L"VEXA_USE_WMI", L"1");
         m.wmi.coInitializeHr = static_cast<int32_t>(0x8000FFFF);
       },
       "com-not-initialized",
       L"Failed to initialize COM library. Error code = 0x8000ffff\nFailed to initialize COM.",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimRun run{sim::Start::kInInstallDir};
    run.machine.AddProcess(100, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe");
    run.machine.forbidTerminate = true;
    run.machine.SetEnv(L"VEXA_DEBUG", L"1");
    if (c.setUp) c.setUp(run.machine);
    EXPECT_EQ(run.RunVexa(c.args), -1);

    const Json doc = Json::parse(Utf8FromWide(run.machine.ConsoleText()), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << Utf8FromWide(run.machine.ConsoleText());
    const Json expected = {{"schemaVersion", kJsonSchemaVersion},
                           {"tool", "vexa"},
                           {"version", ToolVersion()},
                           {"mode", "error"},
                           {"error", {{"code", c.code}, {"message", Utf8FromWide(c.message)}}},
                           {"exitStatus", -1}};
    EXPECT_EQ(doc, expected);
    // Every rejected line here has an option that starts with "--": the usage text points to them.
    EXPECT_EQ(run.machine.ErrorText(),
              c.message + L"\n" + (c.usage ? usage + kHelpPointer + L"\n" : L""));
    const std::string log = run.machine.ReadFileBytes(sim::kLogPath);
    const std::string last = Utf8FromWide(c.message.substr(c.message.rfind(L'\n') + 1));
    EXPECT_EQ(log.find(" : " + last + "\r\n") != std::string::npos, c.logged) << log;
    EXPECT_TRUE(run.machine.IsAlive(100));
  }
}

// The counterpart without --json: the same install dir refusal goes through WriteRefusalLines, and
// a code other than the command line's brings no usage text with it.
TEST(JsonRefusal, WithoutJsonTheTextStaysOnTheConsoleAndStandardErrorGetsNothing) {
  sim::SimRun run{sim::Start::kInInstallDir};
  EXPECT_EQ(run.RunVexa({L"-d", L"C:\\", L"--stop"}), -1);
  EXPECT_EQ(run.machine.ConsoleText(),
            L"Refusing to kill processes: the install dir C:\\ is a drive or root folder.\n");
  EXPECT_EQ(run.machine.ErrorText(), L"");
}

}  // namespace
}  // namespace vexa
