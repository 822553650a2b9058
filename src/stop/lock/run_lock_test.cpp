// The lock of an install dir on the simulated machine: free, held by another run that lets it go
// in time or not, abandoned by a run that crashed, and every call of it failing.
#include "stop/lock/run_lock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::kInstallDir;
using sim::SimMachine;
using sim::SimRun;

// The names need the machine's upcase table, so they are made once a machine is installed.
std::wstring Lock() { return RunLockName(kInstallDir); }
std::wstring Holder() { return RunLockHolderName(kInstallDir); }

uint32_t HolderIn(const SimMachine& m) {
  const auto it = m.sections.find(Holder());
  uint32_t pid = 0;
  if (it != m.sections.end() && it->second.bytes.size() >= sizeof pid)
    std::memcpy(&pid, it->second.bytes.data(), sizeof pid);
  return pid;
}

void SetHolder(SimMachine& m, uint32_t pid) {
  std::string bytes(sizeof pid, '\0');
  std::memcpy(&bytes[0], &pid, sizeof pid);
  m.sections[Holder()].bytes = bytes;
}

// Another run (PID 5150) holds the lock and names itself beside it.
void HeldByAnotherRun(SimMachine& m, uint64_t releasedAfter, bool abandoned = false) {
  sim::SimMutex& mutex = m.mutexes[Lock()];
  mutex.ownerPid = 5150;
  mutex.releasedAt = releasedAfter == 0 ? 0 : m.tickCount + releasedAfter;
  mutex.abandoned = abandoned;
  SetHolder(m, 5150);
}

TEST(RunLockNameTest, EverySpellingOfOneFolderGetsOneLockAndNoPathReachesTheName) {
  struct Row {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  };
  const Row rows[] = {
      {L"C:\\Orvane\\Core", L"c:\\ORVANE\\core", true},
      {L"C:\\Orvane\\Core", L"C:\\Orvane\\Core\\", true},
      {L"C:\\Orvane\\Core", L"C:/Orvane/Core", true},
      {L"C:\\Orvane\\Core", L"C:\\Orvane\\Core2", false},
      {L"C:\\Orvane\\Core", L"D:\\Orvane\\Core", false},
      // A different folder whose letters would read the same with the separators dropped.
      {L"C:\\Orvane\\Core", L"C:\\OrvaneCore", false},
      // Every letter as NTFS folds it, not only 'A' to 'Z'.
      {L"C:\\\u00d6rvane\\Core", L"C:\\\u00f6rvane\\core", true},
      {L"C:\\\u041e\u0440\u0432\u0430\u043d", L"C:\\\u043e\u0420\u0412\u0410\u041d", true},
      {L"C:\\Stra\u00dfe", L"C:\\STRASSE", false},
  };
  SimRun run;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a, row.a + std::wcslen(row.a)) + " / " +
                 std::string(row.b, row.b + std::wcslen(row.b)));
    EXPECT_EQ(RunLockName(row.a) == RunLockName(row.b), row.same);
    EXPECT_EQ(RunLockHolderName(row.a) == RunLockHolderName(row.b), row.same);
    const std::wstring name = RunLockName(row.b);
    ASSERT_EQ(name.rfind(L"Global\\vexa-run-", 0), 0u);
    EXPECT_EQ(name.size(), std::wstring(L"Global\\vexa-run-").size() + 16);
    EXPECT_EQ(name.find(L'\\', 7), std::wstring::npos);
    EXPECT_EQ(RunLockHolderName(row.b), name + L"-holder");
  }
}

// An ASCII install dir keeps the name it had before every letter was folded, so that runs of an
// older vexa and of this one still exclude each other.
TEST(RunLockNameTest, AnAsciiFolderKeepsItsName) {
  SimRun run;
  EXPECT_EQ(RunLockName(L"C:\\Orvane\\CORE"), L"Global\\vexa-run-232768ec396d6eae");
}

class RunLockTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(m.OpenHandleCount(), 0); }

  RunLockOutcome Take(RunLock& lock, uint64_t waitFor = 10000) {
    return lock.Take(
        kInstallDir, m.tickCount + waitFor, [this](uint32_t pid) { waits.push_back(pid); },
        [this] { return m.consoleControl != win::kNoConsoleControl; });
  }

  SimMachine m;
  SimRun run{m, sim::Start::kInInstallDir};
  std::vector<uint32_t> waits;  // the holder named each time a wait began or the holder changed
};

