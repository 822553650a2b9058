#include "state/process_state.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "exclude/exclude_list.h"
#include "kill/protected_processes.h"
#include "log/log_stream.h"
#include "procinfo/proc_info.h"
#include "sim/run_settings_for_tests.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

// Readers get the run settings read-only, and the writer's accessor is closed to anyone who is
// not its friend: a stray write is a compile error, not a test failure.
template <typename T, typename = void>
struct CanReachWriter : std::false_type {};
template <typename T>
struct CanReachWriter<T, std::void_t<decltype(T::Settings())>> : std::true_type {};

static_assert(std::is_same_v<decltype(Settings()), const RunSettings&>,
              "readers see the run settings as const");
static_assert(!CanReachWriter<RunSettingsWriter>::value,
              "only the writer's friends reach the writable settings");

TEST(ProcessStateTest, ResetBringsEveryPartBackToItsFirstValue) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  machine.selfPid = 4242;

  // Every part away from its first value, the log with a line still being built.
  run.LogOn();
  Log() << L"half a line";
  RunSettings& settings = EditSettings();
  settings.installDir = L"C:\\Orvane\\Core";
  settings.productString = L"OVNCORE";
  settings.installDirArg = L"C:\\x";
  settings.productInstallDirProvided = true;
  settings.runMode = VEXA_AUTOKILL;
  settings.nameList = {L"worker"};
  settings.pidArgList = {612};
  ExcludeList() = {L"only-this"};
  useNtProcInfo = 0;
  RecordProtectedProcesses();
  ASSERT_TRUE(debugEnabled);
  ASSERT_TRUE(IsProtectedProcess(4242));

  ResetProcessState();

  // The line being built reaches the file when the log closes.
  EXPECT_EQ(
      machine.ReadFileBytes(sim::kLogPath),
      sim::LogLine(machine, std::string(66, '-')) + sim::LogPrefix(machine, 4242) + "half a line");
  EXPECT_FALSE(Log().IsFileOpen());
  EXPECT_FALSE(Log().consoleEcho);
  EXPECT_TRUE(Log().atLineStart);
  EXPECT_EQ(Log().processId, 4242u);
  EXPECT_FALSE(debugEnabled);
  EXPECT_EQ(useNtProcInfo, 1);
  EXPECT_EQ(ExcludeList(), kBuiltInExcludes);
  EXPECT_FALSE(IsProtectedProcess(4242));
  const RunSettings& fresh = Settings();
  EXPECT_EQ(fresh.installDir, L"");
  EXPECT_EQ(fresh.productString, L"");
  EXPECT_EQ(fresh.installDirArg, L"");
  EXPECT_FALSE(fresh.productInstallDirProvided);
  EXPECT_EQ(fresh.runMode, VEXA_NONE);
  EXPECT_TRUE(fresh.nameList.empty());
  EXPECT_TRUE(fresh.pidArgList.empty());
}

TEST(ProcessStateTest, TheLogIsMadeAgainAfterAResetWithTheProcessIdOfThatMoment) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  machine.selfPid = 100;
  EXPECT_EQ(Log().processId, 100u);
  machine.selfPid = 200;
  EXPECT_EQ(Log().processId, 100u);  // the log in use keeps its ID
  ResetProcessState();
  EXPECT_EQ(Log().processId, 200u);
}

}  // namespace
}  // namespace vexa
