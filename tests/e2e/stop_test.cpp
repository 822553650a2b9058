// --stop against a real installation: services installed with sc.exe (one depending on another,
// one that ignores stop requests, two whose stop handlers never return), eight workers, a watchdog
// inside and one outside, a holder of one of its DLLs, an excluded process, and vexa started from a
// shell whose command line names the install dir.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"
// After <windows.h>, before the seam: the Win32 macros that would rename its operations go.
#include "platform/win32/windows_support.h"
// clang-format off
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"
// clang-format on

namespace vexa::e2e {

namespace {

constexpr int kWorkers = 8;

std::string Pid(DWORD pid) { return "(" + Decimal(pid) + ") "; }

// The lines of a file, CR LF or LF ended.
std::vector<std::string> FileLines(const std::wstring& path) {
  std::vector<std::string> lines;
  const std::string text = ReadFileBytes(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Ends every process a watchdog recorded that still runs from `tree`.
void EndRecordedChildren(const std::wstring& record, const std::wstring& tree) {
  for (DWORD pid : RecordedChildren(record)) EndProcessIfUnder(pid, tree);
}

// The last line of a report: its Result line.
std::string LastLine(const std::string& output) {
  std::vector<std::string> lines;
  if (!SplitCrlfLines(output, &lines) || lines.empty()) return std::string();
  return lines.back();
}

// A summary line with a count of 0, which the text leaves out; empty when there is none.
std::string ZeroLine(const std::string& output) {
  std::vector<std::string> lines;
  if (!SplitCrlfLines(output, &lines)) return "unsplittable";
  for (const std::string& line : lines)
    if (line.size() > 3 && line.compare(line.size() - 3, 3, ": 0") == 0) return line;
  return std::string();
}

bool Gone(DWORD pid) {
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return !process || WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0;
}

// What a test adds to the installation every test has.
struct Extras {
  bool stubbornService = false;
  bool watchdogOutside = false;
  bool holder = false;
};

class StopTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    // The test program is an ordinary process of the prefix too; this one makes sure of it.
    keepAlive_ = std::make_unique<KeepAlive>(tree_.outside());
    service_ = tree_.bin() + L"\\orvane_svc.exe";
    ASSERT_TRUE(CopyFileTo(Helpers().service, service_)) << Utf8(Helpers().service);
    stopOrder_ = tree_.root() + L"\\stop_order.txt";
    insideChildren_ = tree_.root() + L"\\inside_children.txt";
    outsideChildren_ = tree_.root() + L"\\outside_children.txt";
  }

  void TearDown() override {
    watchdogInside_.Kill();
    watchdogOutside_.Kill();
    EndRecordedChildren(insideChildren_, tree_.root());
    EndRecordedChildren(outsideChildren_, tree_.root());
    holder_.Kill();
    services_.RemoveAll();
    VexaTest::TearDown();
  }

  std::wstring InstallService(const std::wstring& stem, const std::wstring& displayName,
                              std::vector<std::wstring> arguments,
                              const std::vector<std::wstring>& dependencies = {}) {
    const std::wstring name = UniqueServiceName(stem);
    arguments.push_back(L"--record");
    arguments.push_back(stopOrder_);
    EXPECT_TRUE(services_.Create({name, service_, arguments, dependencies, displayName}));
    EXPECT_TRUE(services_.Start(name));
    return name;
  }

  // The installation every test stops, and what `extras` adds to it.
  void Arrange(const Extras& extras) {
    // Created first and named to come first: a stop that went by the manager's list alone would
    // ask it before the service that depends on it.
    core_ = InstallService(L"vexa_stop_a_core", L"Orvane Core", {});
    agent_ = InstallService(L"vexa_stop_z_agent", L"Orvane Agent", {}, {core_});
    if (extras.stubbornService)
      stubborn_ = InstallService(L"vexa_stop_stubborn", L"Orvane Stubborn", {L"--ignore-stop"});
    for (int i = 1; i <= kWorkers; ++i)
      productWorkers_.push_back(
          &StartWorker(Place::kBin, L"orvane_worker_" + std::to_wstring(i) + L".exe"));
    excluded_ = &StartWorker(Place::kBin, L"Setup.exe");

    const Worker& child = StartWorker(Place::kBin, L"orvane_child.exe");
    childPath_ = child.path;
    workers_.back()->process.Kill();  // only its copy in bin is needed
    watchdogInside_ =
        StartWatchdog(tree_.bin(), L"orvane_guard.exe", childPath_, {}, insideChildren_);
    if (extras.watchdogOutside) {
      // Like a watchdog that finds its product through the registry: its command line does not
      // name the install dir, so it does not belong to the installation.
      watchdogOutside_ =
          StartWatchdog(tree_.outside(), L"orvane_respawner.exe", L"%ORVANE_CHILD%", {L"--spawned"},
                        outsideChildren_, {{L"ORVANE_CHILD", childPath_}});
    }
    if (extras.holder) {
      dll_ = tree_.bin() + L"\\orvane_shell.dll";
      ASSERT_TRUE(CopyFileTo(Helpers().module, dll_));
      // A shell that loaded an extension of the product: nothing on its command line names it.
      holder_ = StartHolder(tree_.outside(), {L"%ORVANE_DLL%"}, {{L"ORVANE_DLL", dll_}});
      ASSERT_TRUE(WaitForModule(holder_.pid(), dll_)) << "holder exit " << holder_.ExitCode();
    }
    ASSERT_FALSE(WaitForChildren(insideChildren_, 1).empty());
    if (extras.watchdogOutside) {
      ASSERT_FALSE(WaitForChildren(outsideChildren_, 1).empty());
    }
    for (const std::wstring& name : {core_, agent_, stubborn_}) {
      if (!name.empty()) servicePids_.push_back(QueryState(name).processId);
    }
  }

  // Runs vexa from a shell whose own command line names the install dir, so that the shell is in
  // the inventory and only its being vexa's parent keeps it alive. The program is named without
  // ".exe": the exclusion token vexa.exe would spare the shell otherwise.
  CapturedRun RunStop(const std::vector<std::wstring>& options,
                      const Environment& environment = {}) {
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"--stop"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const std::wstring inner = CommandLine(tree_.bin() + L"\\vexa", arguments);
    CapturedRun run = RunCaptured(L"cmd.exe /d /c \"" + inner + L"\"", environment);
    EXPECT_TRUE(run.finished) << run.output;
    return run;
  }

  static bool WaitForModule(DWORD pid, const std::wstring& dll) {
    std::unique_ptr<Platform> platform = MakeWin32Platform();
    const Handle process =
        platform->OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead, false, pid);
    if (!process) return false;
    bool found = false;
    std::vector<std::wstring> paths;
    for (int attempt = 0; attempt < 250 && !found; ++attempt) {
      if (attempt > 0) Sleep(20);
      if (!platform->EnumProcessModulePaths(process, &paths)) continue;
      found = std::any_of(paths.begin(), paths.end(),
                          [&dll](const std::wstring& path) { return SamePath(path, dll); });
    }
    platform->CloseHandle(process);
    return found;
  }

