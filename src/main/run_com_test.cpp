// COM around the run mode: initialised only for the WMI provider, released once after the mode.
#include <gtest/gtest.h>

#include <vector>

#include "main/run.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::SimMachine;
using sim::SimRun;

// Both values have the top bit set, so as int32_t they are negative and count as failures in
// InitializeCom.
constexpr int32_t kEUnexpected = static_cast<int32_t>(0x8000FFFF);
constexpr int32_t kRpcETooLate = static_cast<int32_t>(0x80010119);

// Notes how many WMI objects are still alive whenever COM is released.
class ComMachine : public SimMachine {
 public:
  void CoUninitialize() override {
    // Noted before the call is passed on, so the count is what was alive when the release began.
    liveAtUninitialize.push_back(wmi.liveObjects);
    SimMachine::CoUninitialize();
  }
  // One entry for each release, so the length tells how often COM was released.
  std::vector<int> liveAtUninitialize;
};

// Gives each test a machine with one process that both providers can report: it is in the process
// table and in the WMI rows under the same id.
class RunComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.AddProcess(100, L"C:\\Orvane\\Core\\worker.exe", L"worker.exe");
    machine.wmi.rows = {{100, L"C:\\Orvane\\Core\\worker.exe", L"worker.exe"}};
  }

  int32_t RunWith(std::vector<const wchar_t*> args) {
    // Run takes argv[0] as the program's name and looks for options from index 1. The vector is a
    // copy, so the insertion leaves the caller's arguments alone.
    args.insert(args.begin(), L"vexa.exe");
    return vexa::Run(static_cast<int>(args.size()), args.data());
  }

  static bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    // The size is compared first because the subtraction below would wrap around for a text
    // shorter than the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  // Must stay ahead of run, which takes it at construction: members are built in this order and
  // destroyed in reverse.
  ComMachine machine;
  SimRun run{machine};
};

