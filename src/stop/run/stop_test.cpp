// --stop on the simulated machine: exit statuses, the order of service stops, forcing, respawns,
// holders, and a failure of every platform call it makes.
#include "stop/run/stop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_kit.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::HasLine;
using sim::HasSummaryLine;
using sim::kAgentHost;  // runs OrvAgent, which depends on OrvCore
using sim::kBin;
using sim::kCoreHost;  // runs the service OrvCore
using sim::kInstallDir;
using sim::kSelf;
using sim::kShell;  // vexa's parent, its command line names the install dir
using sim::Lines;
using sim::Narrow;
using sim::SimMachine;
using sim::SimProcess;
using sim::SimRun;

constexpr uint32_t kFixwatch = 650;  // excluded
constexpr uint32_t kExplorer = 960;  // outside, with a DLL of the install dir loaded
constexpr uint32_t kSpooler = 900;   // an outside service's process

// An installation with two services (one depending on the other), four workers, an excluded
// process, vexa with its parent, an outside service and nothing holding its DLLs.
void SetUpInstallation(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "fixwatch.exe\r\n");
  sim::AddSelf(m);
  sim::AddShell(m, L"cmd.exe /c C:\\Orvane\\Core\\bin\\vexa.exe --stop");
  for (uint32_t pid = 610; pid < 614; ++pid) m.AddProcess(pid, kBin + L"worker.exe", L"worker.exe");
  m.AddProcess(kFixwatch, kBin + L"fixwatch.exe", L"fixwatch.exe");
  sim::AddCoreAndAgent(m, L"\"" + kBin + L"coresvc.exe\" -service");
  m.AddProcess(kSpooler, L"C:\\Windows\\System32\\spoolsv.exe", L"spoolsv.exe");
  m.AddProcess(kExplorer, L"C:\\Windows\\explorer.exe", L"explorer.exe");
  m.scm.Add(L"Spooler", L"C:\\Windows\\System32\\spoolsv.exe", kSpooler);
}

class StopTest : public ::testing::Test {
 protected:
  StopTest() { SetUpInstallation(m); }
  void TearDown() override {
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.scm.OpenHandleCount(), 0);
    for (uint32_t pid : {kSelf, kShell, kFixwatch, kSpooler}) EXPECT_TRUE(m.IsAlive(pid)) << pid;
    for (const auto& service : m.scm.services) EXPECT_EQ(service.starts, 0);
  }
  int32_t Stop(std::vector<std::wstring> extra = {}) {
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run.RunVexa(args);
  }
  Lines Console() const { return run.ConsoleLines(); }

  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
};

TEST_F(StopTest, EverythingStoppableIsStoppedAndTheRestNamedWithItsReason) {
  EXPECT_EQ(Stop(), 0);
  const Lines lines = Console();
  SCOPED_TRACE(Dump(lines));
  EXPECT_TRUE(HasLine(lines, L"Service OrvAgent (OrvAgent Service)...STOPPED."));
  EXPECT_TRUE(HasLine(lines, L"Service OrvCore (OrvCore Service)...STOPPED."));
  EXPECT_TRUE(HasLine(lines,
                      L"Process: (4242) C:\\Orvane\\Core\\bin\\vexa.exe...SKIPPED (vexa or one of "
                      L"its ancestors)."));
  EXPECT_TRUE(HasLine(lines,
                      L"Process: (4000) C:\\Windows\\System32\\cmd.exe...SKIPPED (vexa or "
                      L"one of its ancestors)."));
  EXPECT_TRUE(
      HasLine(lines, L"Process: (650) C:\\Orvane\\Core\\bin\\fixwatch.exe...SKIPPED (excluded)."));
  EXPECT_TRUE(HasLine(lines, L"Process: (610) C:\\Orvane\\Core\\bin\\worker.exe...KILLED."));
  // The services' processes ended with their services, before the batch came to them.
  EXPECT_TRUE(HasLine(lines, L"Process: (700) C:\\Orvane\\Core\\bin\\coresvc.exe...EXITED."));
  EXPECT_TRUE(HasLine(lines, L"   Services stopped: 2"));
  EXPECT_TRUE(HasLine(lines, L"   Processes killed: 4"));
  EXPECT_TRUE(HasLine(lines, L"  Processes skipped: 3"));
  for (uint32_t pid = 610; pid < 614; ++pid) EXPECT_FALSE(m.IsAlive(pid));
  EXPECT_EQ(m.scm.Find(L"Spooler")->stopRequests, 0);
  EXPECT_EQ(m.scm.Find(L"OrvCore")->state, win::kServiceStopped);
}