  static std::vector<DWORD> WaitForChildren(const std::wstring& record, std::size_t count) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    std::vector<DWORD> pids = RecordedChildren(record);
    while (pids.size() < count && GetTickCount64() < deadline) {
      Sleep(10);
      pids = RecordedChildren(record);
    }
    return pids;
  }

  // What every arrangement shows: the services stopped in order, the workers and the watchdog
  // inside gone, the excluded process, vexa and its shell kept, each named with its reason.
  void ExpectInstallationDown(const CapturedRun& run) {
    SCOPED_TRACE(run.output);
    for (const std::wstring& name : {agent_, core_}) {
      EXPECT_EQ(ScState(services_.Query(name).output), SERVICE_STOPPED) << Utf8(name);
    }
    EXPECT_FALSE(
        FindLine(run.output, {"Service " + Utf8(agent_) + " (Orvane Agent)...STOPPED."}).empty());
    EXPECT_FALSE(
        FindLine(run.output, {"Service " + Utf8(core_) + " (Orvane Core)...STOPPED."}).empty());
    // Each service wrote its name when its stop request arrived: the dependent was asked first.
    const std::vector<std::string> order = FileLines(stopOrder_);
    const auto at = [&order](const std::wstring& name) {
      return std::find(order.begin(), order.end(), Utf8(name)) - order.begin();
    };
    ASSERT_LT(at(core_), static_cast<std::ptrdiff_t>(order.size()));
    EXPECT_LT(at(agent_), at(core_));

    for (const Worker* worker : productWorkers_) {
      EXPECT_TRUE(KilledByVexa(*worker));
      EXPECT_FALSE(
          FindLine(run.output, {ProcessLine(worker->process.pid(), worker->path) + "...KILLED."})
              .empty());
    }
    EXPECT_TRUE(watchdogInside_.WaitForExit(5000));
    EXPECT_FALSE(
        FindLine(run.output, {Pid(watchdogInside_.pid()), "orvane_guard.exe...KILLED"}).empty());
    for (DWORD child : RecordedChildren(insideChildren_)) EXPECT_TRUE(Gone(child)) << child;
    for (DWORD pid : servicePids_) EXPECT_TRUE(Gone(pid)) << pid;

    EXPECT_TRUE(StillRunning(*excluded_));
    EXPECT_FALSE(FindLine(run.output, {ProcessLine(excluded_->process.pid(), excluded_->path) +
                                       "...SKIPPED (excluded)."})
                     .empty());
    EXPECT_FALSE(FindLine(run.output, {"\\bin\\vexa.exe...SKIPPED (vexa or one of its ancestors)."})
                     .empty());
    EXPECT_FALSE(FindLine(run.output, {"Process: " + Pid(run.pid),
                                       "cmd.exe...SKIPPED (vexa or one of its ancestors)."})
                     .empty());
    EXPECT_TRUE(keepAlive_->process().IsAlive());
  }

