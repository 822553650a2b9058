#include "kill/kill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exclude/exclude_list.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/run.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

using sim::kInstallDir;
using sim::SimProcess;
using sim::SimRun;

using Lines = std::vector<std::wstring>;

const std::wstring kWorkerPath = L"C:\\Orvane\\Core\\bin\\worker.exe";
// The same file as kWorkerPath with C: replaced by its device. KillProcessNoWait reports images in
// this form, so the expected lines are built from it.
const std::wstring kWorkerDevicePath = L"\\Device\\HarddiskVolume3\\Orvane\\Core\\bin\\worker.exe";

// Moves owners into one list, as the run modes collect them.
template <typename... Owners>
ProcessHandleList ListOf(Owners&&... owners) {
  // The list is filled with push_back because the elements of an initializer list can only be
  // copied, while these owners have to be moved. The callers' handles are given up here.
  ProcessHandleList list;
  (list.push_back(std::move(owners)), ...);
  return list;
}

// --- ElevatePrivileges ---------------------------------------------------------------------------

TEST(ElevatePrivilegesTest, EachFailureIsLoggedWithItsCodeAndTheTokenIsClosed) {
  struct Case {
    const char* what;
    std::function<void(sim::SimMachine&)> setUp;
    int32_t result;
    std::wstring line;  // debug only; empty: none
    bool held = false;  // the token holds the privilege once the call is over
  };
  const Case cases[] = {
      {"token not opened", [](sim::SimMachine& m) { m.openTokenError = win::kErrorAccessDenied; },
       0, L"ElevatePrivileges: OpenProcessToken failed with (5)."},
      {"privilege name unknown",
       [](sim::SimMachine& m) { m.lookupPrivilegeError = win::kErrorNoSuchPrivilege; }, 0,
       L"ElevatePrivileges: LookupPrivilegeValue failed with (1313)."},
      {"adjustment refused",
       [](sim::SimMachine& m) { m.adjustPrivilegesError = win::kErrorAccessDenied; }, 0,
       L"ElevatePrivileges: AdjustTokenPrivileges failed with (5)."},
      // The platform reports success with "not all assigned": the call succeeds, and says that
      // the privilege is not held.
      {"privilege not held", [](sim::SimMachine& m) { m.privilegeNotHeld = true; }, 1,
       L"ElevatePrivileges: the token does not hold SeDebugPrivilege."},
      {"enabled", [](sim::SimMachine&) {}, 1, L"", true},
  };
  for (const Case& c : cases) {
    for (bool logOn : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (logOn ? ", log on" : ", log off"));
      SimRun run{sim::Start::kInInstallDir};
      if (logOn) run.LogOn();
      c.setUp(run.machine);
      bool held = !c.held;
      EXPECT_EQ(ElevatePrivileges(&held), c.result);
      EXPECT_EQ(held, c.held);
      const Lines expected = logOn && !c.line.empty() ? Lines{c.line} : Lines{};
      EXPECT_EQ(run.ConsoleLines(), expected);
      if (logOn) {
        EXPECT_EQ(run.LogFileLinesAfterSeparator(), expected);
      }
      EXPECT_EQ(run.machine.OpenHandleCount(), 0);
    }
  }
}

// --- KillProcess ---------------------------------------------------------------------------------