// What the stop examined is what it may end: a member whose command line cannot be read is never
// terminated blind (it could be excluded) and leaves the installation not down; an ID that names
// another process by the time of the kill is not terminated at all.
TEST_F(StopTest, OnlyTheExaminedProcessIsEndedAndAHiddenOneNeverBlind) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    int32_t status;
    std::wstring line;
    bool alive;  // pid 620 afterwards
  };
  const Case cases[] = {
      {"a member that hides its environment block",
       [](SimMachine& machine) {
         machine.AddProcess(620, kBin + L"hidden.exe", L"hidden.exe").ntStatus =
             win::kStatusAccessDenied;
       },
       2,
       L"Process: (620) C:\\Orvane\\Core\\bin\\hidden.exe...NOT KILLED (its command line cannot be "
       L"read).",
       true},
      {"one that hides it but carries an exclusion entry in its path",
       [](SimMachine& machine) {
         machine.AddProcess(620, kBin + L"fixwatch.exe", L"fixwatch.exe").ntStatus =
             win::kStatusAccessDenied;
       },
       0, L"Process: (620) C:\\Orvane\\Core\\bin\\fixwatch.exe...SKIPPED (excluded).", true},
      // While vexa holds the handle a member was read through, its ID names no other process; one
      // that did not give the inventory the rights to end it is opened again by its ID.
      {"its ID taken by another process between the inventory and the kill",
       [](SimMachine& machine) {
         SimProcess& worker = machine.AddProcess(620, kBin + L"worker.exe", L"worker.exe");
         worker.creationTime = 1000;
         worker.openTerminateError = win::kErrorAccessDenied;
         // By the kill, the ID names a program from elsewhere that started since.
         worker.onOpen = [](SimProcess& process, uint32_t access) {
           if (access != win::kMaximumAllowed) return;
           process.creationTime = 2000;
           process.imagePath = L"C:\\Other\\editor.exe";
           process.commandLine = L"editor.exe";
           process.deviceImagePath.reset();
           process.openTerminateError = 0;
         };
       },
       0, L"Process: (620) C:\\Orvane\\Core\\bin\\worker.exe...EXITED.", true},
      {"one that ended between the inventory and the kill",
       [](SimMachine& machine) {
         machine.AddProcess(620, kBin + L"worker.exe", L"worker.exe").onWait =
             [](SimProcess& process, uint32_t milliseconds) {
               if (milliseconds == 0) process.alive = false;
             };
       },
       0, L"Process: (620) C:\\Orvane\\Core\\bin\\worker.exe...EXITED.", false},
      {"a member the system marks critical",
       [](SimMachine& machine) {
         machine.AddProcess(620, kBin + L"guard.exe", L"guard.exe").critical = true;
       },
       0, L"Process: (620) C:\\Orvane\\Core\\bin\\guard.exe...SKIPPED (critical to the system).",
       true},
      {"a system manager whose command line names the install dir",
       [](SimMachine& machine) {
         machine.AddProcess(620, L"C:\\Windows\\System32\\csrss.exe",
                            L"csrss.exe ObjectDirectory=C:\\Orvane\\Core\\bin");
       },
       0, L"Process: (620) C:\\Windows\\System32\\csrss.exe...SKIPPED (critical to the system).",
       true},
      {"one that the system marks critical after the inventory",
       [](SimMachine& machine) {
         machine.AddProcess(620, kBin + L"worker.exe", L"worker.exe").onWait =
             [](SimProcess& process, uint32_t milliseconds) {
               if (milliseconds == 0) process.critical = true;
             };
       },
       0, L"Process: (620) C:\\Orvane\\Core\\bin\\worker.exe...SKIPPED (critical to the system).",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    c.setUp(row.machine);
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop"}), c.status);
    const Lines lines = row.ConsoleLines();
    EXPECT_TRUE(HasLine(lines, c.line)) << Dump(lines);
    EXPECT_EQ(row.machine.IsAlive(620), c.alive);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

// Each worker is checked for its termination before the first is terminated, through the handle
// the inventory read it through: it is not opened again.
TEST_F(StopTest, TheWorkersAreCheckedThenTerminatedInOneBatchAndWaitedForTogether) {
  std::vector<std::size_t> terminatedAtCheck;
  for (uint32_t pid = 610; pid < 614; ++pid) {
    m.FindProcess(pid)->onWait = [&](SimProcess&, uint32_t milliseconds) {
      if (milliseconds == 0) terminatedAtCheck.push_back(m.calls.terminated.size());
    };
  }
  EXPECT_EQ(Stop(), 0);
  std::vector<std::string> expected;
  for (int pid = 610; pid < 614; ++pid) expected.push_back("terminate " + std::to_string(pid));
  for (int pid = 610; pid < 614; ++pid) expected.push_back("wait " + std::to_string(pid));
  EXPECT_EQ(m.calls.sequence, expected);
  EXPECT_EQ(terminatedAtCheck, std::vector<std::size_t>(4, 0));
  for (uint32_t pid = 610; pid < 614; ++pid) EXPECT_EQ(m.FindProcess(pid)->opens, 1) << pid;
  EXPECT_EQ(m.OpenHandleCount(), 0);
}

TEST_F(StopTest, DependentsStopBeforeWhatTheyDependOnAnOutsideDependentIncluded) {
  m.scm.Add(L"OrvUi", kBin + L"ui.exe", 702).dependencies = {L"OrvAgent"};
  m.AddProcess(702, kBin + L"ui.exe", L"ui.exe");
  m.scm.Add(L"Reporter", L"C:\\Other\\reporter.exe", 905).dependencies = {L"OrvCore"};
  m.AddProcess(905, L"C:\\Other\\reporter.exe", L"reporter.exe");
  EXPECT_EQ(Stop(), 0);
  const std::vector<std::wstring> order = m.scm.stopOrder;
  auto at = [&](const wchar_t* name) {
    return std::find(order.begin(), order.end(), std::wstring(L"stop ") + name) - order.begin();
  };
  ASSERT_EQ(order.size(), 4u) << Dump(order);
  EXPECT_LT(at(L"OrvUi"), at(L"OrvAgent"));
  EXPECT_LT(at(L"OrvAgent"), at(L"OrvCore"));
  EXPECT_LT(at(L"Reporter"), at(L"OrvCore"));
  EXPECT_TRUE(HasLine(Console(),
                      L"Service Reporter (Reporter Service)...STOPPED (depends on "
                      L"OrvCore)."));
}

TEST_F(StopTest, AStubbornServiceIsForcedAfterHalfTheDeadlineWhenItsProcessIsTheInstallations) {
  m.AddProcess(710, kBin + L"stubborn.exe", L"stubborn.exe");
  m.scm.Add(L"OrvStubborn", kBin + L"stubborn.exe", 710).neverStops = true;
  const uint64_t start = m.tickCount;
  EXPECT_EQ(Stop({L"--timeout", L"10"}), 0);
  EXPECT_TRUE(HasLine(Console(), L"Service OrvStubborn (OrvStubborn Service)...FORCED."));
  // Forced is not stopped: each has its own count.
  EXPECT_TRUE(HasLine(Console(), L"   Services stopped: 2"));
  EXPECT_TRUE(HasLine(Console(), L"    Services forced: 1"));
  EXPECT_FALSE(m.IsAlive(710));
  // Forced once the services had half of the ten seconds, not before.
  EXPECT_GE(m.tickCount - start, 5000u);
  EXPECT_LT(m.tickCount - start, 10000u);
}

TEST_F(StopTest, AServiceWithoutADisplayNameIsNamedWithoutEmptyParentheses) {
  m.scm.Find(L"OrvCore")->displayName.clear();
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(HasLine(Console(), L"Service OrvCore...STOPPED.")) << Dump(Console());
}

TEST(StopSharedHostTable, AStubbornServiceInAHostSharedWithOutsideServicesIsLeftRunning) {
  struct Case {
    const char* what;
    uint32_t host;
    std::wstring hostPath;
    std::wstring binaryPath;
    std::wstring serviceDll;
    Lines expected;
  };
  const Case cases[] = {
      {"a system service host loading the installation's DLL",
       920,
       L"C:\\Windows\\System32\\svchost.exe",
       L"C:\\Windows\\System32\\svchost.exe -k netsvcs",
       kBin + L"orvsvc.dll",
       {L"Service OrvShared (OrvShared Service)...STILL RUNNING (its process runs from outside "
        L"the install dir).",
        L"Holder: (920) C:\\Windows\\System32\\svchost.exe holds C:\\Orvane\\Core\\bin\\orvsvc.dll"
        L"...SKIPPED (hosts services from outside the install dir)."}},
      {"the installation's own host running an outside service too",
       930,
       kBin + L"host.exe",
       kBin + L"host.exe",
       L"",
       {L"Service OrvShared (OrvShared Service)...STILL RUNNING (its process hosts services from "
        L"outside the install dir).",
        L"Process: (930) C:\\Orvane\\Core\\bin\\host.exe...SKIPPED (hosts services from outside "
        L"the install dir)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& machine = row.machine;
    SetUpInstallation(machine);
    SimProcess& host = machine.AddProcess(c.host, c.hostPath, c.hostPath);
    if (!c.serviceDll.empty()) host.modules = {c.serviceDll};
    auto& shared = machine.scm.Add(L"OrvShared", c.binaryPath, c.host);
    shared.serviceDll = c.serviceDll;
    shared.neverStops = true;
    machine.scm.Add(L"Foreign", L"C:\\Other\\foreign.exe", c.host);
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", L"4"}), 2);
    const Lines lines = row.ConsoleLines();
    for (const auto& line : c.expected) EXPECT_TRUE(HasLine(lines, line)) << Narrow(line);
    EXPECT_TRUE(machine.IsAlive(c.host));
    EXPECT_EQ(std::count(machine.calls.terminated.begin(), machine.calls.terminated.end(), c.host),
              0);
    EXPECT_EQ(machine.OpenHandleCount(), 0);
    EXPECT_EQ(machine.scm.OpenHandleCount(), 0);
  }
}

// A service belongs by the program the service manager would start: an unquoted image path that
// starts an outside program is that program's, whatever its arguments name.
TEST(StopServiceProgramTable, AServiceIsStoppedOnlyWhenWhatWindowsRunsIsOfTheInstallDir) {
  const std::wstring kOutside = L"C:\\outside\\svc.exe";
  const std::wstring kSpaced = kBin + L"orv svc.exe";
  struct Case {
    const char* what;
    std::wstring imagePath;
    std::wstring hostPath;
    std::vector<std::wstring> files;
    bool stopped;
    std::wstring line;
  };
  const Case cases[] = {
      {"an outside program given a program of the install dir",
       kOutside + L" svc " + kBin + L"tool.exe",
       kOutside,
       {kOutside, kBin + L"tool.exe"},
       false,
       L"Process: (720) C:\\outside\\svc.exe...SKIPPED (hosts services from outside the install "
       L"dir)."},
      {"the same when no candidate exists",
       kOutside + L" svc " + kBin + L"tool.exe",
       kOutside,
       {},
       false,
       L"Process: (720) C:\\outside\\svc.exe...SKIPPED (hosts services from outside the install "
       L"dir)."},
      {"a program of the install dir with a blank in its name",
       kSpaced + L" -service",
       kSpaced,
       {kSpaced},
       true,
       L"Service OrvSvc (OrvSvc Service)...STOPPED."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& machine = row.machine;
    SetUpInstallation(machine);
    for (const std::wstring& file : c.files) machine.WriteFileBytes(file, "MZ");
    machine.AddProcess(720, c.hostPath, c.imagePath);
    sim::SimService& service = machine.scm.Add(L"OrvSvc", c.imagePath, 720);
    // Down either way: the host of a service from outside is kept, as always.
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop"}), 0);
    const Lines lines = row.ConsoleLines();
    EXPECT_TRUE(HasLine(lines, c.line)) << Dump(lines);
    EXPECT_EQ(service.stopRequests, c.stopped ? 1 : 0);
    EXPECT_EQ(machine.IsAlive(720), !c.stopped);
    EXPECT_EQ(std::count(machine.calls.terminated.begin(), machine.calls.terminated.end(), 720u),
              0);
  }
}

// A watchdog that starts a new child when the machine's clock moves and its child has been gone
// for `pauseMilliseconds`.
void AddWatchdog(SimMachine& m, uint32_t pid, const std::wstring& path,
                 uint64_t pauseMilliseconds = 0) {
  m.AddProcess(pid, path, path);
  m.AddProcess(pid + 1, kBin + L"child.exe", L"child.exe").parentPid = pid;
  m.onSleep = [pid, pauseMilliseconds, next = pid + 2, goneSince = uint64_t{0}, gone = false](
                  SimMachine& machine, uint32_t) mutable {
    if (!machine.IsAlive(pid)) return;
    for (uint32_t child = pid + 1; child < next; ++child)
      if (machine.IsAlive(child)) return;
    if (!gone) goneSince = machine.tickCount;
    gone = true;
    if (machine.tickCount - goneSince < pauseMilliseconds) return;
    gone = false;
    machine.AddProcess(next, kBin + L"child.exe", L"child.exe").parentPid = pid;
    ++next;
  };
}

TEST_F(StopTest, ARespawnerOutsideKeepsTheInstallationUpUntilTheDeadlineAndIsNamed) {
  AddWatchdog(m, 950, L"C:\\Tools\\watchdog.exe");
  EXPECT_EQ(Stop({L"--timeout", L"3"}), 2);
  const Lines lines = Console();
  SCOPED_TRACE(Dump(lines));
  EXPECT_TRUE(HasLine(lines, L"Respawner outside the install dir: (950) C:\\Tools\\watchdog.exe"));
  // Every child it started again shares one line, named by the first of them.
  const std::wstring head = L"Process: (952) C:\\Orvane\\Core\\bin\\child.exe...KILLED (respawned ";
  const std::wstring tail = L" times from (950) C:\\Tools\\watchdog.exe).";
  std::size_t respawnLines = 0;
  for (const std::wstring& line : lines) {
    if (line.find(L"(respawned") == std::wstring::npos) continue;
    ++respawnLines;
    EXPECT_EQ(line.rfind(head, 0), 0u) << Narrow(line);
    EXPECT_GT(line.size(), head.size() + tail.size());
    EXPECT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << Narrow(line);
  }
  EXPECT_EQ(respawnLines, 1u);
  EXPECT_TRUE(HasLine(lines,
                      L"Processes of the install dir were still running when the deadline "
                      L"of 3 seconds passed."));
  EXPECT_TRUE(m.IsAlive(950));
}

// A respawner that pauses between a child's end and the next start leaves scans empty in between;
// with any pause shorter than the quiet spell the deadline finds the installation coming back.
TEST(StopRespawnPauseTable, ARespawnerThatPausesStillKeepsTheInstallationUp) {
  for (const uint64_t pause : {0u, 100u, 150u, 200u, 250u, 300u, 350u, 400u}) {
    SCOPED_TRACE(pause);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    AddWatchdog(m, 950, L"C:\\Tools\\watchdog.exe", pause);
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", L"3"}), 2);
    const Lines lines = row.ConsoleLines();
    EXPECT_TRUE(HasLine(lines,
                        L"Processes of the install dir were still running when the deadline "
                        L"of 3 seconds passed."))
        << Dump(lines);
    EXPECT_TRUE(
        HasLine(lines, L"Respawner outside the install dir: (950) C:\\Tools\\watchdog.exe"));
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

TEST_F(StopTest, ARespawnerInsideIsStoppedWithItsChildrenAndTheRespawnIsReported) {
  AddWatchdog(m, 640, kBin + L"watchdog.exe");
  // It restarts its child once more as it is being terminated.
  m.FindProcess(640)->onWait = [this](SimProcess& self, uint32_t milliseconds) {
    if (milliseconds != 0 || m.FindProcess(643)) return;
    m.AddProcess(643, kBin + L"child.exe", L"child.exe").parentPid = self.pid;
  };
  EXPECT_EQ(Stop(), 0);
  const Lines lines = Console();
  SCOPED_TRACE(Dump(lines));
  EXPECT_TRUE(HasLine(lines,
                      L"Process: (643) C:\\Orvane\\Core\\bin\\child.exe...KILLED "
                      L"(respawned from (640) C:\\Orvane\\Core\\bin\\watchdog.exe)."));
  EXPECT_TRUE(HasLine(lines, L"          Respawned: 1"));
  for (const auto& line : lines) EXPECT_EQ(line.find(L"Respawner outside"), std::wstring::npos);
  EXPECT_FALSE(m.IsAlive(640));
  EXPECT_FALSE(m.IsAlive(643));
}

TEST(StopHolderTable, HoldersAreListedAndKilledOnlyWithKillHolders) {
  struct Case {
    const char* what;
    std::vector<std::wstring> extra;
    bool holderIsAncestor;
    int32_t status;
    std::wstring line;
    bool holderAlive;
  };
  const std::wstring head =
      L"Holder: (960) C:\\Windows\\explorer.exe holds C:\\Orvane\\Core\\bin\\shellext.dll...";
  const Case cases[] = {
      {"listed", {}, false, 3, head + L"LEFT RUNNING.", true},
      {"killed", {L"--kill-holders"}, false, 0, head + L"KILLED.", false},
      {"killed without a grace, looked for once the members are down",
       {L"--kill-holders", L"--grace", L"0"},
       false,
       0,
       head + L"KILLED.",
       false},
      {"an ancestor is never killed",
       {L"--kill-holders"},
       true,
       3,
       head + L"SKIPPED (vexa or one of its ancestors).",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    row.machine.FindProcess(kExplorer)->modules = {L"C:\\Windows\\System32\\SHELL32.dll",
                                                   kBin + L"shellext.dll"};
    if (c.holderIsAncestor) {
      row.machine.FindProcess(kShell)->parentPid = kExplorer;
      row.machine.FindProcess(kExplorer)->creationTime = 100;
      RecordProtectedProcesses();
    }
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(row.RunVexa(args), c.status);
    EXPECT_TRUE(HasLine(row.ConsoleLines(), c.line)) << Dump(row.ConsoleLines());
    EXPECT_EQ(row.machine.IsAlive(kExplorer), c.holderAlive);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

// A process that hosts services is stopped through them, never terminated as a holder: not when
// its services are the installation's ServiceDlls (a split host of its own), not when they are
// another product's, whatever --kill-holders says.
TEST(StopHolderTable, AServiceHostIsNeverKilledAsAHolder) {
  constexpr uint32_t kHost = 980;
  struct Case {
    const char* what;
    std::wstring serviceDll;  // of the one service it hosts
    std::wstring why;
  };
  const Case cases[] = {
      {"it hosts only the installation's service", kBin + L"update.dll",
       L"hosts services: stopped through them, never terminated as a holder"},
      {"it hosts another product's service", L"C:\\Windows\\System32\\wuaueng.dll",
       L"hosts services from outside the install dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    row.machine.AddProcess(kHost, L"C:\\Windows\\System32\\svchost.exe",
                           L"C:\\Windows\\System32\\svchost.exe -k netsvcs");
    row.machine.FindProcess(kHost)->modules = {L"C:\\Windows\\System32\\svchost.exe",
                                               kBin + L"hook.dll"};
    sim::SimService& service =
        row.machine.scm.Add(L"HostedSvc", L"C:\\Windows\\System32\\svchost.exe -k netsvcs", kHost);
    service.serviceDll = c.serviceDll;
    service.processEndsWithService = false;
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--kill-holders"}), 3);
    const Lines lines = row.ConsoleLines();
    EXPECT_TRUE(HasLine(lines, L"Holder: (980) C:\\Windows\\System32\\svchost.exe holds " + kBin +
                                   L"hook.dll...SKIPPED (" + c.why + L")."))
        << Dump(lines);
    EXPECT_TRUE(row.machine.IsAlive(kHost));
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

// A program that lets go of the install dir's DLL once the product is down (a shell that unloads
// its extension) holds nothing by the time the stop looks: the installation is down.
TEST_F(StopTest, HoldersAreThoseThatStillHoldOnceTheMembersAreDown) {
  SimProcess& explorer = *m.FindProcess(kExplorer);
  explorer.modules = {L"C:\\Windows\\System32\\SHELL32.dll", kBin + L"shellext.dll"};
  // It lets go as soon as the product has ended, before anyone asks it for its modules.
  explorer.onOpen = [this](SimProcess& self, uint32_t) {
    if (!m.IsAlive(610)) self.modules = {L"C:\\Windows\\System32\\SHELL32.dll"};
  };
  EXPECT_EQ(Stop(), 0);
  const Lines lines = Console();
  SCOPED_TRACE(Dump(lines));
  EXPECT_TRUE(HasSummaryLine(lines, L"    Holders running: 0"));
  for (const std::wstring& line : lines) EXPECT_EQ(line.rfind(L"Holder:", 0), std::wstring::npos);
  EXPECT_TRUE(m.IsAlive(kExplorer));
}

// A service that is not running decides nothing the stop does: its configuration is read once the
// workers are terminated, and it is reported only when that shows it belongs to the install dir.
// The manager is asked only about those that its registry key does not already show outside.
TEST(StopServiceNotRunningTable, IsReadAfterTheKillAndReportedOnlyWhenItBelongs) {
  using sim::SimService;
  struct Case {
    const char* what;
    std::function<void(SimService&)> setUp;
    std::vector<std::wstring> extra;
    bool reported;
    bool asked;  // its configuration was asked of the manager
  };
  const Case cases[] = {
      {"its program in the install dir", [](SimService&) {}, {}, true, true},
      {"the same in a dry run", [](SimService&) {}, {L"--dry-run"}, true, true},
      {"its ServiceDll in the install dir",
       [](SimService& s) {
         s.binaryPathName = L"C:\\Windows\\System32\\svchost.exe -k orv";
         s.serviceDll = kBin + L"update.dll";
       },
       {},
       true,
       true},
      {"from outside",
       [](SimService& s) { s.binaryPathName = L"C:\\Other\\update.exe"; },
       {},
       false,
       false},
      {"an outside program given a program of the install dir",
       [](SimService& s) {
         s.binaryPathName = L"C:\\Other\\update.exe -p " + kBin + L"update.exe";
       },
       {},
       false,
       false},
      {"a program of the install dir with a blank in its name",
       [](SimService& s) { s.binaryPathName = kBin + L"orv update.exe -service"; },
       {},
       true,
       true},
      {"whose registry key cannot be read",
       [](SimService& s) { s.registryImagePathError = win::kErrorAccessDenied; },
       {},
       true,
       true},
      {"whose registry key names the install dir while the manager names another place",
       [](SimService& s) {
         s.registryImagePath = s.binaryPathName;
         s.binaryPathName = L"C:\\Other\\update.exe";
       },
       {},
       false,
       true},
      {"that cannot be opened",
       [](SimService& s) { s.openError = win::kErrorAccessDenied; },
       {},
       false,
       false},
      {"whose configuration cannot be read",
       [](SimService& s) { s.configError = win::kErrorAccessDenied; },
       {},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    for (const std::wstring& file :
         {std::wstring(L"C:\\Other\\update.exe"), kBin + L"update.exe", kBin + L"orv update.exe"})
      m.WriteFileBytes(file, "MZ");
    SimService& update = m.scm.Add(L"OrvUpdate", kBin + L"update.exe");
    update.startType = win::kServiceDemandStart;
    c.setUp(update);
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(row.RunVexa(args), 0);
    const Lines lines = row.ConsoleLines();
    EXPECT_EQ(HasLine(lines, L"Service OrvUpdate (OrvUpdate Service)...NOT RUNNING."), c.reported)
        << Dump(lines);
    // The running services were read before anything was terminated, this one after the workers.
    EXPECT_EQ(m.scm.Find(L"OrvCore")->configReadsAt, std::vector<std::size_t>{0});
    EXPECT_EQ(update.configReadsAt.size(), c.asked ? 1u : 0u);
    if (c.asked && c.extra.empty()) {
      EXPECT_GE(update.configReadsAt.front(), 4u);
    }
    EXPECT_EQ(update.stopRequests, 0);
    EXPECT_EQ(update.state, win::kServiceStopped);
    EXPECT_EQ(update.startType, win::kServiceDemandStart);
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.scm.OpenHandleCount(), 0);
  }
}

TEST(StopExitStatusTable, EachOutcomeGivesItsStatus) {
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    std::function<void(SimMachine&)> setUp;
    int32_t status;
  };
  const Case cases[] = {
      {"down", {L"--stop"}, [](SimMachine&) {}, 0},
      {"the process list cannot be read",
       {L"--stop"},
       [](SimMachine& m) { m.failEnumProcesses = true; },
       1},
      {"a worker that cannot be terminated",
       {L"--stop", L"--timeout", L"2"},
       [](SimMachine& m) { m.FindProcess(611)->terminateError = win::kErrorAccessDenied; },
       2},
      {"a worker that survives its termination",
       {L"--stop", L"--timeout", L"2"},
       [](SimMachine& m) { m.FindProcess(611)->diesOnTerminate = false; },
       2},
      {"a holder left running",
       {L"--stop"},
       [](SimMachine& m) { m.FindProcess(kExplorer)->modules = {kBin + L"x.dll"}; },
       3},
      {"a timeout of 0", {L"--stop", L"--timeout", L"0"}, [](SimMachine&) {}, -1},
      {"the root as the install dir", {L"--stop"}, [](SimMachine&) {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    c.setUp(row.machine);
    const bool root = std::string(c.what).find("root") != std::string::npos;
    std::vector<std::wstring> args = {L"-d", root ? L"C:\\" : kInstallDir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.status == 1 || c.status == -1) row.machine.forbidTerminate = true;
    EXPECT_EQ(row.RunVexa(args), c.status);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
    EXPECT_EQ(row.machine.scm.OpenHandleCount(), 0);
  }
}

// A member slow to end (a large address space, I/O on a dead share) is waited for until the
// deadline, beside the others of its batch: one that ends 1.5 s after its termination is killed,
// one that has not ended by the deadline is not, and however many are slow, the run keeps to its
// deadline (the last termination waits a second at the least).
TEST(StopSlowEndTable, TheTerminatedAreWaitedForTogetherUntilTheDeadline) {
  struct Case {
    const char* what;
    uint32_t slow;      // workers 610, 611, ... that end late
    uint32_t endsLate;  // milliseconds after their termination
    std::wstring timeout;
    int32_t status;
    std::wstring verdict;  // of each slow worker
  };
  const Case cases[] = {
      {"one ends 1.5 s after its termination", 1, 1500, L"5", 0, L"KILLED."},
      {"three end 1.5 s after theirs", 3, 1500, L"5", 0, L"KILLED."},
      {"one does not end by the deadline", 1, 60000, L"3", 2, L"NOT KILLED"},
      {"three do not", 3, 60000, L"3", 2, L"NOT KILLED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    for (uint32_t pid = 610; pid < 610 + c.slow; ++pid) m.FindProcess(pid)->endsLate = c.endsLate;
    const uint64_t start = m.tickCount;
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", c.timeout}), c.status);
    const Lines lines = row.ConsoleLines();
    for (uint32_t pid = 610; pid < 614; ++pid) {
      const std::wstring line =
          L"Process: (" + std::to_wstring(pid) + L") " + kBin + L"worker.exe...";
      const std::wstring verdict = pid < 610 + c.slow ? c.verdict : L"KILLED.";
      bool found = false;
      for (const std::wstring& each : lines) found = found || each.rfind(line + verdict, 0) == 0;
      EXPECT_TRUE(found) << pid << "\n" << Dump(lines);
      EXPECT_EQ(m.IsAlive(pid), c.endsLate > 5000 && pid < 610 + c.slow) << pid;
    }
    const uint64_t deadline = start + 1000 * std::stoul(Narrow(c.timeout));
    EXPECT_LE(m.tickCount, deadline + 1000) << m.tickCount - start;
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

// Every call --stop makes of the service manager and the module list, failing in turn.
TEST(StopFaultTable, EachFailingCallLeavesTheRunGoingOrFailingAsItsStatusSays) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    int32_t status;
    std::wstring line;  // a line the console must hold
  };
  const Case cases[] = {
      {"the service manager cannot be opened",
       [](SimMachine& m) { m.scm.openError = win::kErrorAccessDenied; }, 1,
       L"The service list could not be read (5): nothing was stopped."},
      {"the services cannot be enumerated",
       [](SimMachine& m) { m.scm.enumerateError = win::kErrorInsufficientBuffer; }, 1,
       L"The service list could not be read (122): nothing was stopped."},
      // A service that cannot be read counts as one from outside: its process is kept, and a
      // service that cannot be opened cannot be stopped either.
      {"a service cannot be opened",
       [](SimMachine& m) { m.scm.Find(L"OrvAgent")->openError = win::kErrorAccessDenied; }, 2,
       L"Service OrvAgent (OrvAgent Service)...STILL RUNNING (depends on OrvCore; its "
       L"configuration could not be read)."},
      {"a configuration cannot be read",
       [](SimMachine& m) { m.scm.Find(L"OrvAgent")->configError = win::kErrorAccessDenied; }, 0,
       L"Service OrvAgent (OrvAgent Service)...STOPPED (depends on OrvCore)."},
      // Without its dependents known, OrvCore is asked again until OrvAgent has stopped.
      {"the dependents cannot be read",
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->dependentsError = win::kErrorAccessDenied; }, 0,
       L"Service OrvCore (OrvCore Service)...STOPPED."},
      {"the stop request is refused",
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->controlError = win::kErrorAccessDenied; }, 0,
       L"Service OrvCore (OrvCore Service)...FORCED."},
      {"the status cannot be read",
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->statusError = win::kErrorAccessDenied; }, 0,
       L"Service OrvCore (OrvCore Service)...FORCED."},
      {"a service handle does not close",
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->closeFails = true; }, 0,
       L"Service OrvCore (OrvCore Service)...STOPPED."},
      {"the ServiceDll cannot be read",
       [](SimMachine& m) {
         m.AddProcess(920, L"C:\\Windows\\System32\\svchost.exe", L"svchost.exe -k orv").modules = {
             kBin + L"orvsvc.dll"};
         auto& hosted = m.scm.Add(L"OrvHosted", L"C:\\Windows\\System32\\svchost.exe -k orv", 920);
         hosted.serviceDll = kBin + L"orvsvc.dll";
         hosted.failServiceDll = true;
       },
       3,
       L"Holder: (920) C:\\Windows\\System32\\svchost.exe holds C:\\Orvane\\Core\\bin\\orvsvc.dll"
       L"...SKIPPED (hosts services from outside the install dir)."},
      {"a module list cannot be read",
       [](SimMachine& m) {
         m.FindProcess(kExplorer)->modules = {kBin + L"x.dll"};
         m.FindProcess(kExplorer)->modulesError = win::kErrorAccessDenied;
       },
       0, L"    Holders running: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    c.setUp(m);
    if (c.status == 1) m.forbidTerminate = true;
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", L"4"}), c.status);
    const Lines lines = row.ConsoleLines();
    EXPECT_TRUE(HasSummaryLine(lines, c.line)) << Dump(lines);
    for (uint32_t pid : {kSelf, kShell, kFixwatch, kSpooler}) EXPECT_TRUE(m.IsAlive(pid)) << pid;
    EXPECT_EQ(m.scm.Find(L"Spooler")->stopRequests, 0);
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.scm.OpenHandleCount(), 0);
  }
}

// A service manager as Wine's: no dependents listed, a service stopped while its dependents run,
// and a service whose process ended reported as running for good.
TEST(StopWineManagerTable, TheInstallationIsJudgedDownByWhatRunsNotByWhatTheManagerReports) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    int32_t status;
    Lines lines;
  };
  const Case cases[] = {
      {"the dependents come from the configurations",
       [](SimMachine&) {},
       0,
       {L"Service OrvAgent (OrvAgent Service)...STOPPED.",
        L"Service OrvCore (OrvCore Service)...STOPPED."}},
      {"a dependent of a dependent and one from outside",
       [](SimMachine& m) {
         m.AddProcess(702, kBin + L"ui.exe", L"ui.exe");
         m.scm.Add(L"OrvUi", kBin + L"ui.exe", 702).dependencies = {L"orvagent"};
         m.AddProcess(905, L"C:\\Other\\reporter.exe", L"reporter.exe");
         m.scm.Add(L"Reporter", L"C:\\Other\\reporter.exe", 905).dependencies = {L"OrvCore"};
       },
       0,
       {L"Service OrvUi (OrvUi Service)...STOPPED.",
        L"Service Reporter (Reporter Service)...STOPPED (depends on OrvCore)."}},
      {"a stubborn service stays running to the manager once forced",
       [](SimMachine& m) {
         m.AddProcess(710, kBin + L"stubborn.exe", L"stubborn.exe");
         m.scm.Add(L"OrvStubborn", kBin + L"stubborn.exe", 710).neverStops = true;
       },
       0,
       {L"Service OrvStubborn (OrvStubborn Service)...FORCED.",
        L"Process: (710) C:\\Orvane\\Core\\bin\\stubborn.exe...KILLED."}},
      {"a service whose process ended before the stop",
       [](SimMachine& m) { m.FindProcess(kCoreHost)->alive = false; },
       0,
       {L"Service OrvCore (OrvCore Service)...STOPPED (its process has ended; the service "
        L"manager still reports it running).",
        L"Service OrvAgent (OrvAgent Service)...STOPPED."}},
      {"a dependent whose process ended before the stop",
       [](SimMachine& m) { m.FindProcess(kAgentHost)->alive = false; },
       0,
       {L"Service OrvAgent (OrvAgent Service)...STOPPED (its process has ended; the service "
        L"manager still reports it running).",
        L"Service OrvCore (OrvCore Service)...STOPPED."}},
      // As after -ak ended its process: the manager then refuses the request it cannot deliver.
      {"a service whose process ended and whose stop request is refused",
       [](SimMachine& m) {
         m.FindProcess(kCoreHost)->alive = false;
         m.scm.Find(L"OrvCore")->controlError = 1053;  // ERROR_SERVICE_REQUEST_TIMEOUT
       },
       0,
       {L"Service OrvCore (OrvCore Service)...STOPPED (its process has ended; the service "
        L"manager still reports it running).",
        L"    Services forced: 0", L"   Services running: 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    m.scm.wine = true;
    c.setUp(m);
    const uint64_t start = m.tickCount;
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", L"10"}), c.status);
    const Lines lines = row.ConsoleLines();
    for (const auto& line : c.lines) EXPECT_TRUE(HasSummaryLine(lines, line)) << Dump(lines);
    // Every service is asked after what depends on it (one whose process is gone is not asked).
    const std::vector<std::wstring>& order = m.scm.stopOrder;
    auto asked = [&](const wchar_t* name) {
      return std::find(order.begin(), order.end(), std::wstring(L"stop ") + name) - order.begin();
    };
    const std::pair<const wchar_t*, const wchar_t*> before[] = {
        {L"OrvAgent", L"OrvCore"}, {L"OrvUi", L"OrvAgent"}, {L"Reporter", L"OrvCore"}};
    for (const auto& [dependent, base] : before) {
      if (asked(dependent) < static_cast<std::ptrdiff_t>(order.size())) {
        EXPECT_LT(asked(dependent), asked(base)) << Dump(order);
      }
    }
    // Only a service that ignores its request waits for half the deadline.
    if (!m.scm.Find(L"OrvStubborn")) {
      EXPECT_LT(m.tickCount - start, 5000u);
    }
    for (uint32_t pid = 610; pid < 614; ++pid) EXPECT_FALSE(m.IsAlive(pid));
    for (uint32_t pid : {kSelf, kShell, kFixwatch, kSpooler}) EXPECT_TRUE(m.IsAlive(pid)) << pid;
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.scm.OpenHandleCount(), 0);
  }
}

TEST_F(StopTest, EveryReportLineAlsoReachesTheLogAfterTheRunHeader) {
  run.LogOn();
  EXPECT_EQ(Stop(), 0);
  const Lines log = run.LogFileLines();
  EXPECT_TRUE(HasLine(log, L"RunMode    = VEXA_STOP"));
  EXPECT_TRUE(HasLine(log, L"Service OrvCore (OrvCore Service)...STOPPED."));
  EXPECT_TRUE(HasLine(log, L"Process: (610) C:\\Orvane\\Core\\bin\\worker.exe...KILLED."));
  EXPECT_TRUE(HasLine(log, L"   Processes killed: 4"));
}

// The service list is read beside the process list, and the services that were not running
// beside the watch; what their calls log still reaches the log, after the run header and before
// the report.
TEST_F(StopTest, TheServicesAreReadBesideTheProcessesAndWhatTheyLogStaysInItsPlace) {
  run.LogOn();
  m.scm.Find(L"OrvAgent")->configError = win::kErrorAccessDenied;
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(m.calls.besideWorks, 2);
  const Lines log = run.LogFileLines();
  auto at = [&](const std::wstring& line) {
    return std::find(log.begin(), log.end(), line) - log.begin();
  };
  const auto failure = at(L"QueryServiceConfig(OrvAgent) failed with (5).");
  ASSERT_LT(failure, static_cast<long>(log.size())) << Dump(log);
  EXPECT_LT(at(L"RunMode    = VEXA_STOP"), failure);
  EXPECT_LT(failure, at(L"Service OrvCore (OrvCore Service)...STOPPED."));
}

}  // namespace
}  // namespace vexa