  // The run waited long with its output in a pipe: the progress line is for a console alone, so
  // neither its text nor a carriage return that rewrites a line reached the pipe.
  static void ExpectNoProgressLine(const CapturedRun& run) {
    EXPECT_EQ(run.output.find("Waiting for"), std::string::npos) << run.output;
    for (std::size_t at = run.output.find('\r'); at != std::string::npos;
         at = run.output.find('\r', at + 1))
      EXPECT_EQ(run.output.compare(at, 2, "\r\n"), 0) << "a bare carriage return at " << at;
  }

  std::unique_ptr<KeepAlive> keepAlive_;
  std::wstring service_;
  std::wstring stopOrder_;
  std::wstring insideChildren_;
  std::wstring outsideChildren_;
  std::wstring childPath_;
  std::wstring dll_;
  std::wstring core_;
  std::wstring agent_;
  std::wstring stubborn_;
  std::vector<DWORD> servicePids_;
  std::vector<Worker*> productWorkers_;
  Worker* excluded_ = nullptr;
  Process watchdogInside_;
  Process watchdogOutside_;
  Process holder_;
  InstalledServices services_;
};

TEST_F(StopTest, AnInstallationWhoseEveryPartStopsIsDownWithStatusZero) {
  Arrange({});
  const CapturedRun run = RunStop({});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  ExpectInstallationDown(run);
  EXPECT_FALSE(FindLine(run.output, {"   Services stopped: 2"}).empty()) << run.output;
  EXPECT_FALSE(FindLine(run.output, {"  Processes skipped: 3"}).empty()) << run.output;
  EXPECT_TRUE(FindLine(run.output, {"    Holders running: "}).empty()) << run.output;
  EXPECT_EQ(ZeroLine(run.output), "") << run.output;
  EXPECT_EQ(LastLine(run.output), "Result: DOWN: nothing of " + Utf8(tree_.installDir()) +
                                      " runs, nothing restarts it, every file can be replaced.")
      << run.output;
}

