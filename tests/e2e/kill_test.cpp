// The kill modes against real processes: -f, -P and -ak, and the refusal of a whole drive.
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

// A worker of a kill test and whether the run must end it.
struct PlannedWorker {
  Place place;
  const wchar_t* name;
  std::vector<std::wstring> arguments;
  // Chooses the pair of checks for this worker: true expects it ended by vexa with its own KILLED
  // line, false expects it still running with no such line.
  bool killed;
};

using KillByNameTest = VexaTest;

// Table-driven: each case starts its own workers, runs vexa once with -f and then judges every
// worker twice, by the state of the process and by the output.
TEST_F(KillByNameTest, KillsTheProcessesThatBelongToTheNameAndNoOthers) {
  struct Case {
    const char* what;
    // Handed over after -f as separate arguments, so one run covers them all.
    std::vector<std::wstring> names;
    std::vector<PlannedWorker> workers;
  };
  // Each case pairs a worker that must end with a near miss that must not. For example, RMID
  // matches the token rmid but not rmidx, although alpha does match inside alpha_svc.exe, because
  // there the executable path is searched. courier2.exe holds the name in its path too and is
  // spared for lying outside the install dir. "missing" fits no worker.
  const Case cases[] = {
      {"a part of the executable path",
       {L"alpha"},
       {{Place::kBin, L"alpha_svc.exe", {}, true}, {Place::kBin, L"beta_svc.exe", {}, false}}},
      {"a whole token of the command line, in any letter case",
       {L"RMID"},
       {{Place::kBin, L"host.exe", {L"--role", L"rmid"}, true},
        {Place::kBin, L"other.exe", {L"--role", L"rmidx"}, false}}},
      {"exclusion by token: Setup.exe is protected, setup_helper.exe is not",
       {L"setup"},
       {{Place::kBin, L"Setup.exe", {}, false}, {Place::kBin, L"setup_helper.exe", {}, true}}},
      {"outside the install dir: only when its command line names the install dir",
       {L"courier"},
       {{Place::kOutsideNamingInstall, L"courier.exe", {}, true},
        {Place::kOutside, L"courier2.exe", {}, false}}},
      {"several names, each on its own",
       {L"alpha", L"gamma", L"missing"},
       {{Place::kBin, L"alpha_svc.exe", {}, true},
        {Place::kBin, L"gamma_svc.exe", {}, true},
        {Place::kBin, L"delta_svc.exe", {}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled in the order of c.workers, so that index i below means the same worker in both lists.
    std::vector<Worker*> started;
    for (const PlannedWorker& planned : c.workers) {
      started.push_back(&StartWorker(planned.place, planned.name, planned.arguments));
    }
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"-f"};
    arguments.insert(arguments.end(), c.names.begin(), c.names.end());

    const CapturedRun run = RunVexa(arguments);

    // Also holds for the case with the name "missing": a name that matches nothing does not make
    // the run fail.
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    for (std::size_t i = 0; i < started.size(); ++i) {
      const Worker& worker = *started[i];
      // Holds the process ID and the path as well as the verdict, so the line of another worker
      // cannot satisfy the check.
      const std::string line = ProcessLine(worker.process.pid(), worker.path) + "...KILLED.\r\n";
      if (c.workers[i].killed) {
        EXPECT_TRUE(KilledByVexa(worker));
        EXPECT_TRUE(Contains(run.output, line)) << run.output;
      } else {
        EXPECT_TRUE(StillRunning(worker));
        EXPECT_FALSE(Contains(run.output, line)) << run.output;
      }
    }
    // Ends the spared workers of this case, which would otherwise still be running during the next
    // case's -f run.
    StopWorkers();
  }
}

using KillByPidTest = VexaTest;

TEST_F(KillByPidTest, KillsOnlyGivenProcessesWhoseImageLiesInTheInstallDirAndIsNotExcluded) {
  Worker& target = StartWorker(Place::kBin, L"worker.exe");
  // Its command line names the install dir, but -P looks at the image path only.
  Worker& outside = StartWorker(Place::kOutsideNamingInstall, L"worker.exe");
  // "fixwatch" is a built-in entry, found anywhere in the image path.
  Worker& excluded = StartWorker(Place::kBin, L"fixwatch_agent.exe");

  // The process to be killed comes last, so its end also shows that vexa goes on past the two it
  // leaves alone. It shares the file name worker.exe with the outside one, so the name cannot be
  // what tells them apart.
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-P", PidArgument(outside),
                                   PidArgument(excluded), PidArgument(target)});

  // Leaving two of the three given processes alone is not an error.
  EXPECT_EQ(run.exitCode, 0u);
  // Every message of -P is debug output.
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(KilledByVexa(target));
  EXPECT_TRUE(StillRunning(outside));
  EXPECT_TRUE(StillRunning(excluded));
}

