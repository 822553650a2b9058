// Respawners by lineage on the simulated machine: which parents make a stop watch the install dir
// for the settle period, what it reports of them, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kill/protected_processes.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/run/stop.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::kBin;
using sim::kInstallDir;
using sim::kSelf;
using sim::kShell;  // vexa's parent
using sim::Lines;
using sim::Narrow;
using sim::SimMachine;
using sim::SimProcess;
using sim::SimRun;

const std::wstring kChild = kBin + L"child.exe";
constexpr uint32_t kParent = 950;   // the parent of the child, where there is one
constexpr uint32_t kFirst = 951;    // the child the stop finds
constexpr uint32_t kService = 700;  // a service's process of the install dir
constexpr uint32_t kManager = 600;  // the service manager

void SetUpMachine(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "");
  sim::AddSelf(m);
  sim::AddShell(m, L"cmd.exe /c vexa.exe --stop");
  m.AddProcess(kManager, L"C:\\Windows\\System32\\services.exe", L"services.exe").creationTime =
      100;
  m.AddProcess(kService, kBin + L"coresvc.exe", L"coresvc.exe").parentPid = kManager;
  m.scm.Add(L"OrvCore", kBin + L"coresvc.exe", kService);
}

// A parent outside that starts a new child `pause` milliseconds of the machine's clock after its
// last one has gone; never when `pause` is 0xFFFFFFFF.
void AddRespawner(SimMachine& m, const std::wstring& path, uint64_t pause) {
  m.AddProcess(kParent, path, path).creationTime = 100;
  m.AddProcess(kFirst, kChild, L"child.exe").parentPid = kParent;
  if (pause == 0xFFFFFFFF) return;
  m.onSleep = [pause, next = kFirst + 1, goneSince = uint64_t{0}, gone = false](SimMachine& machine,
                                                                                uint32_t) mutable {
    if (!machine.IsAlive(kParent)) return;
    for (uint32_t child = kFirst; child < next; ++child)
      if (machine.IsAlive(child)) return;
    if (!gone) goneSince = machine.tickCount;
    gone = true;
    if (machine.tickCount - goneSince < pause) return;
    gone = false;
    machine.AddProcess(next++, kChild, L"child.exe").parentPid = kParent;
  };
}

TEST(StopRespawnTable, OnlyARunningParentOutsideMakesTheStopWatchAndOnlyARespawnMakesItTwo) {
  const std::wstring watchdog = L"C:\\Tools\\watchdog.exe";
  const std::wstring caught = L"Respawner outside the install dir: (950) C:\\Tools\\watchdog.exe";
  const std::wstring warned =
      L"Possible respawner outside the install dir: (950) C:\\Tools\\watchdog.exe (nothing came "
      L"back within 5 seconds).";
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> arrange;
    std::vector<std::wstring> options;
    int32_t status;
    bool watched;  // the install dir was watched for a settle period
    std::vector<std::wstring> lines;
  };
  const Case cases[] = {
      {"a watchdog outside that restarts at once",
       [&](SimMachine& m) { AddRespawner(m, watchdog, 0); },
       {},
       2,
       true,
       {caught}},
      {"a watchdog outside that restarts after a second",
       [&](SimMachine& m) { AddRespawner(m, watchdog, 1000); },
       {},
       2,
       true,
       {caught}},
      {"a watchdog outside that restarts after two seconds",
       [&](SimMachine& m) { AddRespawner(m, watchdog, 2000); },
       {},
       2,
       true,
       {caught}},
      // The installation stays down, but vexa says whom it watched.
      {"a launcher outside that still runs and starts nothing",
       [&](SimMachine& m) { AddRespawner(m, watchdog, 0xFFFFFFFF); },
       {},
       0,
       true,
       {warned}},
      {"a watchdog that waits longer than the settle period is not caught",
       [&](SimMachine& m) { AddRespawner(m, watchdog, 3000); },
       {L"--settle", L"2"},
       0,
       true,
       {L"Possible respawner outside the install dir: (950) C:\\Tools\\watchdog.exe (nothing "
        L"came back within 2 seconds)."}},
      {"a child whose parent has exited",
       [&](SimMachine& m) { m.AddProcess(kFirst, kChild, L"child.exe").parentPid = kParent; },
       {},
       0,
       false,
       {}},
      // The process under the parent's ID started after the child: it is not its parent.
      {"a parent's ID taken by a later process",
       [&](SimMachine& m) {
         AddRespawner(m, watchdog, 0);
         m.FindProcess(kParent)->creationTime = m.FindProcess(kFirst)->creationTime + 1;
       },
       {},
       0,
       false,
       {}},
      {"a parent that ends with its child",
       [&](SimMachine& m) {
         AddRespawner(m, watchdog, 0);
         m.FindProcess(kFirst)->onWait = [&m](SimProcess&, uint32_t milliseconds) {
           if (milliseconds == 0) m.FindProcess(kParent)->alive = false;
         };
       },
       {},
       0,
       false,
       {}},
      {"a parent that is vexa's ancestor",
       [&](SimMachine& m) { m.AddProcess(kFirst, kChild, L"child.exe").parentPid = kShell; },
       {},
       0,
       false,
       {}},
      // A parent inside the install dir is stopped with its child; what it started as it was
      // ended is caught by the one check and reported with it.
      {"a parent inside the install dir",
       [&](SimMachine& m) {
         m.AddProcess(kParent, kBin + L"guard.exe", L"guard.exe").creationTime = 100;
         m.AddProcess(kFirst, kChild, L"child.exe").parentPid = kParent;
       },
       {},
       0,
       false,
       {}},
      {"a dry run names whom a real run would watch",
       [&](SimMachine& m) { AddRespawner(m, watchdog, 0); },
       {L"--dry-run"},
       0,
       false,
       {L"Possible respawner outside the install dir: (950) C:\\Tools\\watchdog.exe (a real run "
        L"would watch the install dir for 5 seconds)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    SimMachine& m = run.machine;
    SetUpMachine(m);
    c.arrange(m);
    RecordProtectedProcesses();
    const uint64_t start = m.tickCount;
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop", L"--timeout", L"10"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(run.RunVexa(args), c.status);
    const Lines lines = run.ConsoleLines();
    SCOPED_TRACE(Dump(lines));
    for (const std::wstring& line : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << Narrow(line);
    // A row names only the respawners it lists.
    const auto named = std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
      return line.find(L"espawner outside") != std::wstring::npos;
    });
    EXPECT_EQ(static_cast<std::size_t>(named), c.lines.size());
    // The services stop within a poll or two; only a watch takes seconds.
    EXPECT_EQ(m.tickCount - start >= 2000, c.watched) << m.tickCount - start;
    if (c.options.empty() || c.options[0] != L"--dry-run") {
      EXPECT_FALSE(m.IsAlive(kFirst));
      EXPECT_FALSE(m.IsAlive(kService));
    }
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vexa
