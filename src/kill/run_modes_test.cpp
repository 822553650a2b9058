// List mode, kill by name and AutoKill on the simulated machine, with the native provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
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
using sim::SimMachine;
using sim::SimProcess;
using sim::SimRun;

using Lines = std::vector<std::wstring>;
using Pids = std::vector<uint32_t>;

const std::wstring kWorker = L"C:\\Orvane\\Core\\bin\\worker.exe";
// Chosen so that the name "worker" matches both this path and kWorker, while "worker2" and
// "orker2" match this one alone.
const std::wstring kWorker2 = L"C:\\Orvane\\Core\\lib\\worker2.exe";
const std::wstring kJavaw = L"C:\\Orvane\\Core\\java\\bin\\javaw.exe";
const std::wstring kAgent = L"C:\\Orvane\\Core\\bin\\agent.exe";
const std::wstring kFixwatch = L"C:\\Orvane\\Core\\bin\\fixwatch.exe";
// The two Tessel paths differ only in case and both have to be found by the lower-case search for
// "tessel".
const std::wstring kTessel1 = L"C:\\Orvane\\Core\\tessel\\bin\\TesselWorker.exe";
const std::wstring kTessel2 = L"C:\\Orvane\\Core\\tessel\\bin\\tesselworker.exe";