TEST_F(RunLockTest, AFreeLockIsTakenAtOnceNamesThisRunAndIsLetGoWhole) {
  const uint64_t start = m.tickCount;
  {
    RunLock lock;
    const RunLockOutcome outcome = Take(lock);
    EXPECT_EQ(outcome.result, RunLockResult::kTaken);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(m.mutexes[Lock()].ownerPid, m.selfPid);
    EXPECT_EQ(HolderIn(m), m.selfPid);
    EXPECT_TRUE(waits.empty());
  }
  EXPECT_EQ(m.tickCount, start);
  EXPECT_EQ(m.mutexes[Lock()].ownerPid, 0u);
  EXPECT_EQ(m.mutexes[Lock()].releases, 1);
  EXPECT_EQ(HolderIn(m), 0u) << "a later waiter must not name a run that has ended";
}

// The second run waits for the first, names it, and takes the lock the moment it is let go.
TEST_F(RunLockTest, ALockHeldByAnotherRunIsWaitedForAndTakenWhenLetGo) {
  HeldByAnotherRun(m, 3000);
  const uint64_t start = m.tickCount;
  RunLock lock;
  const RunLockOutcome outcome = Take(lock);
  EXPECT_EQ(outcome.result, RunLockResult::kTaken);
  EXPECT_EQ(waits, std::vector<uint32_t>{5150});
  EXPECT_EQ(m.tickCount, start + 3000);
  EXPECT_EQ(HolderIn(m), m.selfPid);
}

TEST_F(RunLockTest, ALockHeldPastTheDeadlineNamesItsHolderAndIsNotTaken) {
  HeldByAnotherRun(m, 0);
  const uint64_t start = m.tickCount;
  RunLock lock;
  const RunLockOutcome outcome = Take(lock, 5000);
  EXPECT_EQ(outcome.result, RunLockResult::kHeld);
  EXPECT_EQ(outcome.holderPid, 5150u);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(m.tickCount, start + 5000) << "the wait ends at the deadline, not later";
  EXPECT_EQ(m.mutexes[Lock()].ownerPid, 5150u);
  EXPECT_EQ(HolderIn(m), 5150u) << "the holder's name is left as it is";
  EXPECT_EQ(RunLockRefusalText(outcome, L"C:\\Orvane\\Core"),
            L"Another vexa run on C:\\Orvane\\Core (PID 5150) still holds its lock at the "
            L"deadline: nothing was done.");
}

// Four runs in a row: the waiter is told of each new holder once.
TEST_F(RunLockTest, AWaiterNamesEachNewHolderOnce) {
  HeldByAnotherRun(m, 0);
  int slices = 0;
  RunLock lock;
  const RunLockOutcome outcome = lock.Take(
      kInstallDir, m.tickCount + 10000, [this](uint32_t pid) { waits.push_back(pid); },
      [this, &slices] {
        // The holder changes under the waiter: 5150 for three slices, then 5151, then 5152.
        ++slices;
        if (slices == 3) SetHolder(m, 5151);
        if (slices == 6) SetHolder(m, 5152);
        if (slices == 8) m.mutexes[Lock()].releasedAt = m.tickCount + 1;
        return false;
      });
  EXPECT_EQ(outcome.result, RunLockResult::kTaken);
  EXPECT_EQ(waits, (std::vector<uint32_t>{5150, 5151, 5152}));
}

// A crashed run cannot keep every later run out: its lock is taken, and the run says whose it was.
TEST_F(RunLockTest, AnAbandonedLockCountsAsTakenAndNamesTheRunThatLeftIt) {
  HeldByAnotherRun(m, 1000, true);
  RunLock lock;
  const RunLockOutcome outcome = LockInstallDir(&lock, L"C:\\Orvane\\Core", kInstallDir,
                                                m.tickCount + 10000, [] { return false; });
  EXPECT_EQ(outcome.result, RunLockResult::kTakenAbandoned);
  EXPECT_EQ(outcome.holderPid, 5150u);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(HolderIn(m), m.selfPid);
  EXPECT_EQ(run.ConsoleLines(),
            (std::vector<std::wstring>{
                L"Waiting for another vexa run on C:\\Orvane\\Core (PID 5150)...",
                L"The last vexa run on C:\\Orvane\\Core (PID 5150) ended without letting its lock "
                L"go; its work may be half done."}));
}

