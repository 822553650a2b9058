// --stop on the simulated machine against holders of files and folders: what each kind of hold
// reports, whom the stop never terminates, vexa's caller in its bin folder, and what the run says
// when it cannot examine everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kill/kill.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::kInstallDir;
using sim::kSelf;
using sim::kShell;  // vexa's caller
using sim::Lines;
using sim::Narrow;
using sim::SimHandle;
using sim::SimMachine;
using sim::SimRun;
using Object = SimHandle::Object;
constexpr uint32_t kWorker = 610;  // the member
constexpr uint32_t kViewer = 800;  // outside
constexpr uint32_t kSystem = 4;
const std::wstring kBin = L"C:\\Orvane\\Core\\bin";
const std::wstring kData = L"C:\\Orvane\\Core\\data";
const std::wstring kDb = L"C:\\Orvane\\Core\\data\\db.lck";
const std::wstring kViewerHead = L"Holder: (800) C:\\Tools\\viewer.exe";

SimHandle Held(uint64_t value, Object object, const std::wstring& path) {
  SimHandle handle;
  handle.value = value;
  handle.object = object;
  handle.path = path;
  return handle;
}

void SetUpInstallation(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "");
  sim::AddSelf(m).handles = {Held(4, Object::kFolder, kBin),
                             Held(8, Object::kFile, kBin + L"\\vexa.log")};
  sim::AddShell(m);
  m.AddProcess(kWorker, kBin + L"\\worker.exe", L"worker.exe").handles = {
      Held(4, Object::kFile, kDb)};
  m.AddProcess(kViewer, L"C:\\Tools\\viewer.exe", L"viewer.exe");
  m.AddProcess(kSystem, L"", L"");
}