using AutoKillTest = VexaTest;

TEST_F(AutoKillTest, KillsEveryInstallDirProcessButTheExcludedAndSummarises) {
  Worker& inBin = StartWorker(Place::kBin, L"worker_a.exe");
  Worker& tessel = StartWorker(Place::kBin, L"TesselHost.exe");
  Worker& byCommandLine = StartWorker(Place::kOutsideNamingInstall, L"worker_b.exe");
  Worker& excluded = StartWorker(Place::kBin, L"Setup.exe");
  Worker& unrelated = StartWorker(Place::kOutside, L"worker_c.exe");

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-ak"});

  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(KilledByVexa(inBin));
  EXPECT_TRUE(KilledByVexa(tessel));
  EXPECT_TRUE(KilledByVexa(byCommandLine));
  EXPECT_TRUE(StillRunning(excluded));
  EXPECT_TRUE(StillRunning(unrelated));

  // rfind with position 0 can match only at the very start, so this heading must come before all
  // other output.
  EXPECT_EQ(run.output.rfind("Killing all Tessel processes...\r\n", 0), 0u) << run.output;
  EXPECT_TRUE(Contains(run.output, ProcessLine(inBin.process.pid(), inBin.path) + "...KILLED.\r\n"))
      << run.output;
  EXPECT_TRUE(Contains(
      run.output, ProcessLine(byCommandLine.process.pid(), byCommandLine.path) + "...KILLED.\r\n"))
      << run.output;
  // The Tessel worker ends in the sweep before the snapshot that is counted, which holds
  // worker_a, worker_b, Setup.exe and vexa.exe itself.
  EXPECT_FALSE(Contains(run.output, ProcessLine(tessel.process.pid(), tessel.path))) << run.output;
  // The counts need not add up to the total: of the 4 processes, 2 are killed, and the other two,
  // Setup.exe and vexa.exe, are spared without a line of their own here.
  const std::string summary = Crlf("\nProcesses run from " + Utf8(tree_.installDir()) +
                                   ":\n\n   Total: 4\n  Killed: 2\n  Failed: 0\n  Exited: 0\n");
  // Must stop the test when the output is too short: the unsigned subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(run.output.size(), summary.size()) << run.output;
  EXPECT_EQ(run.output.substr(run.output.size() - summary.size()), summary) << run.output;
}