std::size_t CountLine(const Lines& lines, const std::wstring& line) {
  // Compares whole lines, so a text that merely appears inside a longer line is not counted.
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// --- verdicts
// --------------------------------------------------------------------------------------

TEST(VerdictTextTest, EachOutcomeEndsItsVerdictLineWithItsOwnText) {
  const struct {
    KillOutcome outcome;
    const wchar_t* text;
  } cases[] = {
      {KillOutcome::kKilled, L"...KILLED."},
      {KillOutcome::kFailed, L"...NOT KILLED."},
      {KillOutcome::kExited, L"...EXITED."},
      {KillOutcome::kProtected, L"...SKIPPED."},
  };
  // The text is wrapped in a std::wstring to compare characters; two bare pointers would be
  // compared by address.
  for (const auto& c : cases) EXPECT_EQ(std::wstring(VerdictText(c.outcome)), c.text);
}

// --- list mode -----------------------------------------------------------------------------------

// List mode must never terminate anything: the machine fails the test on any termination.
class ListModeTest : public ::testing::Test {
 protected:
  // 700 lies outside the install dir and must be missing from both the listing and the count,
  // which is why the tests expect 2 and not 3.
  ListModeTest() {
    run.machine.forbidTerminate = true;
    run.machine.AddProcess(612, kWorker, L"worker.exe -a");
    run.machine.AddProcess(700, L"C:\\Windows\\notepad.exe", L"notepad.exe");
    run.machine.AddProcess(748, kJavaw, L"javaw -jar x");
  }
  void TearDown() override {
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
    EXPECT_TRUE(run.machine.calls.terminated.empty());
  }
  SimRun run{sim::Start::kInInstallDir};
};

TEST_F(ListModeTest, ListsTheInstallDirsProcessesAndTheirCount) {
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-l"}), 0);
  // With the log off the command lines and the empty line after each process are missing, because
  // ListProcesses sends them to the debug output. The path lines and the total with its
  // surrounding empty lines appear in either state.
  EXPECT_EQ(run.machine.ConsoleText(),
            L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe\n"
            L"Process: (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe\n"
            L"\n"
            L"A total of 2 processes are running from C:\\Orvane\\Core.\n"
            L"\n");
}

TEST(ListModeTable, TheTotalLineKeepsItsPluralAndUnreadableFactsLeaveThePathEmpty) {
  // Each row narrows or moves the install dir, so that the same two processes give a count of 0 or
  // 1. The total line has one wording for all counts, hence "1 processes".
  struct Case {
    const char* what;
    std::wstring installDir;
    // Runs after both processes have been added, so a row can look one up and change it.
    std::function<void(SimMachine&)> setUp;
    std::wstring console;
  };
  const Case cases[] = {
      {"no process", L"D:\\Nowhere", [](SimMachine&) {},
       L"\nA total of 0 processes are running from D:\\Nowhere.\n\n"},
      {"one process", L"C:\\Orvane\\Core\\java", [](SimMachine&) {},
       L"Process: (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe\n"
       L"\nA total of 1 processes are running from C:\\Orvane\\Core\\java.\n\n"},
      // Found by the snapshot, gone when its facts are asked for: listed as the snapshot saw it.
      {"gone after the snapshot", L"C:\\Orvane\\Core\\java",
       [](SimMachine& m) { m.FindProcess(748)->exitOnOpen = 2; },
       L"Process: (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe\n"
       L"\nA total of 1 processes are running from C:\\Orvane\\Core\\java.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    row.machine.forbidTerminate = true;
    row.machine.AddProcess(612, kWorker, L"worker.exe -a");
    row.machine.AddProcess(748, kJavaw, L"javaw -jar x");
    c.setUp(row.machine);
    EXPECT_EQ(row.RunVexa({L"-d", c.installDir, L"-l"}), 0);
    EXPECT_EQ(row.machine.ConsoleText(), c.console);
    EXPECT_TRUE(row.machine.calls.terminated.empty());
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

TEST_F(ListModeTest, WithTheLogOnEachProcessGetsItsCommandLineAndAnEmptyLine) {
  run.LogOn();
  // Called directly and not through RunVexa, so the console holds only what the listing itself
  // writes.
  EXPECT_EQ(ListProcesses(), 0);
  // The first three lines come from the snapshot and the rest from ListProcesses. Two empty lines
  // stand together before the total: the debug line that closes process 748 and the one that opens
  // the closing lines.
  const Lines expected = {
      L"  - (612) C:\\Orvane\\Core\\bin\\worker.exe",
      L"  - (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe",
      L"",
      L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe",
      L"612 - worker.exe -a",
      L"",
      L"Process: (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe",
      L"748 - javaw -jar x",
      L"",
      L"",
      L"A total of 2 processes are running from C:\\Orvane\\Core.",
      L"",
  };
  EXPECT_EQ(run.ConsoleLines(), expected);
  EXPECT_EQ(run.LogFileLinesAfterSeparator(), expected);
}

TEST_F(ListModeTest, ASnapshotFailureListsNothingAndExitsWithMinusOne) {
  run.machine.failEnumProcesses = true;
  // A negative count makes ListProcesses return before it writes a path or a total. The error line
  // does not depend on the log, so it appears here with the log off.
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-l"}), -1);
  EXPECT_EQ(run.machine.ConsoleText(), L"EnumProcesses failed with (5).\n");
}

// --- kill by name --------------------------------------------------------------------------------

// The install dir's processes for kill by name: two workers, a Java process whose command line
// holds the token rmid, an agent, an excluded watcher (built-in entry fixwatch) and an outsider.
void AddNamedProcesses(SimMachine& m) {
  // The quoted path and the -serve option make this differ from 1000, which has the same file name
  // but a plain command line.
  m.AddProcess(612, kWorker, L"\"C:\\Orvane\\Core\\bin\\worker.exe\" -serve");
  m.AddProcess(613, kWorker2, L"worker2.exe");
  m.AddProcess(640, kJavaw, L"javaw.exe rmid -J-Dsun.rmi.activation.port=1098");
  m.AddProcess(800, kAgent, L"agent.exe --poll");
  // The word worker on this command line would make the name "worker" match. The process survives
  // that name because exclusion is tested before the match.
  m.AddProcess(900, kFixwatch, L"fixwatch --watch worker");
  // Shares its file name with 612 but lies outside the install dir, so the snapshot must leave it
  // out whatever name is given.
  m.AddProcess(1000, L"C:\\Windows\\System32\\worker.exe", L"worker.exe");
}

void AddTesselProcesses(SimMachine& m) {
  m.AddProcess(700, kTessel1, L"TesselWorker.exe -n 1");
  m.AddProcess(701, kTessel2, L"tesselworker.exe -n 2");
}

TEST(KillByNameTest, WhichProcessesBelongToAName) {
  // A row runs its names against the same six processes, plus whatever its setUp adds or changes.
  // A name selects a process when it occurs anywhere in the executable path or equals a whole
  // token of the command line, in both cases ignoring letter case.
  struct Case {
    const char* what;
    std::vector<std::wstring> names;
    std::function<void(SimMachine&)> setUp;
    // 1 only when a selected process was left alive or the snapshot failed. A name that selects
    // nothing gives 0.
    int32_t result;
    // In the order of termination. In the row javaw, worker2, worker this is 640, 613, 612: the
    // names form the outer loop, and by the third name 613 is already gone, although "worker"
    // would match it.
    Pids terminated;
    std::wstring console;  // with the log off
  };
  const auto none = [](SimMachine&) {};
  // The Tessel rows have no line per process. The sweep kills 700 and 701 without a verdict, and
  // the name pass then takes a new snapshot in which they are gone. It finds no match, which still
  // gives 0. In the row with the empty snapshot the "No processes found." line appears twice
  // because each name takes its own snapshot.
  const Case cases[] = {
      {"a name that matches nothing", {L"nomatch"}, none, 0, {}, L""},
      {"an empty name", {L""}, none, 0, {}, L""},
      {"part of an executable path",
       {L"orker2"},
       none,
       0,
       {613},
       L"Process: (613) C:\\Orvane\\Core\\lib\\worker2.exe...KILLED.\n"},
      {"a whole command-line token in another case",
       {L"RMID"},
       none,
       0,
       {640},
       L"Process: (640) C:\\Orvane\\Core\\java\\bin\\javaw.exe...KILLED.\n"},
      {"only part of a command-line token", {L"rmi"}, none, 0, {}, L""},
      {"an excluded process is not killed", {L"fixwatch"}, none, 0, {}, L""},
      {"a process that cannot be killed",
       {L"agent"},
       [](SimMachine& m) { m.FindProcess(800)->terminateError = win::kErrorAccessDenied; },
       1,
       {},
       L""},
      {"names are run in their order",
       {L"javaw", L"worker2", L"worker"},
       none,
       0,
       {640, 613, 612},
       L"Process: (640) C:\\Orvane\\Core\\java\\bin\\javaw.exe...KILLED.\n"
       L"Process: (613) C:\\Orvane\\Core\\lib\\worker2.exe...KILLED.\n"
       L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...KILLED.\n"},
      {"a process matching two names dies for the first",
       {L"worker.exe", L"serve"},
       none,
       0,
       {612},
       L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...KILLED.\n"},
      {"an empty snapshot",
       {L"worker", L"agent"},
       [](SimMachine&) { EditSettings().installDir = EditSettings().matchDir = L"D:\\None"; },
       0,
       {},
       L"No processes found.\nNo processes found.\n"},
      {"Tessel in any case sweeps first",
       {L"TESSEL"},
       AddTesselProcesses,
       0,
       {700, 701},
       L"Killing all TESSEL processes...\n"},
      {"a name that contains tessel",
       {L"mytesselhost"},
       AddTesselProcesses,
       0,
       {700, 701},
       L"Killing all mytesselhost processes...\n"},
      {"rmid, then tessel",
       {L"rmid", L"tessel"},
       AddTesselProcesses,
       0,
       {640, 700, 701},
       L"Process: (640) C:\\Orvane\\Core\\java\\bin\\javaw.exe...KILLED.\n"
       L"Killing all tessel processes...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    AddNamedProcesses(run.machine);
    // Comes after the named processes were added and the run was built, since rows look up 800 or
    // overwrite the run's install dir.
    c.setUp(run.machine);
    EXPECT_EQ(KillNamedProcesses(c.names), c.result);
    EXPECT_EQ(run.machine.calls.terminated, c.terminated);
    EXPECT_EQ(run.machine.ConsoleText(), c.console);
    // The names worker and worker.exe would both match this path, so its survival shows that the
    // snapshot limits the reach of a name.
    EXPECT_TRUE(run.machine.IsAlive(1000)) << "outside the install dir";
    EXPECT_TRUE(run.machine.IsAlive(900)) << "excluded";
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
  }
}

class KillByNameLogTest : public ::testing::Test {
 protected:
  KillByNameLogTest() {
    AddNamedProcesses(run.machine);
    // Turned on after the processes are in place; the tests then compare the complete output of
    // one call.
    run.LogOn();
  }
  void TearDown() override { EXPECT_EQ(run.machine.OpenHandleCount(), 0); }
  SimRun run{sim::Start::kInInstallDir};
};

TEST_F(KillByNameLogTest, ReportsEachVerdictAndANameThatLeftAProcessAlive) {
  // The failing process comes after one that dies, so the name ends with one kill and one failure.
  // A single failure is enough to make the result 1.
  run.machine.FindProcess(613)->terminateError = win::kErrorAccessDenied;
  EXPECT_EQ(KillNamedProcesses({L"worker"}), 1);
  // The listing leaves out 1000, which is outside the install dir. The line about the refused
  // termination stands before the verdict for 613, because the verdict is written after
  // KillProcessChecked has returned. 640 and 800 do not match and leave no line, while the
  // excluded 900 is reported without regard to the name.
  const Lines expected = {
      L"KillProcessByName(worker) called",
      L"  - (612) C:\\Orvane\\Core\\bin\\worker.exe",
      L"  - (613) C:\\Orvane\\Core\\lib\\worker2.exe",
      L"  - (640) C:\\Orvane\\Core\\java\\bin\\javaw.exe",
      L"  - (800) C:\\Orvane\\Core\\bin\\agent.exe",
      L"  - (900) C:\\Orvane\\Core\\bin\\fixwatch.exe",
      L"",
      L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...KILLED.",
      L"612 - \"C:\\Orvane\\Core\\bin\\worker.exe\" -serve",
      L"",
      L"KillProcess() - TerminateProcess() FAILED with 5!",
      L"Process: (613) C:\\Orvane\\Core\\lib\\worker2.exe...NOT KILLED.",
      L"613 - worker2.exe",
      L"",
      L"Process was exluded: C:\\Orvane\\Core\\bin\\fixwatch.exe(900)",
      L"The name 'worker' was found but not killed!",
      L"Process was not killed by name: worker",
  };
  EXPECT_EQ(run.ConsoleLines(), expected);
  EXPECT_EQ(run.LogFileLinesAfterSeparator(), expected);
}

TEST_F(KillByNameLogTest, AnExcludedMatchIsNotFoundAndEveryExcludedProcessIsReportedPerName) {
  EXPECT_EQ(KillNamedProcesses({L"fixwatch", L"javaw"}), 0);
  const Lines lines = run.ConsoleLines();
  // Twice because there are two names: each one walks a fresh snapshot and reports the exclusion
  // again.
  EXPECT_EQ(CountLine(lines, L"Process was exluded: C:\\Orvane\\Core\\bin\\fixwatch.exe(900)"), 2u);
  // The excluded process is passed over before the name is marked as found, so a name that matches
  // nothing else is reported as not found, and its result stays 0.
  EXPECT_EQ(CountLine(lines, L"The name 'fixwatch' was NOT found in the process list."), 1u);
  EXPECT_EQ(CountLine(lines, L"The name 'javaw' was NOT found in the process list."), 0u);
  EXPECT_EQ(run.machine.calls.terminated, Pids{640});
}

TEST_F(KillByNameLogTest, ASnapshotFailureCountsAsANameLeftAlive) {
  run.machine.failEnumProcesses = true;
  EXPECT_EQ(KillNamedProcesses({L"worker"}), 1);
  // Without a snapshot it is unknown whether the name still runs, so KillProcessByName returns 1
  // and KillNamedProcesses reports the name like one that left a process alive.
  EXPECT_EQ(run.ConsoleLines(), (Lines{
                                    L"KillProcessByName(worker) called",
                                    L"EnumProcesses failed with (5).",
                                    L"",
                                    L"KillProcessByName(): Could not get process list.",
                                    L"Process was not killed by name: worker",
                                }));
}

TEST(KillByNameTessel, TheSweepTerminatesAllBeforeWaitingAndASurvivorIsKilledAfter) {
  SimRun run{sim::Start::kInInstallDir};
  AddNamedProcesses(run.machine);
  AddTesselProcesses(run.machine);
  // 701 outlives its first termination. That leaves it for the name pass, which would otherwise
  // find no Tessel process.
  run.machine.FindProcess(701)->diesOnTerminate = false;
  EXPECT_EQ(KillProcessByName(L"Tessel"), 0);
  // The first four calls are the sweep, with both terminations before both waits. The last two are
  // the name pass, which kills one process at a time and waits for it at once. Its wait times out,
  // which counts as killed, so the result is 0.
  EXPECT_EQ(run.machine.calls.sequence,
            (std::vector<std::string>{"terminate 700", "terminate 701", "wait 700", "wait 701",
                                      "terminate 701", "wait 701"}));
  // 700 died in the sweep and gets no verdict line. 701 gets one because the name pass met it
  // again.
  EXPECT_EQ(run.machine.ConsoleText(),
            L"Killing all Tessel processes...\n"
            L"Process: (701) C:\\Orvane\\Core\\tessel\\bin\\tesselworker.exe...KILLED.\n");
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
}

TEST(KillByNameTessel, TheSweepLooksAtTheExecutablePathOnly) {
  SimRun run{sim::Start::kInInstallDir};
  // Holds tessel on its command line but not in its path. The sweep reads both and tests the path
  // alone, so this process must survive.
  run.machine.AddProcess(612, kWorker, L"worker.exe --tessel");
  AddTesselProcesses(run.machine);
  // Here 1 means that the sweep had a process list and ran, whether or not it killed anything; 0
  // means there was no list. This is the reverse of the other run modes' results.
  EXPECT_EQ(KillTesselProcesses(), 1);
  EXPECT_EQ(run.machine.calls.terminated, (Pids{700, 701}));
}

TEST(KillByNameRun, OneNameOfThreeLeavingAProcessAliveMakesTheExitStatusOne) {
  SimRun run{sim::Start::kInInstallDir};
  AddNamedProcesses(run.machine);
  // The failing name stands in the middle, which shows that the names after it are still run and
  // that their success does not reset the result to 0.
  run.machine.FindProcess(800)->terminateError = win::kErrorAccessDenied;
  run.machine.SetEnv(L"VEXA_DEBUG", L"1");
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-f", L"worker2", L"agent", L"javaw"}), 1);
  // The refused termination of 800 is not recorded here, so the list shows the two kills that went
  // through.
  EXPECT_EQ(run.machine.calls.terminated, (Pids{613, 640}));
  const Lines lines = run.ConsoleLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), L"Exiting with: 1");
  EXPECT_EQ(CountLine(lines, L"Process was not killed by name: agent"), 1u);
  EXPECT_EQ(CountLine(lines, L"Process was not killed by name: worker2"), 0u);
  EXPECT_EQ(CountLine(lines, L"Process was not killed by name: javaw"), 0u);
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
}

TEST(KillByNameRun, ExitStatusZeroWhenEveryNameKilledOrFoundNothing) {
  SimRun run{sim::Start::kInInstallDir};
  AddNamedProcesses(run.machine);
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-f", L"worker2", L"nomatch"}), 0);
  // The name that matched nothing is mentioned only in the debug output, so the console shows the
  // one kill.
  EXPECT_EQ(run.machine.ConsoleText(),
            L"Process: (613) C:\\Orvane\\Core\\lib\\worker2.exe...KILLED.\n");
}

TEST(KillByNameRun, ASnapshotFailureMakesTheExitStatusOne) {
  SimRun run{sim::Start::kInInstallDir};
  AddNamedProcesses(run.machine);
  run.machine.failEnumProcesses = true;
  // KillProcessByName returns 1 for want of a process list, and that value travels through
  // KillNamedProcesses to the exit status.
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-f", L"worker"}), 1);
}

// --- AutoKill ------------------------------------------------------------------------------------

// Two processes that die, one that refuses, one excluded (built-in entry fixwatch) and an outsider.
void AddAutoKillProcesses(SimMachine& m) {
  m.AddProcess(612, kWorker, L"worker.exe -a");
  m.AddProcess(748, kJavaw, L"javaw -jar x");
  // Can be opened but refuses to be terminated, so it reaches the failed count and not the exited
  // one.
  m.AddProcess(800, kAgent, L"agent.exe").terminateError = win::kErrorAccessDenied;
  m.AddProcess(900, kFixwatch, L"fixwatch --watch");
  m.AddProcess(1000, L"C:\\Windows\\System32\\svchost.exe", L"svchost.exe -k netsvcs");
}

std::wstring Summary(int total, int killed, int failed, int exited) {
  // Builds the text expected with the log off. The skipped count is debug output and is left out,
  // so the numbers need not add up: with a total of 4, 2 killed, 1 failed and 0 exited, the
  // missing one was skipped.
  return L"\nProcesses run from C:\\Orvane\\Core:\n\n   Total: " + std::to_wstring(total) +
         L"\n  Killed: " + std::to_wstring(killed) + L"\n  Failed: " + std::to_wstring(failed) +
         L"\n  Exited: " + std::to_wstring(exited) + L"\n";
}

TEST(AutoKillTest, TheConsoleWithTheLogOff) {
  // A row is a complete AutoKill run on an otherwise empty machine. It checks what was terminated,
  // in which order, and all of the console text.
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    // 0 even where every kill fails. AutoKill returns 1 only when its own snapshot fails.
    int32_t result;
    Pids terminated;
    std::wstring console;
  };
  // AutoKill begins by running the name Tessel, which announces itself whether or not such a
  // process exists. That is why all rows start with this line.
  const std::wstring tessel = L"Killing all Tessel processes...\n";
  const Case cases[] = {
      {"two killed, one failed, one skipped",
       AddAutoKillProcesses,
       0,
       {612, 748},
       tessel + L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...KILLED.\n" +
           L"Process: (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe...KILLED.\n" +
           Summary(4, 2, 1, 0)},
      {"nothing runs from the install dir",
       [](SimMachine&) {},
       0,
       {},
       tessel + L"No processes found.\n" + Summary(0, 0, 0, 0)},
      {"every process excluded",
       [](SimMachine& m) {
         m.AddProcess(900, kFixwatch, L"fixwatch --watch");
         // The executable lies outside the install dir, yet the expected total is 2: a process
         // belongs to the snapshot when its command line names a path inside the dir.
         m.AddProcess(901, L"C:\\Python39\\python.exe",
                      L"python C:\\Orvane\\Core\\scripts\\setup.py");
       },
       0,
       {},
       tessel + Summary(2, 0, 0, 0)},
      {"every kill failing",
       [](SimMachine& m) {
         // The two processes fail at different steps, this one when it is opened and the next when
         // it is terminated. Both count as failed, and neither verdict reaches the console with
         // the log off.
         m.AddProcess(612, kWorker, L"worker.exe").openTerminateError = win::kErrorAccessDenied;
         m.AddProcess(800, kAgent, L"agent.exe").terminateError = win::kErrorAccessDenied;
       },
       0,
       {},
       tessel + Summary(2, 0, 2, 0)},
      {"the Tessel stage kills first",
       [](SimMachine& m) {
         // Both die before AutoKill takes its own snapshot. Three processes are terminated, but
         // the total is 1 and the summary counts one kill.
         AddTesselProcesses(m);
         m.AddProcess(612, kWorker, L"worker.exe");
       },
       0,
       {700, 701, 612},
       tessel + L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...KILLED.\n" +
           Summary(1, 1, 0, 0)},
      // Ends on its own between the snapshot and its turn.
      {"a process that exits before its turn",
       [](SimMachine& m) {
         m.AddProcess(612, kWorker, L"worker.exe").onOpen = [](SimProcess& self, uint32_t access) {
           // The kill is the call that opens with this access right; the snapshots open with
           // others. Setting exitOnOpen to the current count ends the process at exactly this
           // open, so it is still listed by all three snapshots and gone when its turn comes.
           if (access == win::kMaximumAllowed) self.exitOnOpen = self.opens;
         };
       },
       0,
       {},
       tessel + Summary(1, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    c.setUp(run.machine);
    EXPECT_EQ(AutoKill(), c.result);
    EXPECT_EQ(run.machine.calls.terminated, c.terminated);
    EXPECT_EQ(run.machine.ConsoleText(), c.console);
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
  }
}

TEST(AutoKillTest, WithTheLogOnEveryVerdictAndSkippedAreShown) {
  SimRun run{sim::Start::kInInstallDir};
  AddAutoKillProcesses(run.machine);
  run.LogOn();
  EXPECT_EQ(AutoKill(), 0);
  // AutoKill leads to three snapshots of the same processes, and each writes this listing. Nothing
  // dies in between because no process here matches Tessel.
  const Lines listing = {
      L"  - (612) C:\\Orvane\\Core\\bin\\worker.exe",
      L"  - (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe",
      L"  - (800) C:\\Orvane\\Core\\bin\\agent.exe",
      L"  - (900) C:\\Orvane\\Core\\bin\\fixwatch.exe",
      L"",
  };
  Lines expected = {L"KillProcessByName(Tessel) called", L"Killing all Tessel processes..."};
  expected.insert(expected.end(), listing.begin(), listing.end());  // the sweep's snapshot
  expected.insert(expected.end(), listing.begin(), listing.end());  // the name's snapshot
  // What the name pass adds: 612, 748 and 800 do not match Tessel and pass silently, while the
  // excluded 900 is reported.
  expected.insert(expected.end(),
                  {
                      L"Process was exluded: C:\\Orvane\\Core\\bin\\fixwatch.exe(900)",
                      L"The name 'Tessel' was NOT found in the process list.",
                  });
  expected.insert(expected.end(), listing.begin(), listing.end());  // AutoKill's own snapshot
  // Each process gives a verdict, a command line and an empty line. The failure line for 800
  // stands before its verdict, and the second empty line at the end opens the summary. Here the
  // four counts, with the skipped one shown, add up to the total.
  expected.insert(expected.end(),
                  {
                      L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...KILLED.",
                      L"612 - worker.exe -a",
                      L"",
                      L"Process: (748) C:\\Orvane\\Core\\java\\bin\\javaw.exe...KILLED.",
                      L"748 - javaw -jar x",
                      L"",
                      L"KillProcess() - TerminateProcess() FAILED with 5!",
                      L"Process: (800) C:\\Orvane\\Core\\bin\\agent.exe...NOT KILLED.",
                      L"800 - agent.exe",
                      L"",
                      L"Process: (900) C:\\Orvane\\Core\\bin\\fixwatch.exe...SKIPPED.",
                      L"900 - fixwatch --watch",
                      L"",
                      L"",
                      L"Processes run from C:\\Orvane\\Core:",
                      L"",
                      L"   Total: 4",
                      L"  Killed: 2",
                      L"  Failed: 1",
                      L" Skipped: 1",
                      L"  Exited: 0",
                  });
  EXPECT_EQ(run.ConsoleLines(), expected);
  EXPECT_EQ(run.LogFileLinesAfterSeparator(), expected);
}

TEST(AutoKillTest, AProcessGoneBeforeItsTurnCountsAsExited) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(612, kWorker, L"worker.exe").onOpen = [](SimProcess& self,
                                                                  uint32_t access) {
    // Ends the process at the open made for the kill, after the last snapshot has listed it.
    if (access == win::kMaximumAllowed) self.exitOnOpen = self.opens;
  };
  run.LogOn();
  EXPECT_EQ(AutoKill(), 0);
  const Lines lines = run.ConsoleLines();
  // The line proves that the kill was attempted. Error 87 means there is no process with this ID
  // any more, which turns the failed open into the outcome kExited instead of kFailed.
  EXPECT_EQ(
      CountLine(lines,
                L"KillProcess() - OpenProcess(PROCESS_TERMINATE, FALSE, 612) FAILED with 87!"),
      1u);
  EXPECT_EQ(CountLine(lines, L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...EXITED."), 1u);
  // Must hold before the next check, since stepping back five lines from the end of a shorter list
  // would be undefined.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(
      Lines(lines.end() - 5, lines.end()),
      (Lines{L"   Total: 1", L"  Killed: 0", L"  Failed: 0", L" Skipped: 0", L"  Exited: 1"}));
}

TEST(AutoKillTest, AProcessWhoseFactsCannotBeReadIsStillAttempted) {
  SimRun run{sim::Start::kInInstallDir};
  // Readable for AutoKill's snapshot (the third one, after the Tessel stage's two), unreadable at
  // its turn.
  int readsInLastSnapshot = 0;
  run.machine.AddProcess(612, kWorker, L"worker.exe").onOpen = [&](SimProcess& self,
                                                                   uint32_t access) {
    // The conditions are evaluated from left to right, so the counter moves only for query opens
    // after the third enumeration. The first of these belongs to the snapshot and succeeds; the
    // second comes at the process's turn and is refused.
    if (run.machine.calls.enumerations == 3 && access != win::kMaximumAllowed &&
        ++readsInLastSnapshot == 2)
      self.openQueryError = win::kErrorAccessDenied;
  };
  EXPECT_EQ(AutoKill(), 0);
  // The snapshot could read the process, so it is not marked unreadable and the kill goes ahead.
  // The path in the verdict line comes from what the snapshot had read.
  EXPECT_EQ(run.machine.calls.terminated, Pids{612});
  EXPECT_EQ(run.machine.ConsoleText(),
            L"Killing all Tessel processes...\nProcess: (612) C:\\Orvane\\Core\\bin\\worker.exe"
            L"...KILLED.\n" +
                Summary(1, 1, 0, 0));
}

TEST(AutoKillRun, EveryKillFailingStillExitsWithZero) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(612, kWorker, L"worker.exe").terminateError = win::kErrorAccessDenied;
  run.machine.AddProcess(748, kJavaw, L"javaw.exe").openTerminateError = win::kErrorAccessDenied;
  // The exit status tells whether AutoKill could do its work, not whether the processes died. A
  // caller learns of failures from the Failed line.
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-ak"}), 0);
  EXPECT_EQ(run.machine.ConsoleText(), L"Killing all Tessel processes...\n" + Summary(2, 0, 2, 0));
}

TEST(AutoKillRun, ASnapshotFailureExitsWithOneAndWritesNoSummary) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(612, kWorker, L"worker.exe");
  // The enumeration fails for all three snapshots. AutoKill ignores the result of the Tessel
  // stage, so it is its own failed snapshot that gives the 1.
  run.machine.failEnumProcesses = true;
  run.machine.SetEnv(L"VEXA_DEBUG", L"1");
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-ak"}), 1);
  EXPECT_TRUE(run.machine.IsAlive(612));
  const Lines lines = run.ConsoleLines();
  EXPECT_EQ(CountLine(lines, L"AutoKill(): Could not get process list."), 1u);
  // AutoKill returns before the summary, so no counts of zero can be mistaken for a run that found
  // nothing.
  for (const auto& line : lines) EXPECT_EQ(line.find(L"Processes run from"), std::wstring::npos);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), L"Exiting with: 1");
}

// --- the tool's own process and its ancestors ----------------------------------------------------

// vexa (4242) was started by cmd.exe (300) running the upgrade script of the install dir, which a
// launcher of the install dir (200) started. The exclusion list is empty, so only the protection
// holds.
class ProtectedProcessesTest : public ::testing::Test {
 protected:
  ProtectedProcessesTest() {
    SimMachine& m = run.machine;
    // Has to exist before RunVexa reads the exclusion list, so that no built-in entry can spare
    // one of these processes.
    run.WriteEmptyExcludeFile();
    // The parent and start time are given twice, here for the tool itself and below for its entry
    // in the process table, and the two must agree.
    m.selfParentPid = 300;
    m.selfCreationTime = 1000;
    SimProcess& self = m.AddProcess(4242, sim::kExePath, L"vexa.exe -ak");
    self.parentPid = 300;
    self.creationTime = 1000;
    // cmd.exe lies outside the install dir and is in the snapshot because of the script path on
    // its command line. The pointer is kept so that a test can change its start time before the
    // run.
    cmd = &m.AddProcess(300, L"C:\\Windows\\System32\\cmd.exe",
                        L"cmd.exe /c C:\\Orvane\\Core\\tessel\\upgrade.cmd");
    cmd->parentPid = 200;
    // The start times fall along the chain, 1000, 900, 800. RecordProtectedProcesses goes on to a
    // parent only when it did not start later than its child, so it records 4242, then 300, then
    // 200.
    cmd->creationTime = 900;
    launcher = &m.AddProcess(200, L"C:\\Orvane\\Core\\tessel\\launcher.exe", L"launcher.exe");
    launcher->creationTime = 800;
    // The one process without a tie to the tool. Its death shows that a run did kill and that the
    // others were spared by the protection.
    m.AddProcess(612, kWorker, L"worker.exe");
  }
  void TearDown() override {
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
    // Confirms at the end that the exclusion list stayed empty; an entry in it could have spared
    // the processes instead of the protection.
    EXPECT_TRUE(ExcludeList().empty());
  }
  SimRun run{sim::Start::kInInstallDir};
  SimProcess* cmd;
  SimProcess* launcher;
};

TEST_F(ProtectedProcessesTest, AutoKillSkipsThemAndSaysSoOnlyInTheDebugOutput) {
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-ak"}), 0);
  EXPECT_EQ(run.machine.calls.terminated, Pids{612});
  // The total of 4 covers 4242, 300, 200 and 612. The three protected ones appear in no other
  // line, since their verdicts and the skipped count are debug output.
  EXPECT_EQ(run.machine.ConsoleText(),
            L"Killing all Tessel processes...\nProcess: (612) "
            L"C:\\Orvane\\Core\\bin\\worker.exe...KILLED.\n" +
                Summary(4, 1, 0, 0));
}

TEST_F(ProtectedProcessesTest, AutoKillCountsThemUnderSkipped) {
  run.machine.SetEnv(L"VEXA_DEBUG", L"1");
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-ak"}), 0);
  EXPECT_EQ(run.machine.calls.terminated, Pids{612});
  const Lines lines = run.ConsoleLines();
  EXPECT_EQ(CountLine(lines, L"Process: (4242) C:\\Orvane\\Core\\bin\\vexa.exe...SKIPPED."), 1u);
  EXPECT_EQ(CountLine(lines, L"Process: (300) C:\\Windows\\System32\\cmd.exe...SKIPPED."), 1u);
  EXPECT_EQ(CountLine(lines, L"Process: (200) C:\\Orvane\\Core\\tessel\\launcher.exe...SKIPPED."),
            1u);
  // The three are the tool, cmd.exe and the launcher. None of them may be counted as failed.
  EXPECT_EQ(CountLine(lines, L" Skipped: 3"), 1u);
  // The Tessel stage's name pass meets the launcher too, and passes it over like an excluded one.
  EXPECT_EQ(CountLine(lines, L"Process was exluded: C:\\Orvane\\Core\\tessel\\launcher.exe(200)"),
            1u);
}

TEST_F(ProtectedProcessesTest, KillByNamePassesThemOverLikeExcludedProcesses) {
  run.machine.SetEnv(L"VEXA_DEBUG", L"1");
  EXPECT_EQ(
      run.RunVexa({L"-d", kInstallDir, L"-f", L"vexa.exe", L"cmd.exe", L"launcher", L"worker"}), 0);
  EXPECT_EQ(run.machine.calls.terminated, Pids{612});
  const Lines lines = run.ConsoleLines();
  // Four names mean four snapshots, and the tool's own process is met and passed over in each, not
  // only for the name that matches it.
  EXPECT_EQ(CountLine(lines, L"Process was exluded: C:\\Orvane\\Core\\bin\\vexa.exe(4242)"), 4u);
  EXPECT_EQ(CountLine(lines, L"The name 'vexa.exe' was NOT found in the process list."), 1u);
  EXPECT_EQ(CountLine(lines, L"The name 'cmd.exe' was NOT found in the process list."), 1u);
  EXPECT_EQ(CountLine(lines, L"The name 'launcher' was NOT found in the process list."), 1u);
}

TEST_F(ProtectedProcessesTest, ThePidPathTerminatesNothingOfThem) {
  // The protected IDs come first and the ordinary one last, so a refusal must not end the loop
  // over the IDs.
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-P", L"4242", L"300", L"200", L"612"}), 0);
  EXPECT_EQ(run.machine.calls.terminated, Pids{612});
}

TEST_F(ProtectedProcessesTest, TheTesselSweepTerminatesNothingOfThem) {
  // The launcher's path and the script named on cmd.exe's command line both hold "tessel".
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-f", L"tessel"}), 0);
  // The launcher's path satisfies the sweep's own test, which does not ask about protection, so
  // KillAllThenWait has to refuse it. In the name pass both it and cmd.exe would match, and there
  // IsProtectedProcess stops them.
  EXPECT_EQ(run.machine.calls.terminated, Pids{});
  EXPECT_EQ(run.machine.ConsoleText(), L"Killing all tessel processes...\n");
}

// A "parent" that started after its child is a process that reused the ID of an ancestor that
// ended: it is not protected, and the chain stops there.
TEST_F(ProtectedProcessesTest, AReusedParentIdIsNoAncestor) {
  // 5000 is later than the tool's 1000, so the walk stops at once and records only 4242. The
  // launcher loses its protection too, although its own start time is unchanged, because it could
  // only be reached through cmd.exe.
  cmd->creationTime = 5000;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-ak"}), 0);
  // The launcher dies in the Tessel sweep, cmd.exe in the name pass (its script lies in tessel\).
  EXPECT_EQ(run.machine.calls.terminated, (Pids{200, 300, 612}));
  EXPECT_TRUE(run.machine.IsAlive(4242));
}

TEST_F(ProtectedProcessesTest, AnAncestorsIdTakenOverDuringTheRunIsNoLongerProtected) {
  // This test does not go through RunVexa, so the empty exclusion file is not read. The list is
  // emptied by hand, which TearDown also expects.
  ExcludeList().clear();
  // Stands in for the start of a run. It stores 200 with its start time of 800, and that pair is
  // what the later checks compare with.
  RecordProtectedProcesses();
  EXPECT_EQ(KillProcessChecked(200), KillOutcome::kProtected);
  // The launcher ends and a process started later takes over its ID.
  run.machine.AddProcess(200, L"C:\\Orvane\\Core\\bin\\newcomer.exe", L"newcomer.exe")
      .creationTime = 7000;
  // The ID is still in the list, but the process now has the start time 7000 and not 800.
  // IsProtectedProcess compares both, so the newcomer is treated as an ordinary process.
  EXPECT_EQ(KillProcessChecked(200), KillOutcome::kKilled);
  EXPECT_EQ(run.machine.calls.terminated, Pids{200});
}

}  // namespace
}  // namespace vexa
