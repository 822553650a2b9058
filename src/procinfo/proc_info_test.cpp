/*
 * Checks on a simulated machine which provider a run chooses, and what the snapshot of the install
 * dir's processes returns and prints. The first two tests set the environment, call SelectProvider
 * and read the choice back from useNtProcInfo. The others share a fixture with three processes,
 * two of them in the install dir, and call GetProcessList directly. Counts of how often a process
 * was opened show whether the listing reused the facts already read.
 */
#include "procinfo/proc_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/run.h"
#include "procinfo/nt_proc_info.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

using sim::SimProcess;
using sim::SimRun;

const std::wstring kNative = L"Using NtProcInfo.";
const std::wstring kWmiAsked = L"KILL_WITH_WMI=1 is set.  Using WMI.";
const std::wstring kNoNtCall = L"NtQueryInformationProcess not found on system.  Using WMI.";

TEST(SelectProviderTest, OnlyExactlyOneAsksForWmiAndAMissingNtCallForcesIt) {
  struct Case {
    const char* what;
    std::optional<std::wstring> useWmi;  // VEXA_USE_WMI, unset when empty
    bool hasNtQuery;
    int32_t useNtProcInfo;
    std::wstring message;
  };
  // A missing NT call outranks the variable: with the call gone, even the value 1 gives the
  // message about the call, not the one about the request. With the call present, the value must
  // be 1 and no more, so 1 and a blank stays native, as does the overlong value of 1 + 40 = 41
  // characters.
  const Case cases[] = {
      {"unset", std::nullopt, true, 1, kNative},
      {"empty", L"", true, 1, kNative},
      {"0", L"0", true, 1, kNative},
      {"01", L"01", true, 1, kNative},
      {"1 and a blank", L"1 ", true, 1, kNative},
      {"true", L"true", true, 1, kNative},
      {"too long for 32 characters", L"1" + std::wstring(40, L' '), true, 1, kNative},
      {"1", L"1", true, 0, kWmiAsked},
      {"no NT call, unset", std::nullopt, false, 0, kNoNtCall},
      {"no NT call, 0", L"0", false, 0, kNoNtCall},
      {"no NT call, 1", L"1", false, 0, kNoNtCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    run.LogOn();
    if (c.useWmi) run.machine.SetEnv(L"VEXA_USE_WMI", *c.useWmi);
    run.machine.hasNtQuery = c.hasNtQuery;
    useNtProcInfo = 1 - c.useNtProcInfo;  // so that the choice has to be written

    SelectProvider();
    EXPECT_EQ(useNtProcInfo, c.useNtProcInfo);
    // Comparing the whole list also proves that a single line was written; a second message would
    // fail the case.
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::wstring>{c.message});
    EXPECT_EQ(run.LogFileLinesAfterSeparator(), std::vector<std::wstring>{c.message});
  }
}

// LogOn is not called here, so the message is held back while the choice of WMI still takes
// effect.
TEST(SelectProviderTest, SaysNothingWithTheLogOff) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.SetEnv(L"VEXA_USE_WMI", L"1");
  SelectProvider();
  EXPECT_EQ(useNtProcInfo, 0);
  EXPECT_EQ(run.machine.ConsoleText(), L"");
}

class GetProcessListTest : public ::testing::Test {
 protected:
  // worker is kept while two more processes are added, so the reference AddProcess returns must
  // stay valid as the machine grows.
  GetProcessListTest() {
    worker = &run.machine.AddProcess(612, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe -a");
    run.machine.AddProcess(700, L"C:\\Windows\\notepad.exe", L"notepad.exe");
    javaw =
        &run.machine.AddProcess(748, L"C:\\Orvane\\Core\\java\\bin\\javaw.exe", L"javaw -jar x");
  }
  // Runs after the test body, when the provider local to it has been destroyed, so a handle still
  // open here was leaked.
  void TearDown() override { EXPECT_EQ(run.machine.OpenHandleCount(), 0); }

  SimRun run{sim::Start::kInInstallDir};
  SimProcess* worker;
  SimProcess* javaw;
};

// Process 700 is left out because neither its path nor its command line contains the install dir.
TEST_F(GetProcessListTest, HandsOutTheNativeProviderAndTheInstallDirsProcesses) {
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), 2);
  EXPECT_EQ(pids, (std::vector<uint32_t>{612, 748}));
  ASSERT_NE(provider, nullptr);
  EXPECT_NE(dynamic_cast<NtProcInfo*>(provider.get()), nullptr);
}

TEST_F(GetProcessListTest, WithTheDebugSwitchOffNothingIsListedNorReadTwice) {
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), 2);
  EXPECT_EQ(run.machine.ConsoleText(), L"");
  EXPECT_EQ(worker->opens, 1);
  EXPECT_EQ(javaw->opens, 1);
}

TEST_F(GetProcessListTest, WithTheLogOnListsEachProcessAndAnEmptyLine) {
  run.LogOn();
  // Gone by the time of the listing: its line shows what the snapshot read, which is not read
  // again.
  javaw->exitOnOpen = 2;
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), 2);

  const std::vector<std::wstring> expected = {
      L"  - (612) C:\\Orvane\\Core\\bin\\worker.exe",
      L"  - (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe",
      L"",
  };
  EXPECT_EQ(run.ConsoleLines(), expected);
  EXPECT_EQ(run.LogFileLinesAfterSeparator(), expected);
  EXPECT_EQ(worker->opens, 1);
}

TEST_F(GetProcessListTest, WithTheLogOnAndNoMatchOnlyTheEmptyLine) {
  run.LogOn();
  // Both folders move to a place none of the three processes uses. Finding 0 is a success, so the
  // provider is still handed out.
  EditSettings().installDir = EditSettings().matchDir = L"D:\\Elsewhere";
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), 0);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(run.ConsoleLines(), std::vector<std::wstring>{L""});
}

TEST_F(GetProcessListTest, TheListingShowsTheSnapshotsFactsWhateverTheProcessHidesSince) {
  run.LogOn();
  // Readable for the snapshot, unreadable for anything after it.
  worker->onOpen = [](SimProcess& self, uint32_t) { self.failPebRead = self.opens >= 2; };
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), 2);
  const std::vector<std::wstring> expected = {
      L"  - (612) C:\\Orvane\\Core\\bin\\worker.exe",
      L"  - (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe",
      L"",
  };
  EXPECT_EQ(run.ConsoleLines(), expected);
  EXPECT_EQ(run.LogFileLinesAfterSeparator(), expected);
}

}  // namespace
}  // namespace vexa