TEST_F(StopTest, AServiceThatIgnoresTheStopRequestIsForcedAndTheInstallationIsDown) {
  Arrange({true, false, false});
  const DWORD stubbornPid = QueryState(stubborn_).processId;
  ASSERT_NE(stubbornPid, 0u);
  // The services have half the deadline: room for the others to stop on a loaded machine before
  // the stubborn one is forced.
  const CapturedRun run = RunStop({L"--timeout", L"10"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  ExpectInstallationDown(run);
  EXPECT_FALSE(
      FindLine(run.output, {"Service " + Utf8(stubborn_) + " (Orvane Stubborn)...FORCED."}).empty())
      << run.output;
  EXPECT_FALSE(
      FindLine(run.output, {"Process: " + Pid(stubbornPid), "orvane_svc.exe...KILLED."}).empty())
      << run.output;
  // Forced, not stopped when asked: the summary counts it on a line of its own.
  EXPECT_FALSE(FindLine(run.output, {"   Services stopped: 2\r"}).empty()) << run.output;
  EXPECT_FALSE(FindLine(run.output, {"    Services forced: 1\r"}).empty()) << run.output;
  EXPECT_TRUE(Gone(stubbornPid));
  ExpectNoProgressLine(run);
  if (RunningUnderWine()) {
    // Wine's service manager does not notice that the process of a service was terminated: it
    // goes on reporting the service as running. Its process being gone is what shows it down.
    EXPECT_NE(ScState(services_.Query(stubborn_).output), SERVICE_STOPPED);
  } else {
    EXPECT_EQ(ScState(services_.Query(stubborn_).output), SERVICE_STOPPED);
  }
}

// Before the stubborn service is forced its failure actions are read, so that its recovery does
// not start it again. Wine's manager does not support them: the debug output says so, and the
// stop goes on as before.
TEST_F(StopTest, AForcedServiceWhoseFailureActionsTheSystemDoesNotSupportIsForcedAllTheSame) {
  Arrange({true, false, false});
  const DWORD stubbornPid = QueryState(stubborn_).processId;
  ASSERT_NE(stubbornPid, 0u);
  const CapturedRun run = RunStop({L"--timeout", L"10"}, {{L"VEXA_DEBUG", L"1"}});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  ExpectInstallationDown(run);
  EXPECT_FALSE(
      FindLine(run.output, {"Service " + Utf8(stubborn_) + " (Orvane Stubborn)...FORCED."}).empty())
      << run.output;
  EXPECT_TRUE(Gone(stubbornPid));
  if (!RunningUnderWine()) return;
  const std::string log = ReadFileBytes(tree_.logFile());
  EXPECT_NE(log.find("The failure actions of " + Utf8(stubborn_) +
                     " could not be read (124: the system does not support them)."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("The system does not support failure actions: those of " + Utf8(stubborn_) +
                     " are left as they are."),
            std::string::npos)
      << log;
}

// Two services whose stop handlers never return: each request is left at the deadline and the
// service forced, so the run ends within its deadline plus the time to terminate and report. A
// stop that waited for each request would take what the service manager allows a handler (10 s
// each under Wine, 30 s on Windows).
TEST_F(StopTest, ServicesWhoseStopHandlersNeverReturnHoldTheStopNoLongerThanItsDeadline) {
  const std::wstring first =
      InstallService(L"vexa_stop_hang_a", L"Orvane Hang A", {L"--hang-stop"});
  const std::wstring second =
      InstallService(L"vexa_stop_hang_b", L"Orvane Hang B", {L"--hang-stop"});
  const DWORD firstPid = QueryState(first).processId;
  const DWORD secondPid = QueryState(second).processId;
  ASSERT_NE(firstPid, 0u);
  ASSERT_NE(secondPid, 0u);
  const ULONGLONG start = GetTickCount64();
  const CapturedRun run = RunStop({L"--timeout", L"1"});
  const ULONGLONG elapsed = GetTickCount64() - start;
  SCOPED_TRACE(run.output);
  // The services get half of the one second; whether the proof then has time left depends on
  // the machine. Either it passed, or it says that the deadline cut it short, and never a 0 then.
  const bool cut = !FindLine(run.output, {"Proof: ", "stopped at the deadline before "}).empty();
  const bool passed = !FindLine(run.output, {"Proof: ", "...PASSED."}).empty();
  EXPECT_TRUE(cut != passed);
  EXPECT_EQ(run.exitCode, passed ? 0u : 3u);
  // A bound on correctness, not on speed: one second of deadline, and room for a loaded machine.
  EXPECT_LT(elapsed, 8000u);
  EXPECT_FALSE(
      FindLine(run.output, {"Service " + Utf8(first) + " (Orvane Hang A)...FORCED."}).empty());
  EXPECT_FALSE(
      FindLine(run.output, {"Service " + Utf8(second) + " (Orvane Hang B)...FORCED."}).empty());
  for (const DWORD pid : {firstPid, secondPid}) {
    EXPECT_FALSE(FindLine(run.output, {"Process: " + Pid(pid), "orvane_svc.exe...KILLED."}).empty())
        << pid;
    EXPECT_TRUE(Gone(pid)) << pid;
  }
  EXPECT_FALSE(FindLine(run.output, {"    Services forced: 2"}).empty());
  // Counts of nothing are left out of the text.
  EXPECT_TRUE(FindLine(run.output, {"   Services stopped: "}).empty()) << run.output;
  EXPECT_TRUE(FindLine(run.output, {"   Services running: "}).empty()) << run.output;
}

TEST_F(StopTest, ADryRunCountsWhatARealRunWouldDoAndForeseesItsExitStatus) {
  Arrange({false, false, true});
  const CapturedRun run = RunStop({L"--dry-run"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  int toKill = 0;
  for (std::size_t at = run.output.find("...WOULD BE KILLED"); at != std::string::npos;
       at = run.output.find("...WOULD BE KILLED", at + 1))
    ++toKill;
  EXPECT_GT(toKill, kWorkers);
  for (const std::string& line :
       {std::string("    Services to stop: 2\r"),
        "   Processes to kill: " + std::to_string(toKill) + "\r",
        std::string("       Holders found: 1\r"),
        std::string("A real run would exit with 3: holders would be left.\r")}) {
    EXPECT_FALSE(FindLine(run.output, {line}).empty()) << line << "\n" << run.output;
  }
  EXPECT_EQ(ZeroLine(run.output), "") << run.output;
  EXPECT_EQ(LastLine(run.output)
                .rfind("Result: DRY RUN: nothing was changed; a real run would "
                       "exit with 3: " +
                           Pid(holder_.pid()),
                       0),
            0u)
      << run.output;
  // Nothing of what only a real run can tell.
  EXPECT_TRUE(FindLine(run.output, {"Processes exited"}).empty()) << run.output;
  for (const Worker* worker : productWorkers_) EXPECT_TRUE(StillRunning(*worker));
  EXPECT_TRUE(holder_.IsAlive());
}

TEST_F(StopTest, AServiceWhoseProcessAutoKillEndedIsDownAndSaysWhy) {
  core_ = InstallService(L"vexa_stop_killed", L"Orvane Core", {});
  const DWORD pid = QueryState(core_).processId;
  ASSERT_NE(pid, 0u);
  const CapturedRun autoKill = RunVexa({L"-d", tree_.installDir(), L"-ak"});
  EXPECT_EQ(autoKill.exitCode, 0u) << autoKill.output;
  ASSERT_TRUE(Gone(pid)) << autoKill.output;

  const CapturedRun run = RunStop({L"--timeout", L"4"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  if (RunningUnderWine()) {
    // Wine's service manager did not notice the end of the process and refuses the stop request.
    EXPECT_FALSE(FindLine(run.output, {"Service " + Utf8(core_) +
                                       " (Orvane Core)...STOPPED (its process has ended; the "
                                       "service manager still reports it running)."})
                     .empty())
        << run.output;
  }
  EXPECT_TRUE(FindLine(run.output, {"runs from outside"}).empty()) << run.output;
  EXPECT_TRUE(FindLine(run.output, {"   Services running: "}).empty()) << run.output;
}

TEST_F(StopTest, AWatchdogOutsideThatKeepsRespawningIsNamedAndTheStatusIsTwo) {
  Arrange({false, true, false});
  // Long enough that the first pass ends well before it on a loaded machine.
  const CapturedRun run = RunStop({L"--timeout", L"6"});
  EXPECT_EQ(run.exitCode, 2u) << run.output;
  ExpectInstallationDown(run);
  const std::string respawner =
      Pid(watchdogOutside_.pid()) + Utf8(tree_.outside()) + "\\orvane_respawner.exe";
  EXPECT_FALSE(FindLine(run.output, {"Respawner outside the install dir: " + respawner}).empty())
      << run.output;
  // At least one child it started after the first pass was terminated and traced back to it, on
  // one line for all of them ("respawned 14 times from ...").
  EXPECT_FALSE(
      FindLine(run.output, {"orvane_child.exe...KILLED (respawned ", " from " + respawner + ")."})
          .empty())
      << run.output;
  EXPECT_FALSE(FindLine(run.output, {"Processes of the install dir were still running when the "
                                     "deadline of 6 seconds passed."})
                   .empty())
      << run.output;
  ExpectNoProgressLine(run);
  EXPECT_EQ(ZeroLine(run.output), "") << run.output;
  const std::string result = LastLine(run.output);
  EXPECT_EQ(result.rfind("Result: NOT DOWN (exit 2): " + respawner + " restarts " +
                             Utf8(tree_.installDir()) + "\\",
                         0),
            0u)
      << run.output;
  EXPECT_NE(result.find(": stop it, then run vexa again."), std::string::npos) << result;
  EXPECT_TRUE(watchdogOutside_.IsAlive());
}

TEST_F(StopTest, AHolderOutsideIsListedWithItsModuleAndKilledOnlyWithKillHolders) {
  const struct {
    const char* what;
    std::vector<std::wstring> options;
    DWORD status;
    const char* verdict;
    bool holderAlive;
  } kCases[] = {
      {"left running", {}, 3, "LEFT RUNNING.", true},
      {"killed", {L"--kill-holders"}, 0, "KILLED.", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Arrange({false, false, true});
    const CapturedRun run = RunStop(c.options);
    EXPECT_EQ(run.exitCode, c.status) << run.output;
    ExpectInstallationDown(run);
    EXPECT_FALSE(FindLine(run.output, {"Holder: " + Pid(holder_.pid()) + Utf8(tree_.outside()) +
                                       "\\vexa_holder.exe holds " + Utf8(dll_) + "..." + c.verdict})
                     .empty())
        << run.output;
    EXPECT_EQ(holder_.IsAlive(), c.holderAlive);
    EXPECT_EQ(ZeroLine(run.output), "") << run.output;
    if (c.holderAlive) {
      // The holder first; the proof's lines about the files it holds count among the more.
      const std::string result = LastLine(run.output);
      const std::string head = "Result: HELD FILES (exit 3): " + Pid(holder_.pid()) +
                               Utf8(tree_.outside()) + "\\vexa_holder.exe holds " + Utf8(dll_);
      const std::string step = ": close it, or run vexa again with --kill-holders.";
      EXPECT_EQ(result.rfind(head, 0), 0u) << run.output;
      EXPECT_EQ(result.size() > step.size() ? result.substr(result.size() - step.size()) : "", step)
          << result;
    }
    if (!c.holderAlive) {
      EXPECT_EQ(holder_.ExitCode(), 1u);
    }
    // A fresh installation for the next row.
    holder_.Kill();
    services_.RemoveAll();
    StopWorkers();
    productWorkers_.clear();
    servicePids_.clear();
    DeleteFileW(stopOrder_.c_str());
    DeleteFileW(insideChildren_.c_str());
  }
}

}  // namespace

}  // namespace vexa::e2e