TEST_F(AutoKillTest, VexaStartedFromAShellThatNamesTheInstallDirSparesTheShellAndItself) {
  Worker& inBin = StartWorker(Place::kBin, L"worker_a.exe");
  // cmd.exe's own command line holds the install dir, so it is in vexa's snapshot. The program is
  // named without ".exe": the token vexa.exe would make the built-in exclusion spare the shell
  // anyway, and only its being vexa's parent must save it here.
  const std::wstring program = tree_.bin() + L"\\vexa";
  const std::wstring inner = CommandLine(program, {L"-d", tree_.installDir(), L"-ak"});
  // cmd.exe strips the outer pair of quotes after /c, so quotes inside the inner command line
  // survive. /d keeps AutoRun commands out of the run.
  const CapturedRun run = RunCaptured(L"cmd.exe /d /c \"" + inner + L"\"");

  ASSERT_TRUE(run.finished) << run.output;
  // cmd.exe passes on vexa's exit status; a killed shell would have ended with 1.
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // This is the last line of the summary, so finding it shows that vexa lived to the end of its
  // own sweep.
  EXPECT_TRUE(Contains(run.output, "  Exited: ")) << run.output;
  EXPECT_TRUE(KilledByVexa(inBin));
}

using DriveRootTest = VexaTest;

TEST_F(DriveRootTest, KillModesRefuseADriveRootAndKillNothing) {
  Worker& inBin = StartWorker(Place::kBin, L"worker.exe");
  // Built after the worker is started, because -P needs its process ID. The -f and -P entries both
  // point at that worker, so a missing refusal would hit it.
  const std::vector<std::wstring> modes[] = {
      {L"-ak"}, {L"-f", L"worker"}, {L"-P", PidArgument(inBin)}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(Utf8(mode[0]));
    std::vector<std::wstring> arguments = {L"-d", L"C:\\"};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    const CapturedRun run = RunVexa(arguments);
    // Compares the whole output, so not even the heading of -ak may appear before the refusal.
    EXPECT_EQ(run.output,
              "Refusing to kill processes: the install dir C:\\ is a drive or root folder.\r\n");
    // This is -1 seen as an unsigned 32-bit exit code.
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    EXPECT_TRUE(StillRunning(inBin));
  }
}

// The refusal belongs to the modes that end processes; -l accepts the same folder. The worker is
// found only if the test tree lies on drive C:.
TEST_F(DriveRootTest, ListingADriveRootStillWorks) {
  Worker& inBin = StartWorker(Place::kBin, L"worker.exe");
  const CapturedRun run = RunVexa({L"-d", L"C:\\", L"-l"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(Contains(run.output, ProcessLine(inBin.process.pid(), inBin.path) + "\r\n"))
      << run.output;
  // The number before this text is left unchecked, since it depends on what else runs from the
  // drive.
  EXPECT_TRUE(Contains(run.output, " processes are running from C:\\.\r\n\r\n")) << run.output;
  EXPECT_TRUE(StillRunning(inBin));
}

TEST_F(DriveRootTest, KillModesRefuseEveryPrefixedSpellingOfADriveRoot) {
  Worker& inBin = StartWorker(Place::kBin, L"worker.exe");
  // Adds --stop to the modes tried with the plain drive root. With six spellings and four modes
  // this makes 24 runs, all against one worker that must outlive each of them.
  const std::vector<std::wstring> modes[] = {
      {L"-ak"}, {L"-f", L"worker"}, {L"-P", PidArgument(inBin)}, {L"--stop"}};
  // Covers the different device prefixes, forward slashes with a small drive letter, a root
  // without its closing backslash, and one prefix nested behind another.
  for (const wchar_t* root : {L"\\\\?\\C:\\", L"\\\\.\\C:\\", L"\\??\\C:\\", L"//?/c:/",
                              L"\\\\?\\C:", L"\\\\?\\UNC\\?\\C:\\"}) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(Utf8(root) + " " + Utf8(mode[0]));
      std::vector<std::wstring> arguments = {L"-d", root};
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      const CapturedRun run = RunVexa(arguments);
      // The message repeats the folder exactly as it was given, so //?/c:/ keeps its slashes and
      // its small letter.
      EXPECT_EQ(run.output, "Refusing to kill processes: the install dir " + Utf8(root) +
                                " is a drive or root folder.\r\n");
      EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
      EXPECT_TRUE(StillRunning(inBin));
    }
  }
}

}  // namespace
}  // namespace vexa::e2e