// Whatever the mode, a WMI run must initialise COM once, set its security once and release it
// once. S_FALSE is 1, so it passes the test for negative results and, like success, needs a
// matching release.
TEST_F(RunComTest, WmiRunInitialisesComOnceAroundTheRunMode) {
  struct Case {
    const char* what;
    std::vector<const wchar_t*> args;
    bool viaMissingNtCall;  // WMI because the NT call is missing, not because of VEXA_USE_WMI
    int32_t coInitializeHr;
    // Killing by PID creates no WMI locator, yet COM is still set up, since Run decides that
    // before it looks at the mode.
    bool usesProvider;
  } cases[] = {
      {"list", {L"-l"}, false, 0, true},
      {"AutoKill, several snapshots", {L"-ak"}, false, 0, true},
      {"kill by name", {L"-f", L"worker"}, false, 0, true},
      {"kill by PID", {L"-P", L"100"}, false, 0, false},
      {"COM already initialised on the thread", {L"-l"}, false, win::kSFalse, true},
      {"NT call missing", {L"-l"}, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The process state is global and outlives a case, so what the last run set has to go before
    // the next one.
    ResetProcessState();
    machine.wmi = sim::SimWmi();
    machine.wmi.rows = {{100, L"C:\\Orvane\\Core\\worker.exe", L"worker.exe"}};
    machine.wmi.coInitializeHr = c.coInitializeHr;
    machine.liveAtUninitialize.clear();
    // An earlier case may have terminated the process, and the kill cases need it alive.
    machine.FindProcess(100)->alive = true;
    machine.hasNtQuery = !c.viaMissingNtCall;
    if (c.viaMissingNtCall)
      machine.env.erase(L"VEXA_USE_WMI");
    else
      machine.SetEnv(L"VEXA_USE_WMI", L"1");

    EXPECT_EQ(RunWith(c.args), 0);
    EXPECT_EQ(machine.wmi.coInitializeCalls, 1);
    EXPECT_EQ(machine.wmi.coInitializeSecurityCalls, 1);
    EXPECT_EQ(machine.wmi.coUninitializeCalls, 1);
    // A single 0 proves two things: COM was released exactly once, and no WMI object was left at
    // that moment.
    EXPECT_EQ(machine.liveAtUninitialize, std::vector<int>{0}) << "a COM object outlived COM";
    EXPECT_EQ(machine.wmi.locatorsWithoutCom, 0);
    EXPECT_EQ(machine.wmi.locatorsCreated > 0, c.usesProvider);
  }
}

// With no VEXA_USE_WMI set the native provider is chosen, and neither listing nor killing may
// touch COM.
TEST_F(RunComTest, NativeProviderLeavesComAlone) {
  for (const wchar_t* mode : {L"-l", L"-ak"}) {
    SCOPED_TRACE(testing::Message() << mode);
    ResetProcessState();
    machine.FindProcess(100)->alive = true;
    EXPECT_EQ(RunWith({mode}), 0);
    EXPECT_EQ(machine.wmi.coInitializeCalls, 0);
    EXPECT_EQ(machine.wmi.coInitializeSecurityCalls, 0);
    EXPECT_EQ(machine.wmi.coUninitializeCalls, 0);
    EXPECT_EQ(machine.wmi.locatorsCreated, 0);
  }
}

// Each failure must end the run with -1 before a mode starts. The number of releases depends on
// the step that failed: a refused library leaves nothing to release, while refused security comes
// after a successful initialisation and needs one.
TEST_F(RunComTest, FailedComStartEndsTheRunBeforeTheRunMode) {
  struct Case {
    const char* what;
    int32_t coInitializeHr;
    int32_t securityHr;
    int securityCalls;
    int uninitializeCalls;
    std::wstring tail;
  } cases[] = {
      {"COM library refused", kEUnexpected, 0, 0, 0,
       L"Failed to initialize COM library. Error code = 0x8000ffff\nFailed to initialize COM.\n"},
      {"thread already in another apartment", win::kRpcEChangedMode, 0, 0, 0,
       L"Failed to initialize COM library. Error code = 0x80010106\nFailed to initialize COM.\n"},
      {"security refused", 0, kRpcETooLate, 1, 1,
       L"Failed to initialize security. Error code = 0x80010119\nFailed to initialize COM.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetProcessState();
    machine.wmi = sim::SimWmi();
    machine.wmi.rows = {{100, L"C:\\Orvane\\Core\\worker.exe", L"worker.exe"}};
    machine.wmi.coInitializeHr = c.coInitializeHr;
    machine.wmi.coInitializeSecurityHr = c.securityHr;
    machine.SetEnv(L"VEXA_USE_WMI", L"1");
    // With debug output on, a run that reached its end would print the "Exiting with: " line, so
    // its absence below means something.
    machine.SetEnv(L"VEXA_DEBUG", L"1");
    machine.forbidTerminate = true;
    machine.ClearConsole();

    EXPECT_EQ(RunWith({L"-ak"}), -1);
    // Only the end is compared, because the debug header comes before the failure lines.
    EXPECT_TRUE(EndsWith(machine.ConsoleText(), c.tail)) << machine.ConsoleText().size();
    EXPECT_EQ(machine.ConsoleText().find(L"Exiting with: "), std::wstring::npos);
    EXPECT_EQ(machine.wmi.coInitializeCalls, 1);
    EXPECT_EQ(machine.wmi.coInitializeSecurityCalls, c.securityCalls);
    EXPECT_EQ(machine.wmi.coUninitializeCalls, c.uninitializeCalls);
    EXPECT_EQ(machine.wmi.locatorsCreated, 0) << "a run mode ran";
    EXPECT_TRUE(machine.IsAlive(100));

    // Always-on messages: in the log file as well.
    const std::string log = machine.ReadFileBytes(sim::kLogPath);
    EXPECT_NE(log.find(" : Failed to initialize COM.\r\n"), std::string::npos);
    // The file would otherwise still hold this case's message and satisfy the next case's check.
    machine.DeleteFile(sim::kLogPath);
  }
}

}  // namespace
}  // namespace vexa