TEST(StopHolderFileTable, EachHoldIsReportedAndOnlyTheRightHoldersEnd) {
  struct Case {
    const char* what;
    std::vector<std::wstring> extra;
    std::function<void(SimMachine&)> setUp;
    int32_t status;
    std::vector<std::wstring> lines;  // each on the console
    uint32_t holder;                  // the holder the row is about
    bool holderAlive;
  };
  const auto viewerHolds = [](std::vector<SimHandle> handles) {
    return [handles](SimMachine& m) { m.FindProcess(kViewer)->handles = handles; };
  };
  const SimHandle db = Held(12, Object::kFile, kDb);
  const SimHandle data = Held(16, Object::kFolder, kData);
  const std::wstring dbHead = kViewerHead + L" holds " + kDb + L" (open file)...";
  const Case cases[] = {
      {"an open file, listed",
       {},
       viewerHolds({db}),
       3,
       {dbHead + L"LEFT RUNNING."},
       kViewer,
       true},
      {"an open file, killed",
       {L"--kill-holders"},
       viewerHolds({db}),
       0,
       {dbHead + L"KILLED."},
       kViewer,
       false},
      {"killed once the members are down",
       {L"--kill-holders", L"--grace", L"0"},
       viewerHolds({db}),
       0,
       {dbHead + L"KILLED."},
       kViewer,
       false},
      {"a folder",
       {},
       viewerHolds({data}),
       3,
       {kViewerHead + L" holds " + kData + L" (folder)...LEFT RUNNING."},
       kViewer,
       true},
      {"the first three paths and a count",
       {},
       viewerHolds({db, data, Held(20, Object::kFile, kData + L"\\a.dat"),
                    Held(24, Object::kFile, kData + L"\\b.dat"),
                    Held(28, Object::kFile, kData + L"\\c.dat")}),
       3,
       {kViewerHead + L" holds " + kDb + L" (open file), " + kData + L" (folder), " + kData +
        L"\\a.dat (open file) and 2 more...LEFT RUNNING."},
       kViewer,
       true},
      {"an excluded holder",
       {L"--kill-holders"},
       [db](SimMachine& m) {
         m.FindProcess(kViewer)->handles = {db};
         m.WriteFileBytes(sim::kExcludePath, "viewer.exe\r\n");
       },
       3,
       {dbHead + L"SKIPPED (excluded)."},
       kViewer,
       true},
      {"a critical holder",
       {L"--kill-holders"},
       [db](SimMachine& m) {
         m.FindProcess(kViewer)->handles = {db};
         m.FindProcess(kViewer)->critical = true;
       },
       3,
       {dbHead + L"SKIPPED (critical to the system)."},
       kViewer,
       true},
      {"the System process",
       {L"--kill-holders"},
       [db](SimMachine& m) { m.FindProcess(kSystem)->handles = {db}; },
       3,
       {L"Holder: (4)  holds " + kDb + L" (open file)...SKIPPED (critical to the system)."},
       kSystem,
       true},
      {"vexa's caller in the bin folder",
       {L"--kill-holders"},
       [](SimMachine& m) { m.FindProcess(kShell)->handles = {Held(4, Object::kFolder, kBin)}; },
       0,
       {L"Holder: (4000) C:\\Windows\\System32\\cmd.exe holds " + kBin +
        L" (folder)...LEFT ALONE (held by vexa's caller)."},
       kShell,
       true},
      {"vexa's caller with a file open",
       {L"--kill-holders"},
       [db](SimMachine& m) {
         m.FindProcess(kShell)->handles = {Held(4, Object::kFolder, kBin), db};
       },
       3,
       {L"Holder: (4000) C:\\Windows\\System32\\cmd.exe holds " + kBin + L" (folder), " + kDb +
        L" (open file)...SKIPPED (vexa or one of its ancestors)."},
       kShell,
       true},
      {"a process that cannot be examined is never terminated",
       {L"--kill-holders"},
       [db](SimMachine& m) {
         m.FindProcess(kViewer)->handles = {db};
         m.FindProcess(kViewer)->openDupError = win::kErrorAccessDenied;
       },
       3,
       {kViewerHead + L"...NOT EXAMINED (error 5).",
        L"The holders could not all be examined (1 process could not be examined)."},
       kViewer,
       true},
      {"the handle table cannot be read",
       {},
       [](SimMachine& m) { m.handleTableError = win::kErrorAccessDenied; },
       3,
       {L"The holders could not all be examined (the handle table could not be read: error 5)."},
       kViewer,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    c.setUp(row.machine);
    RecordProtectedProcesses();
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(row.RunVexa(args), c.status) << Dump(row.ConsoleLines());
    const Lines lines = row.ConsoleLines();
    for (const std::wstring& line : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << Narrow(line) << "\n"
                                                                          << Dump(lines);
    EXPECT_EQ(row.machine.IsAlive(c.holder), c.holderAlive);
    EXPECT_FALSE(row.machine.IsAlive(kWorker));
    EXPECT_TRUE(row.machine.IsAlive(kShell));
    EXPECT_TRUE(row.machine.IsAlive(kSystem));
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

// The handles of the holders are read beside the one check that the installation is down: a
// member that came back meanwhile, with the same file open, is terminated as a member and never
// reported as a holder of its own installation.
TEST(StopHolderFile, AMemberThatCameBackDuringTheCheckIsNoHolder) {
  constexpr uint32_t kAgain = 620;
  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  m.FindProcess(kWorker)->onOpen = [&m](sim::SimProcess&, uint32_t access) {
    if (access != win::kMaximumAllowed || m.FindProcess(kAgain) != nullptr) return;
    sim::SimProcess& again = m.AddProcess(kAgain, kBin + L"\\worker.exe", L"worker.exe");
    again.parentPid = kWorker;
    again.handles = {Held(4, Object::kFile, kDb)};
  };
  RecordProtectedProcesses();
  run.RunVexa({L"-d", kInstallDir, L"--stop"});
  const Lines lines = run.ConsoleLines();
  SCOPED_TRACE(Dump(lines));
  EXPECT_FALSE(m.IsAlive(kAgain));
  for (const std::wstring& line : lines)
    EXPECT_EQ(line.find(L"Holder:"), std::wstring::npos) << Narrow(line);
  EXPECT_EQ(m.OpenHandleCount(), 0);
}

// A name query that never returns is left after a short while: the rest of the scan goes on on a
// fresh thread, the run costs no more than its deadline, and the process whose query it was is
// not examined whole, which the run does not call the installation free with.
TEST(StopHolderFile, ANameQueryThatNeverReturnsLeavesItsProcessNotExamined) {
  SimRun run{sim::Start::kInInstallDir};
  SetUpInstallation(run.machine);
  SimHandle stuck = Held(12, Object::kFile, kDb);
  stuck.nameNeverReturns = true;
  run.machine.FindProcess(kViewer)->handles = {stuck};
  RecordProtectedProcesses();
  const uint64_t start = run.machine.tickCount;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", L"5"}), 3);
  EXPECT_LE(run.machine.tickCount - start, 6000u);
  const Lines lines = run.ConsoleLines();
  SCOPED_TRACE(Dump(lines));
  const auto has = [&lines](const std::wstring& part) {
    return std::any_of(lines.begin(), lines.end(), [&part](const std::wstring& line) {
      return line.find(part) != std::wstring::npos;
    });
  };
  EXPECT_TRUE(has(L"Holder: (" + std::to_wstring(kViewer) + L") "));
  EXPECT_TRUE(has(L"...NOT EXAMINED (a query on one of its handles did not return)."));
  EXPECT_TRUE(has(L"The holders could not all be examined (1 process could not be examined)."));
  EXPECT_EQ(run.machine.calls.abandonedWorks, 1);
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
}

TEST(StopHolderFileTable, ADryRunListsTheHoldersAndForeseesTheExitStatus) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    std::wstring line;
    std::wstring foreseen;
  };
  const Case cases[] = {
      {"an open file would be killed",
       [](SimMachine& m) { m.FindProcess(kViewer)->handles = {Held(12, Object::kFile, kDb)}; },
       kViewerHead + L" holds " + kDb + L" (open file)...WOULD BE KILLED.",
       L"A real run would exit with 0, unless a service does not stop or a process respawns."},
      {"a process that cannot be examined",
       [](SimMachine& m) {
         m.FindProcess(kViewer)->handles = {Held(12, Object::kFile, kDb)};
         m.FindProcess(kViewer)->openDupError = win::kErrorAccessDenied;
       },
       kViewerHead + L"...NOT EXAMINED (error 5).",
       L"A real run would exit with 3: holders would be left."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpInstallation(row.machine);
    c.setUp(row.machine);
    row.machine.forbidTerminate = true;
    RecordProtectedProcesses();
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--stop", L"--dry-run", L"--kill-holders"}), 0);
    const Lines lines = row.ConsoleLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << Dump(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.foreseen), lines.end()) << Dump(lines);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vexa
