// The simulated windows behave as the logic that asks programs to close relies on: a process's
// windows are listed with it and vanish with it, a request to close ends it at once, later on the
// simulated clock or never, and failures come back as Win32 reports them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/platform.h"
#include "sim/sim_machine.h"

namespace vexa {
namespace {

using sim::SimMachine;
using sim::SimWindow;

// The exit code Win32 reports for a process that has not ended yet.
constexpr uint32_t kStillActive = 259;

// Uses EXPECT because ASSERT needs a void function, so a failed enumeration is recorded and the
// test goes on with whatever list came back. Each call adds one to the machine's count of
// enumerations.
std::vector<TopLevelWindow> Windows(SimMachine& machine) {
  std::vector<TopLevelWindow> windows;
  EXPECT_TRUE(machine.EnumTopLevelWindows(&windows));
  return windows;
}

TEST(SimWindowsTest, ListsEveryWindowOfEveryLiveProcessWithItsVisibility) {
  SimMachine machine;
  machine.AddProcess(10, L"C:\\Orvane\\Core\\bin\\console.exe", L"console.exe");
  machine.AddProcess(11, L"C:\\Orvane\\Core\\bin\\tray.exe", L"tray.exe");
  machine.AddProcess(12, L"C:\\Windows\\explorer.exe", L"explorer.exe");
  const uint64_t first = machine.AddWindow(10).handle;
  const uint64_t hidden = machine.AddWindow(11, false).handle;
  const uint64_t second = machine.AddWindow(10).handle;
  machine.AddWindow(12);
  // Ends the process by its flag alone, without a terminate call; its window must drop out of the
  // list, leaving three of the four added.
  machine.FindProcess(12)->alive = false;

  const std::vector<TopLevelWindow> windows = Windows(machine);
  // Stops here on a wrong count, since the checks below index the list. They expect the order in
  // which windows were added (10, 11, 10), not grouped by process.
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].handle, first);
  EXPECT_EQ(windows[0].processId, 10u);
  EXPECT_TRUE(windows[0].visible);
  EXPECT_EQ(windows[1].handle, hidden);
  EXPECT_EQ(windows[1].processId, 11u);
  EXPECT_FALSE(windows[1].visible);
  EXPECT_EQ(windows[2].handle, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(machine.windows.enumerations, 1);
}

TEST(SimWindowsTest, FailingEnumerationReportsItsErrorAndNoWindows) {
  SimMachine machine;
  machine.AddProcess(10, L"C:\\Orvane\\Core\\bin\\console.exe", L"console.exe");
  machine.AddWindow(10);
  machine.windows.enumerateError = win::kErrorAccessDenied;
  // Starts with one entry, so the check for an empty list proves that the failing call cleared it.
  std::vector<TopLevelWindow> windows = {TopLevelWindow{}};
  EXPECT_FALSE(machine.EnumTopLevelWindows(&windows));
  EXPECT_EQ(machine.GetLastError(), win::kErrorAccessDenied);
  EXPECT_TRUE(windows.empty());
}

struct CloseCase {
  const char* name;
  // No value means the request is ignored; 0 ends the process within the request itself, before
  // the clock moves.
  std::optional<uint32_t> closesAfterMs;
  uint64_t elapsed;  // simulated milliseconds after the request
  bool aliveAfter;   // whether the process still runs then
  uint32_t exitCodeAfter;
};

class SimCloseTest : public ::testing::TestWithParam<CloseCase> {};

// The process entry stays findable after its end, which is how the exit code can be read in both
// outcomes.
TEST_P(SimCloseTest, RequestEndsTheProcessWhenItsWindowSays) {
  const CloseCase& c = GetParam();
  SimMachine machine;
  machine.AddProcess(10, L"C:\\Orvane\\Core\\bin\\editor.exe", L"editor.exe");
  SimWindow& window = machine.AddWindow(10);
  window.closesAfterMs = c.closesAfterMs;
  window.exitCode = 7;
  const uint64_t handle = window.handle;

  ASSERT_TRUE(machine.PostCloseMessage(handle));
  machine.ElapseMilliseconds(c.elapsed);
  EXPECT_EQ(machine.IsAlive(10), c.aliveAfter);
  EXPECT_EQ(machine.FindProcess(10)->exitCode, c.exitCodeAfter);
  // A request counts as posted once it is accepted, even if the window then ignores it.
  EXPECT_EQ(machine.windows.posted, std::vector<uint64_t>{handle});
  // A window goes with its process; one that was ignored is still there.
  EXPECT_EQ(Windows(machine).size(), c.aliveAfter ? 1u : 0u);
}

// 1999 and 2000 ms pin the boundary of a 2000 ms delay: the process ends exactly when it falls
// due. Each name becomes part of a test name, so it must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, SimCloseTest,
    ::testing::Values(CloseCase{"AtOnce", 0u, 0, false, 7},
                      CloseCase{"LaterNotYet", 2000u, 1999, true, kStillActive},
                      CloseCase{"LaterDue", 2000u, 2000, false, 7},
                      CloseCase{"Ignored", std::nullopt, 600000, true, kStillActive}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// The first request falls due at 2000 ms; the second, made at 1000 ms, would fall due at 6000 ms.
// The process must be gone at 2000 ms, so the earlier end wins.
TEST(SimWindowsTest, SecondRequestNeverPutsOffTheEnd) {
  SimMachine machine;
  machine.AddProcess(10, L"C:\\Orvane\\Core\\bin\\editor.exe", L"editor.exe");
  SimWindow& slow = machine.AddWindow(10);
  slow.closesAfterMs = 2000u;
  SimWindow& slower = machine.AddWindow(10);
  slower.closesAfterMs = 5000u;
  ASSERT_TRUE(machine.PostCloseMessage(slow.handle));
  machine.ElapseMilliseconds(1000);
  ASSERT_TRUE(machine.PostCloseMessage(slower.handle));
  machine.ElapseMilliseconds(1000);
  EXPECT_FALSE(machine.IsAlive(10));
}

TEST(SimWindowsTest, TerminatedProcessKeepsItsExitCodeWhenItsCloseFallsDue) {
  SimMachine machine;
  machine.AddProcess(10, L"C:\\Orvane\\Core\\bin\\editor.exe", L"editor.exe");
  SimWindow& window = machine.AddWindow(10);
  window.closesAfterMs = 2000u;
  window.exitCode = 7;
  // The request has to come before the termination, because a window of a dead process takes no
  // messages. Its end is then still pending at 2000 ms when the clock runs to 5000 ms, and must
  // not replace exit code 1 with 7.
  ASSERT_TRUE(machine.PostCloseMessage(window.handle));
  const Handle process = machine.OpenProcess(win::kMaximumAllowed, false, 10);
  ASSERT_TRUE(process);
  ASSERT_TRUE(machine.TerminateProcess(process, 1));
  machine.CloseHandle(process);
  machine.ElapseMilliseconds(5000);
  EXPECT_EQ(machine.FindProcess(10)->exitCode, 1u);
}

TEST(SimWindowsTest, FailingPostsReportTheirErrorAndCloseNothing) {
  SimMachine machine;
  machine.AddProcess(10, L"C:\\Orvane\\Core\\bin\\editor.exe", L"editor.exe");
  machine.AddProcess(11, L"C:\\Orvane\\Core\\bin\\tray.exe", L"tray.exe");
  SimWindow& refusing = machine.AddWindow(10);
  refusing.postError = win::kErrorAccessDenied;
  const uint64_t gone = machine.AddWindow(11).handle;
  machine.FindProcess(11)->alive = false;

  // A live window that refuses, a window whose process has died, and a handle that no window has;
  // the last two give the same error.
  const struct {
    uint64_t handle;
    uint32_t error;
  } cases[] = {
      {refusing.handle, win::kErrorAccessDenied},
      {gone, win::kErrorInvalidWindowHandle},
      {0xDEAD0, win::kErrorInvalidWindowHandle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    EXPECT_FALSE(machine.PostCloseMessage(c.handle));
    EXPECT_EQ(machine.GetLastError(), c.error);
  }
  EXPECT_TRUE(machine.IsAlive(10));
  // Unlike an ignored request, a refused one leaves no entry here.
  EXPECT_TRUE(machine.windows.posted.empty());
}

}  // namespace
}  // namespace vexa