TEST_F(RunLockTest, ACtrlCWhileWaitingEndsTheWaitWithoutTheLock) {
  HeldByAnotherRun(m, 0);
  int slices = 0;
  RunLock lock;
  const RunLockOutcome outcome = lock.Take(
      kInstallDir, m.tickCount + 30000, [](uint32_t) {}, [&slices] { return ++slices == 4; });
  EXPECT_EQ(outcome.result, RunLockResult::kInterrupted);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(m.mutexes[Lock()].takes, 0);
  EXPECT_EQ(RunLockRefusalText(outcome, L"C:\\Orvane\\Core"),
            L"Interrupted while waiting for another vexa run on C:\\Orvane\\Core: nothing was "
            L"done.");
}

// Where the lock cannot be had, no run goes on unlocked; where only the holder's name cannot be
// written, the lock still holds.
TEST_F(RunLockTest, EachFailingCallOfTheLockFailsClosedOrOnlyLosesTheName) {
  struct Row {
    const char* what;
    void (*fail)(SimMachine&);
    RunLockResult result;
    uint32_t error;
  };
  const Row rows[] = {
      {"a mutex of that name made for others alone",
       [](SimMachine& m) { m.mutexes[Lock()].createError = win::kErrorAccessDenied; },
       RunLockResult::kUnavailable, win::kErrorAccessDenied},
      {"the name taken by an object of another type",
       [](SimMachine& m) { m.mutexes[Lock()].createError = win::kErrorInvalidHandle; },
       RunLockResult::kUnavailable, win::kErrorInvalidHandle},
      {"a holder section made for others alone",
       [](SimMachine& m) { m.sections[Holder()].createError = win::kErrorAccessDenied; },
       RunLockResult::kUnavailable, win::kErrorAccessDenied},
      {"the wait fails",
       [](SimMachine& m) { m.mutexes[Lock()].waitError = win::kErrorInvalidHandle; },
       RunLockResult::kUnavailable, win::kErrorInvalidHandle},
      {"the holder's name cannot be written",
       [](SimMachine& m) { m.sections[Holder()].writeError = win::kErrorAccessDenied; },
       RunLockResult::kTaken, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m.mutexes.clear();
    m.sections.clear();
    row.fail(m);
    {
      RunLock lock;
      const RunLockOutcome outcome = Take(lock);
      EXPECT_EQ(outcome.result, row.result);
      EXPECT_EQ(outcome.error, row.error);
      EXPECT_EQ(lock.held(), row.result == RunLockResult::kTaken);
      if (row.result == RunLockResult::kUnavailable) {
        EXPECT_EQ(RunLockRefusalText(outcome, L"C:\\Orvane\\Core"),
                  L"The lock of C:\\Orvane\\Core cannot be taken (error " +
                      std::to_wstring(row.error) + L"): nothing was done.");
      }
    }
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.mutexes[Lock()].ownerPid, 0u);
  }
}

// A holder's name that cannot be read costs the waiter the PID in its line, not the wait.
TEST_F(RunLockTest, AHolderNameThatCannotBeReadIsLeftOut) {
  HeldByAnotherRun(m, 0);
  m.sections[Holder()].readError = win::kErrorAccessDenied;
  RunLock lock;
  const RunLockOutcome outcome = LockInstallDir(&lock, L"C:\\Orvane\\Core", kInstallDir,
                                                m.tickCount + 1000, [] { return false; });
  EXPECT_EQ(outcome.result, RunLockResult::kHeld);
  EXPECT_EQ(outcome.holderPid, 0u);
  EXPECT_EQ(run.ConsoleLines(),
            std::vector<std::wstring>{L"Waiting for another vexa run on C:\\Orvane\\Core..."});
  EXPECT_EQ(RunLockRefusalText(outcome, L"C:\\Orvane\\Core"),
            L"Another vexa run on C:\\Orvane\\Core still holds its lock at the deadline: nothing "
            L"was done.");
}

}  // namespace
}  // namespace vexa