TEST(KillProcessTest, EachFailureIsLoggedAndOnlyAFailedWaitOrNoKillCountsAsFailure) {
  // The process on the machine is 612 in every row. The row's pid is the one asked for, so 999
  // stands for a process that does not exist and its open fails with 87.
  struct Case {
    const char* what;
    uint32_t pid;
    std::function<void(SimProcess&)> setUp;
    KillOutcome outcome;
    Lines lines;  // debug only
  };
  const Case cases[] = {
      {"killed", 612, [](SimProcess&) {}, KillOutcome::kKilled, {}},
      // Still alive after the one-second wait: the time-out counts as killed.
      {"slow to end",
       612,
       [](SimProcess& p) { p.diesOnTerminate = false; },
       KillOutcome::kKilled,
       {}},
      {"no such process",
       999,
       [](SimProcess&) {},
       KillOutcome::kExited,
       {L"KillProcess() - OpenProcess(PROCESS_TERMINATE, FALSE, 999) FAILED with 87!"}},
      // Ended on its own, but still open elsewhere: it is not terminated again.
      {"ended, still openable",
       612,
       [](SimProcess& p) {
         // With both switches set the open succeeds although the process has ended, so the exit
         // has to be noticed after opening and before terminating. A failed open alone would not
         // cover this case.
         p.alive = false;
         p.openableAfterExit = true;
       },
       KillOutcome::kExited,
       {L"KillProcess() - process 612 has already exited."}},
      {"open refused",
       612,
       [](SimProcess& p) { p.openTerminateError = win::kErrorAccessDenied; },
       KillOutcome::kFailed,
       {L"KillProcess() - OpenProcess(PROCESS_TERMINATE, FALSE, 612) FAILED with 5!"}},
      {"termination refused",
       612,
       [](SimProcess& p) { p.terminateError = win::kErrorAccessDenied; },
       KillOutcome::kFailed,
       {L"KillProcess() - TerminateProcess() FAILED with 5!"}},
      {"wait failed",
       612,
       [](SimProcess& p) {
         // Termination was accepted here and only the wait broke, yet the outcome is kFailed:
         // without a working wait the end of the process is unconfirmed. A time-out, by contrast,
         // counts as killed.
         p.waitResult = win::kWaitFailed;
         p.waitError = win::kErrorInvalidHandle;
       },
       KillOutcome::kFailed,
       {L"WaitForSingleObject failed for process 612.  GetLastError = 6"}},
      {"close failed leaves the result",
       612,
       [](SimProcess& p) { p.closeFails = true; },
       KillOutcome::kKilled,
       {L"CloseHandle failed for process 612.  GetLastError = 6"}},
      {"wait and close failed",
       612,
       [](SimProcess& p) {
         // The wait fails with 5 and the close with 6, so the two lines show that each error code
         // is read right after its own call. A late read would report 6 twice.
         p.waitResult = win::kWaitFailed;
         p.waitError = win::kErrorAccessDenied;
         p.closeFails = true;
       },
       KillOutcome::kFailed,
       {L"WaitForSingleObject failed for process 612.  GetLastError = 5",
        L"CloseHandle failed for process 612.  GetLastError = 6"}},
  };
  for (const Case& c : cases) {
    for (bool logOn : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (logOn ? ", log on" : ", log off"));
      {
        // Each row and log state gets a new machine. The recorded calls would otherwise add up,
        // and the comparison with exactly one termination of 612 would fail from the second run
        // on.
        SimRun run{sim::Start::kInInstallDir};
        if (logOn) run.LogOn();
        c.setUp(run.machine.AddProcess(612, kWorkerPath, L"worker.exe"));
        EXPECT_EQ(KillProcessChecked(c.pid), c.outcome);
        EXPECT_EQ(run.ConsoleLines(), logOn ? c.lines : Lines{});
        if (logOn) {
          EXPECT_EQ(run.LogFileLinesAfterSeparator(), c.lines);
        }
        EXPECT_EQ(run.machine.OpenHandleCount(), 0);
        // Both kinds of kKilled, a confirmed end and a time-out, must have issued exactly one
        // termination.
        if (c.outcome == KillOutcome::kKilled) {
          EXPECT_EQ(run.machine.calls.terminated, std::vector<uint32_t>{612});
          // The slow process is still alive and has no exit code to check. Where the process did
          // die, the code is 1, the value handed to the termination.
          if (run.machine.FindProcess(612)->diesOnTerminate) {
            EXPECT_EQ(run.machine.FindProcess(612)->exitCode, 1u);
          }
        }
      }
    }
  }
}

TEST(KillProcessTest, NeverTouchesTheToolsOwnProcess) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(run.machine.selfPid, sim::kExePath, L"vexa.exe -ak");
  EXPECT_EQ(KillProcessChecked(run.machine.selfPid), KillOutcome::kProtected);
  // The refusal comes before any open: kProtected with a recorded open would mean that the check
  // ran too late.
  EXPECT_TRUE(run.machine.calls.opened.empty());
}

// --- KillProcessNoWait and CheckProcessImagePath -------------------------------------------------

class KillProcessNoWaitTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, when its local ScopedHandles are already destroyed. A
  // handle still counted here was lost on the way.
  void TearDown() override { EXPECT_EQ(run.machine.OpenHandleCount(), 0); }
  SimRun run{sim::Start::kInInstallDir};
};

