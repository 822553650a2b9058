// Respawners by lineage: which parents of the ended members may bring them back, as a table over
// an inventory, and the parents' facts as the inventory reads them on the simulated machine.
#include "stop/rules/respawners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_run.h"
#include "stop/run/stop_actions.h"

namespace vexa {
namespace {

constexpr uint64_t kChildCreated = 5000;

ProcessFacts Member(uint32_t pid, uint32_t parentPid, uint64_t parentCreated = 100) {
  ProcessFacts facts;
  facts.pid = pid;
  facts.exePath = L"C:\\Orvane\\Core\\bin\\worker.exe";
  facts.belonging = Belonging::kExePath;
  facts.creationTime = kChildCreated;
  facts.parentPid = parentPid;
  facts.parentCreationTime = parentCreated;
  return facts;
}

// "950:[10 11]" for each possible respawner, in order.
std::string Describe(const std::vector<PossibleRespawner>& respawners) {
  std::string text;
  for (const PossibleRespawner& respawner : respawners) {
    text += std::to_string(respawner.pid) + ":[";
    for (std::size_t i = 0; i < respawner.children.size(); ++i)
      text += (i > 0 ? " " : "") + std::to_string(respawner.children[i]);
    text += "] ";
  }
  return text;
}

TEST(PossibleRespawnersTable, OnlyARunningParentOutsideThatIsNotVexasOwnCanBringAMemberBack) {
  struct Case {
    const char* what;
    std::vector<ProcessFacts> members;
    std::vector<uint32_t> ended;
    std::vector<ProtectedProcess> protectedProcesses;
    uint32_t serviceProcess;  // a running service's process; 0: none
    std::string expected;
  };
  ProcessFacts orphan = Member(10, 950);
  orphan.parentGone = true;
  ProcessFacts unknownParentTime = Member(10, 40, 0);
  const std::vector<ProtectedProcess> installer = {{30, 1000}, {40, 100}};
  const Case cases[] = {
      {"a parent outside that runs", {Member(10, 950)}, {10}, {}, 0, "950:[10] "},
      {"children of one parent are one respawner",
       {Member(10, 950), Member(11, 960), Member(12, 950)},
       {10, 11, 12},
       {},
       0,
       "950:[10 12] 960:[11] "},
      {"a parent that had ended starts nothing", {orphan}, {10}, {}, 0, ""},
      {"no parent known", {Member(10, 0)}, {10}, {}, 0, ""},
      // Its parent is ended with it, or kept by the plan inside the install dir.
      {"a parent that is a member",
       {Member(10, 11), Member(11, 950)},
       {10, 11},
       {},
       0,
       "950:[11] "},
      {"a parent that is a member kept running",
       {Member(10, 11), Member(11, 950)},
       {10},
       {},
       0,
       ""},
      {"a member that was not ended", {Member(10, 950)}, {}, {}, 0, ""},
      {"vexa's ancestor, the installer", {Member(10, 40)}, {10}, installer, 0, ""},
      {"the ancestor's creation time unknown to the child",
       {unknownParentTime},
       {10},
       installer,
       0,
       ""},
      // The ID of the installer, reused by a process created at another time.
      {"another process under an ancestor's ID",
       {Member(10, 40, 4000)},
       {10},
       installer,
       0,
       "40:[10] "},
      {"the service manager of a service's process", {Member(10, 600)}, {10}, {}, 10, ""},
      {"a service's process does not hide its sibling's parent",
       {Member(10, 600), Member(11, 600)},
       {10, 11},
       {},
       10,
       "600:[11] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopInventory inventory;
    inventory.installDir = L"C:\\Orvane\\Core";
    inventory.members = c.members;
    if (c.serviceProcess != 0) {
      ServiceRecord service;
      service.facts.name = L"OrvSvc";
      service.facts.state = win::kServiceRunning;
      service.facts.processId = c.serviceProcess;
      service.member = true;
      inventory.services.push_back(service);
    }
    EXPECT_EQ(Describe(PossibleRespawners(inventory, c.ended, c.protectedProcesses)), c.expected);
  }
}

TEST(ReadParentsTable, AParentIsTakenForOneOnlyWhenItWasCreatedBeforeItsChild) {
  struct Case {
    const char* what;
    std::function<void(sim::SimMachine&)> arrange;  // the parent, pid 950, or none
    uint64_t created;
    bool gone;
  };
  const Case cases[] = {
      {"a parent outside that runs",
       [](sim::SimMachine& m) {
         m.AddProcess(950, L"C:\\Tools\\w.exe", L"w.exe").creationTime = 7;
       },
       7, false},
      {"no process under the parent's ID", [](sim::SimMachine&) {}, 0, true},
      {"a parent that has exited",
       [](sim::SimMachine& m) { m.AddProcess(950, L"C:\\Tools\\w.exe", L"w.exe").alive = false; },
       0, true},
      {"the ID reused by a later process",
       [](sim::SimMachine& m) {
         m.AddProcess(950, L"C:\\Tools\\w.exe", L"w.exe").creationTime = kChildCreated + 1;
       },
       0, true},
      // One that cannot be asked may still run: it is not taken as gone.
      {"a parent that cannot be asked",
       [](sim::SimMachine& m) {
         m.AddProcess(950, L"C:\\Tools\\w.exe", L"w.exe").lineageError = win::kErrorAccessDenied;
       },
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimRun run;
    c.arrange(run.machine);
    std::vector<ProcessFacts> processes = {Member(10, 950, 0), Member(11, 950, 0)};
    ReadParents(&processes);
    for (const ProcessFacts& process : processes) {
      EXPECT_EQ(process.parentCreationTime, c.created);
      EXPECT_EQ(process.parentGone, c.gone);
    }
  }
}

TEST(ReadParentsTest, AParentAmongTheProcessesIsReadFromThemAndAReusedIDIsNotTheParent) {
  sim::SimRun run;
  std::vector<ProcessFacts> processes = {Member(10, 11, 0), Member(11, 950, 0), Member(12, 13, 0),
                                         Member(13, 950, 0)};
  processes[1].creationTime = kChildCreated - 10;  // 11 started 10 before its child
  processes[3].creationTime = kChildCreated + 10;  // 13 started after 12: it took 12's parent's ID
  ReadParents(&processes);
  EXPECT_EQ(processes[0].parentCreationTime, kChildCreated - 10);
  EXPECT_FALSE(processes[0].parentGone);
  EXPECT_EQ(processes[2].parentCreationTime, 0u);
  EXPECT_TRUE(processes[2].parentGone);
}

TEST(StillRunsTable, OnlyAParentKnownToHaveEndedIsNoLongerWatched) {
  struct Case {
    const char* what;
    std::function<void(sim::SimProcess&)> arrange;  // the parent, pid 950, created at 7
    bool added;
    bool runs;
  };
  const Case cases[] = {
      {"it runs", [](sim::SimProcess&) {}, true, true},
      {"no process under its ID", [](sim::SimProcess&) {}, false, false},
      {"it has exited and a handle keeps it",
       [](sim::SimProcess& p) {
         p.alive = false;
         p.openableAfterExit = true;
       },
       true, false},
      {"its ID names a later process", [](sim::SimProcess& p) { p.creationTime = 9; }, true, false},
      {"it cannot be opened", [](sim::SimProcess& p) { p.openError = win::kErrorAccessDenied; },
       true, true},
      {"its creation time cannot be read", [](sim::SimProcess& p) { p.failCreationTime = true; },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimRun run;
    if (c.added) {
      sim::SimProcess& parent = run.machine.AddProcess(950, L"C:\\Tools\\w.exe", L"w.exe");
      parent.creationTime = 7;
      c.arrange(parent);
    }
    SystemStopActions actions;
    EXPECT_EQ(actions.StillRuns(950, 7), c.runs);
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vexa