TEST(KillProcessNoWaitImageCheck, OnlyProcessesUnderTheInstallDirAndNotExcludedAreTerminated) {
  // With 300 letters in one folder name the path is longer than the classic 260-character
  // MAX_PATH, so a fixed buffer of that size would cut it off and the comparison would go wrong.
  const std::wstring longDir = L"C:\\Orvane\\" + std::wstring(300, L'L');
  // The rows fix what "under the install dir" means. C:\Orvane\Core corresponds to
  // \Device\HarddiskVolume3\Orvane\Core, and the match must end at a folder boundary: Core\bin
  // passes, Core2\bin and Core.old\bin do not. Letter case and a trailing backslash make no
  // difference, and an empty install dir matches nothing.
  struct Case {
    const char* what;
    std::wstring installDir;
    std::wstring imagePath;
    // Entries are tried in list order against any part of the path, ignoring case. For the list
    // "", "tallyclerk", "Bin", "worker" the empty entry matches nothing, and "Bin" hits the folder
    // bin before "worker" gets its turn, so "Bin" is the one named.
    std::vector<std::wstring> excludes;
    bool terminated;
    std::wstring line;  // the debug-only line; empty: none
    // Set only in the row whose drive has no device, where the process supplies its own device
    // path. In the other rows the expected lines follow from imagePath.
    std::optional<std::wstring> deviceImagePath = std::nullopt;
    // Removes the C: mapping, so the install dir cannot be turned into a device path. The row
    // expects \Orvane\Core to be found without its drive.
    bool unmapDriveC = false;
  };
  const Case cases[] = {
      {"under the install dir",
       kInstallDir,
       kWorkerPath,
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - " + kWorkerDevicePath},
      {"install dir in another case",
       L"C:\\ORVANE\\core",
       kWorkerPath,
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - " + kWorkerDevicePath},
      {"same folder on another drive",
       kInstallDir,
       L"D:\\Orvane\\Core\\bin\\worker.exe",
       {},
       false,
       L""},
      {"drive without a device: the drive-less path",
       kInstallDir,
       kWorkerPath,
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - " + kWorkerDevicePath,
       kWorkerDevicePath,
       true},
      {"no drive letter",
       L"\\Orvane\\Core",
       kWorkerPath,
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - " + kWorkerDevicePath},
      {"trailing backslash",
       L"C:\\Orvane\\Core\\",
       kWorkerPath,
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - " + kWorkerDevicePath},
      {"trailing backslash keeps a sibling folder out",
       L"C:\\Orvane\\Core\\",
       L"C:\\Orvane\\Core2\\bin\\worker.exe",
       {},
       false,
       L""},
      {"a sibling folder whose name starts the same is not the install dir",
       kInstallDir,
       L"C:\\Orvane\\Core2\\bin\\worker.exe",
       {},
       false,
       L""},
      {"nor is one that adds an extension",
       kInstallDir,
       L"C:\\Orvane\\Core.old\\bin\\worker.exe",
       {},
       false,
       L""},
      {"an extension is part of the name: under Core.1",
       L"C:\\Orvane\\Core.1",
       L"C:\\Orvane\\Core.1\\bin\\worker.exe",
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - "
       L"\\Device\\HarddiskVolume3\\Orvane\\Core.1\\bin\\worker.exe"},
      {"an extension is part of the name: Core is not Core.1",
       L"C:\\Orvane\\Core.1",
       kWorkerPath,
       {},
       false,
       L""},
      {"outside the install dir", kInstallDir, L"C:\\Windows\\notepad.exe", {}, false, L""},
      {"empty install dir", L"", kWorkerPath, {}, false, L""},
      {"excluded in another case",
       kInstallDir,
       kWorkerPath,
       {L"WORKER"},
       false,
       L"Skipping exluded process: WORKER"},
      {"the first matching entry is named",
       kInstallDir,
       kWorkerPath,
       {L"", L"tallyclerk", L"Bin", L"worker"},
       false,
       L"Skipping exluded process: Bin"},
      {"exclusion is tested before the install dir",
       kInstallDir,
       L"C:\\Windows\\notepad.exe",
       {L"notepad"},
       false,
       L"Skipping exluded process: notepad"},
      {"long install dir",
       longDir,
       longDir + L"\\bin\\worker.exe",
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - \\Device\\HarddiskVolume3\\Orvane\\" +
           std::wstring(300, L'L') + L"\\bin\\worker.exe"},
      {"long image path",
       kInstallDir,
       L"C:\\Orvane\\Core\\" + std::wstring(300, L'p') + L"\\worker.exe",
       {},
       true,
       L"TerminateProcess (612) SUCCEEDED - \\Device\\HarddiskVolume3\\Orvane\\Core\\" +
           std::wstring(300, L'p') + L"\\worker.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    run.LogOn();
    // Both settings get the row's folder, so the directory that is shown and the one that is
    // matched cannot differ within a row.
    EditSettings().installDir = c.installDir;
    EditSettings().matchDir = c.installDir;
    // Replaces the whole list, also when the row has no entries, so nothing but the row's own
    // entries can exclude the process.
    ExcludeList() = c.excludes;
    if (c.unmapDriveC) run.machine.dosDevices.erase(L"C:");
    SimProcess& process = run.machine.AddProcess(612, c.imagePath, L"worker.exe");
    process.deviceImagePath = c.deviceImagePath;

    ScopedHandle handle = KillProcessNoWait(612);
    // An empty handle is the answer for a process that was left alone; it leaves the caller
    // nothing to wait for or close.
    EXPECT_EQ(static_cast<bool>(handle), c.terminated);
    EXPECT_EQ(run.machine.calls.terminated,
              c.terminated ? std::vector<uint32_t>{612} : std::vector<uint32_t>{});
    if (c.terminated) {
      EXPECT_EQ(process.exitCode, 1u);
    }
    EXPECT_EQ(run.machine.calls.waited, std::vector<uint32_t>{})
        << "KillProcessNoWait waits for nothing";
    // The one open handle is the one handed back. In the rows without a termination, the handle
    // used to inspect the process must be closed already.
    EXPECT_EQ(run.machine.OpenHandleCount(), c.terminated ? 1 : 0);
    const Lines expected = c.line.empty() ? Lines{} : Lines{c.line};
    EXPECT_EQ(run.ConsoleLines(), expected);
    EXPECT_EQ(run.LogFileLinesAfterSeparator(), expected);
    // Comes after the output checks because this call writes a debug line of its own while the log
    // is on. Moving the handle in passes on the duty to close it.
    if (handle) WaitForProcessHandleList(ListOf(std::move(handle)));
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
  }
}

// A refused termination is reported in the debug output, not through the return value. The caller
// gets a handle as after a success and must still pass it on.
TEST_F(KillProcessNoWaitTest, ARefusedTerminationStillHandsBackTheHandle) {
  run.LogOn();
  run.machine.AddProcess(612, kWorkerPath, L"worker.exe").terminateError = win::kErrorAccessDenied;
  ScopedHandle handle = KillProcessNoWait(612);
  ASSERT_TRUE(handle);
  EXPECT_EQ(run.ConsoleLines(), Lines{L"TerminateProcess (612) FAILED (5) - " + kWorkerDevicePath});
  EXPECT_EQ(run.machine.OpenHandleCount(), 1);
  WaitForProcessHandleList(ListOf(std::move(handle)));
}

// The three processes fail at different steps: 999 does not exist, 612 refuses to be opened, and
// 748 opens but does not give its image name. For 748 the path cannot be checked, so it must not
// be terminated, and TearDown checks that its handle was closed.
TEST_F(KillProcessNoWaitTest, NothingIsWrittenWhenTheProcessCannotBeOpenedOrItsImageRead) {
  run.LogOn();
  run.machine.AddProcess(612, kWorkerPath, L"worker.exe").openTerminateError =
      win::kErrorAccessDenied;
  run.machine.AddProcess(748, kWorkerPath, L"worker.exe").failImageFileName = true;
  EXPECT_FALSE(KillProcessNoWait(999));
  EXPECT_FALSE(KillProcessNoWait(612));
  EXPECT_FALSE(KillProcessNoWait(748));
  EXPECT_EQ(run.machine.ConsoleText(), L"");
  EXPECT_TRUE(run.machine.calls.terminated.empty());
}

TEST_F(KillProcessNoWaitTest, TheSameProcessTwiceGivesTwoHandles) {
  run.LogOn();
  SimProcess& worker = run.machine.AddProcess(612, kWorkerPath, L"worker.exe");
  // The process has to survive the first termination. Otherwise the second call could not open it
  // and there would be no second handle.
  worker.diesOnTerminate = false;
  // The second termination is refused.
  worker.onOpen = [](SimProcess& self, uint32_t) {
    // One KillProcessNoWait call opens the process once, so the count is 2 during the second call.
    // Setting the error from the start would make the first termination fail too.
    if (self.opens == 2) self.terminateError = win::kErrorAccessDenied;
  };
  ScopedHandle first = KillProcessNoWait(612);
  ScopedHandle second = KillProcessNoWait(612);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(run.ConsoleLines(),
            (Lines{L"TerminateProcess (612) SUCCEEDED - " + kWorkerDevicePath,
                   L"TerminateProcess (612) FAILED (5) - " + kWorkerDevicePath}));
  WaitForProcessHandleList(ListOf(std::move(first), std::move(second)));
  EXPECT_EQ(run.machine.calls.waited, (std::vector<uint32_t>{612, 612}));
}

TEST_F(KillProcessNoWaitTest, CheckProcessImagePathHandsBackTheDevicePath) {
  run.machine.AddProcess(612, kWorkerPath, L"worker.exe");
  // A raw handle without an owner, which is why the test closes it by hand at the end; TearDown
  // would count it otherwise.
  const Handle handle = run.machine.OpenProcess(win::kMaximumAllowed, false, 612);
  std::wstring imagePath;
  EXPECT_EQ(CheckProcessImagePath(handle, kInstallDir, &imagePath), 1);
  EXPECT_EQ(imagePath, kWorkerDevicePath);
  // -1 is kept for input that cannot be judged: an empty handle, no place for the path, or an
  // empty install dir. An empty dir must not count as a prefix of every path.
  EXPECT_EQ(CheckProcessImagePath(Handle(), kInstallDir, &imagePath), -1);
  EXPECT_EQ(CheckProcessImagePath(handle, kInstallDir, nullptr), -1);
  EXPECT_EQ(CheckProcessImagePath(handle, L"", &imagePath), -1);
  run.machine.CloseHandle(handle);
}

// --- WaitForProcessHandleList --------------------------------------------------------------------

std::wstring HandleText(const std::wstring& line) {
  const std::wstring marker = L" for handle ";
  const std::size_t at = line.find(marker);
  // A line without the marker gives an empty text, which the caller's ASSERT_FALSE turns into a
  // failure. A line ending in " for handle 1a4" gives "1a4".
  return at == std::wstring::npos ? std::wstring() : line.substr(at + marker.size());
}

TEST_F(KillProcessNoWaitTest, WaitForProcessHandleListReportsEachWaitAndClosesEveryHandle) {
  run.machine.AddProcess(612, kWorkerPath, L"worker.exe");
  // This one outlives its termination, so its wait runs into the time-out, 258. The failed wait of
  // 800 is printed as unsigned, which makes it 4294967295.
  run.machine.AddProcess(748, kWorkerPath, L"worker.exe").diesOnTerminate = false;
  SimProcess& broken = run.machine.AddProcess(800, kWorkerPath, L"worker.exe");
  broken.waitResult = win::kWaitFailed;
  ScopedHandle h612 = KillProcessNoWait(612);
  ScopedHandle h748 = KillProcessNoWait(748);
  ScopedHandle h800 = KillProcessNoWait(800);
  // The values are copied before the owners are moved into the list, because the moved-from owners
  // can no longer be asked for them.
  const Handle handles[] = {h612.get(), h748.get(), h800.get()};
  // The log goes on only now, so the three terminations above leave no lines and the console holds
  // the wait lines alone.
  run.LogOn();

  // Four entries go in, but the empty one in second place is skipped: it yields no line and does
  // not stop the entries after it.
  WaitForProcessHandleList(
      ListOf(std::move(h612), ScopedHandle(), std::move(h748), std::move(h800)));

  const Lines lines = run.ConsoleLines();
  ASSERT_EQ(lines.size(), 3u);
  const std::wstring head = L"WaitForProcessHandleList() returned ";
  EXPECT_EQ(lines[0].substr(0, lines[0].find(L" for handle ")), head + L"0");
  EXPECT_EQ(lines[1].substr(0, lines[1].find(L" for handle ")), head + L"258");
  EXPECT_EQ(lines[2].substr(0, lines[2].find(L" for handle ")), head + L"4294967295");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::wstring hex = HandleText(lines[i]);
    ASSERT_FALSE(hex.empty());
    // Checked before the conversion because std::stoull would also accept a 0x prefix and would
    // silently stop at the first character that is not a digit.
    EXPECT_EQ(hex.find_first_not_of(L"0123456789abcdefABCDEF"), std::wstring::npos) << hex.c_str();
    EXPECT_EQ(std::stoull(hex, nullptr, 16), handles[i].value());
  }
  EXPECT_EQ(run.LogFileLinesAfterSeparator(), lines);
  EXPECT_EQ(run.machine.calls.waited, (std::vector<uint32_t>{612, 748, 800}));
}

TEST_F(KillProcessNoWaitTest, AnEmptyHandleListWritesNothing) {
  run.LogOn();
  // Covers a list with no entries and, in the next call, a list whose one entry is empty. Neither
  // may reach a wait.
  WaitForProcessHandleList({});
  WaitForProcessHandleList(ListOf(ScopedHandle()));
  EXPECT_EQ(run.machine.ConsoleText(), L"");
  EXPECT_TRUE(run.machine.calls.waited.empty());
}

// --- the -P path ---------------------------------------------------------------------------------

class KillByPidTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(run.machine.OpenHandleCount(), 0); }
  int32_t RunPids(std::vector<std::wstring> pids) {
    // The options go in front, so {612, 748} becomes -d, the install dir, -P, 612, 748. The list
    // is a copy, so the caller's is unchanged.
    pids.insert(pids.begin(), {L"-d", kInstallDir, L"-P"});
    return run.RunVexa(pids);
  }
  SimRun run{sim::Start::kInInstallDir};
};

TEST_F(KillByPidTest, TerminatesAllBeforeWaitingForAny) {
  run.machine.AddProcess(612, kWorkerPath, L"worker.exe");
  run.machine.AddProcess(748, L"C:\\Orvane\\Core\\java\\bin\\javaw.exe", L"javaw.exe");
  EXPECT_EQ(RunPids({L"612", L"748"}), 0);
  // If each process were waited for in turn, the order would be terminate, wait, terminate, wait.
  // Here both terminations come first, so the processes can end at the same time.
  EXPECT_EQ(run.machine.calls.sequence,
            (std::vector<std::string>{"terminate 612", "terminate 748", "wait 612", "wait 748"}));
  EXPECT_EQ(run.machine.ConsoleText(), L"") << "with the log off the -P path writes nothing";
}

TEST_F(KillByPidTest, TheSamePidTwiceIsHandledTwice) {
  SimProcess& worker = run.machine.AddProcess(612, kWorkerPath, L"worker.exe");
  // Still alive at the second attempt, so it is opened, terminated and waited for twice: repeated
  // IDs are not merged.
  worker.diesOnTerminate = false;
  EXPECT_EQ(RunPids({L"612", L"612"}), 0);
  EXPECT_EQ(run.machine.calls.sequence,
            (std::vector<std::string>{"terminate 612", "terminate 612", "wait 612", "wait 612"}));
}

TEST_F(KillByPidTest, ASecondAttemptOnAnEndedProcessCollectsNoHandle) {
  run.machine.AddProcess(612, kWorkerPath, L"worker.exe");
  EXPECT_EQ(RunPids({L"612", L"612"}), 0);
  // The process died at the first attempt, so the second finds nothing to open and adds neither a
  // termination nor a wait.
  EXPECT_EQ(run.machine.calls.sequence, (std::vector<std::string>{"terminate 612", "wait 612"}));
}

TEST_F(KillByPidTest, NoneKillableWaitsForNothingAndExitsWithZero) {
  run.machine.SetEnv(L"VEXA_DEBUG", L"1");
  run.machine.AddProcess(700, L"C:\\Windows\\notepad.exe", L"notepad.exe");
  run.machine.AddProcess(748, L"C:\\Orvane\\Core\\bin\\fixwatch.exe", L"fixwatch.exe");
  run.machine.AddProcess(800, kWorkerPath, L"worker.exe").openTerminateError =
      win::kErrorAccessDenied;
  // Four reasons for leaving a process alone: it does not exist, it runs outside the install dir,
  // it is excluded, or it refuses to be opened. None of them changes the exit status of the -P
  // path.
  EXPECT_EQ(RunPids({L"999", L"700", L"748", L"800"}), 0);
  EXPECT_TRUE(run.machine.calls.terminated.empty());
  EXPECT_TRUE(run.machine.calls.waited.empty());
  const Lines lines = run.ConsoleLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), L"Exiting with: 0");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), L"Skipping exluded process: fixwatch"), 1);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(L"WaitForProcessHandleList"), std::wstring::npos) << line.c_str();
    EXPECT_EQ(line.find(L"TerminateProcess"), std::wstring::npos) << line.c_str();
  }
}

}  // namespace
}  // namespace vexa
