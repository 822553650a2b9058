// The search for holders on the simulated machine: what the handle table shows of each kind of
// handle, every failure of the calls it makes, and the handles it leaves open (none).
#include "stop/read/holder_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/read/stop_inventory.h"

namespace vexa {
namespace {

using sim::kInstallDir;
using sim::kSelf;
using sim::Narrow;
using sim::SimHandle;
using sim::SimMachine;
using sim::SimProcess;
using sim::SimRun;
using Object = SimHandle::Object;

const std::wstring kData = L"C:\\Orvane\\Core\\data";
const std::wstring kDb = L"C:\\Orvane\\Core\\data\\db.lck";
constexpr uint32_t kViewer = 800;  // outside the install dir
constexpr uint32_t kOther = 790;   // outside, found before the viewer in the table
constexpr uint32_t kMember = 610;  // a member of the installation, down or not

std::wstring Describe(const std::vector<HeldPath>& held) {
  std::wstring text;
  for (const HeldPath& path : held) {
    text += path.kind == HeldKind::kModule   ? L"module "
            : path.kind == HeldKind::kFolder ? L"folder "
                                             : L"file ";
    text += path.path + L";";
  }
  return text;
}

SimHandle Held(uint64_t value, Object object, const std::wstring& path = std::wstring()) {
  SimHandle handle;
  handle.value = value;
  handle.object = object;
  handle.path = path;
  return handle;
}

// vexa, a member with the data file open, and the viewer outside with nothing of the install dir.
void SetUpMachine(SimMachine& m) {
  sim::AddSelf(m);
  m.FindProcess(kSelf)->handles = {Held(4, Object::kFile, L"C:\\Orvane\\Core\\bin\\vexa.log"),
                                   Held(8, Object::kFolder, L"C:\\Orvane\\Core\\bin")};
  m.AddProcess(kMember, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe");
  m.FindProcess(kMember)->handles = {Held(4, Object::kFile, kDb)};
  m.AddProcess(kViewer, L"C:\\Tools\\viewer.exe", L"viewer.exe");
  m.FindProcess(kViewer)->handles = {Held(4, Object::kEvent),
                                     Held(8, Object::kFile, L"C:\\Tools\\viewer.ini")};
}

TEST(HolderSearchTable, EachKindOfHandleAndEachFailure) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    std::wstring held;  // what the viewer is found holding; empty: it is no holder
    bool complete;
    uint32_t unexaminedError;  // the viewer's, 0 when it was examined whole
    bool opened;               // whether the unexamined viewer could be opened
  };
  const auto viewer = [](SimMachine& m) -> SimProcess& { return *m.FindProcess(kViewer); };
  const auto add = [viewer](SimHandle handle) {
    return [viewer, handle](SimMachine& m) { viewer(m).handles.push_back(handle); };
  };
  const auto failing = [viewer](SimHandle handle, uint32_t SimHandle::*error) {
    return [viewer, handle, error](SimMachine& m) {
      SimHandle h = handle;
      h.*error = win::kErrorAccessDenied;
      viewer(m).handles.push_back(h);
    };
  };
  const SimHandle db = Held(12, Object::kFile, kDb);
  const Case cases[] = {
      {"nothing of the install dir", [](SimMachine&) {}, L"", true, 0, false},
      {"a data file open", add(db), L"file " + kDb + L";", true, 0, false},
      {"a folder as its current folder", add(Held(12, Object::kFolder, kData)),
       L"folder " + kData + L";", true, 0, false},
      {"the install dir itself as a folder", add(Held(12, Object::kFolder, kInstallDir)),
       L"folder " + kInstallDir + L";", true, 0, false},
      {"a folder beside the install dir that starts like it",
       add(Held(12, Object::kFolder, L"C:\\Orvane\\Core2")), L"", true, 0, false},
      {"a pipe is never named", add(Held(12, Object::kPipe)), L"", true, 0, false},
      {"a device is never named", add(Held(12, Object::kDevice)), L"", true, 0, false},
      {"the same file open twice is one path",
       [viewer, db](SimMachine& m) {
         SimHandle again = db;
         again.value = 16;
         viewer(m).handles.push_back(db);
         viewer(m).handles.push_back(again);
       },
       L"file " + kDb + L";", true, 0, false},
      {"a module and a file, the module first",
       [viewer, db](SimMachine& m) {
         viewer(m).modules = {L"C:\\Orvane\\Core\\bin\\hook.dll"};
         viewer(m).handles.push_back(db);
       },
       L"module C:\\Orvane\\Core\\bin\\hook.dll;file " + kDb + L";", true, 0, false},
      {"a process that cannot be opened for duplication is not examined",
       [viewer, db](SimMachine& m) {
         viewer(m).handles.push_back(db);
         viewer(m).openDupError = win::kErrorAccessDenied;
       },
       L"", false, win::kErrorAccessDenied, false},
      {"a handle that cannot be duplicated", failing(db, &SimHandle::duplicateError), L"", false,
       win::kErrorAccessDenied, true},
      {"types vexa cannot learn from its own handles are asked of copies, again of the next "
       "object of a type that cannot be asked",
       [viewer, db](SimMachine& m) {
         for (SimHandle& own : m.FindProcess(kSelf)->handles)
           own.typeNameError = win::kErrorAccessDenied;
         viewer(m).handles[1].typeNameError = win::kErrorAccessDenied;
         viewer(m).handles.push_back(db);
       },
       L"file " + kDb + L";", false, win::kErrorAccessDenied, true},
      {"a file type that cannot be asked", failing(db, &SimHandle::fileTypeError), L"", false,
       win::kErrorAccessDenied, true},
      {"a name that cannot be asked", failing(db, &SimHandle::nameError), L"", false,
       win::kErrorAccessDenied, true},
      {"a disk handle that names nothing of the file system, as Wine's Unix descriptors",
       [viewer, db](SimMachine& m) {
         SimHandle unnamed = db;
         unnamed.nameError = win::kErrorInvalidHandle;
         viewer(m).handles.push_back(unnamed);
       },
       L"", true, 0, false},
      {"a file object whose type the file calls take for invalid, as Wine's console handles",
       [viewer, db](SimMachine& m) {
         SimHandle console = db;
         console.fileTypeError = win::kErrorInvalidHandle;
         viewer(m).handles.push_back(console);
       },
       L"", true, 0, false},
      {"attributes that cannot be asked", failing(db, &SimHandle::attributesError), L"", false,
       win::kErrorAccessDenied, true},
      {"a duplicate of a handle closed meanwhile",
       [viewer, db](SimMachine& m) {
         SimHandle gone = db;
         gone.duplicateError = win::kErrorInvalidHandle;
         viewer(m).handles.push_back(gone);
       },
       L"", true, 0, false},
      {"a protected process, whose handles the system keeps from every administrator, leaves "
       "its files to the proof",
       [viewer, db](SimMachine& m) {
         viewer(m).handles.push_back(db);
         viewer(m).openDupError = win::kErrorAccessDenied;
         viewer(m).protection = 0x31;  // a light protection of an antimalware signer
       },
       L"", true, 0, false},
      {"access denied to one the system does not protect is not examined",
       [viewer, db](SimMachine& m) {
         viewer(m).handles.push_back(db);
         viewer(m).openDupError = win::kErrorAccessDenied;
         viewer(m).protection = 0;
       },
       L"", false, win::kErrorAccessDenied, false},
      {"a system that cannot tell protection is not examined",
       [viewer, db](SimMachine& m) {
         viewer(m).handles.push_back(db);
         viewer(m).openDupError = win::kErrorAccessDenied;
         viewer(m).protection = 0x31;
         viewer(m).protectionStatus = static_cast<int32_t>(0xC0000003);  // invalid info class
       },
       L"", false, win::kErrorAccessDenied, false},
      {"a process that ended since the table was read",
       [viewer, db](SimMachine& m) {
         viewer(m).handles.push_back(db);
         viewer(m).openDupError = win::kErrorInvalidParameter;
       },
       L"", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpMachine(row.machine);
    c.setUp(row.machine);
    const HolderSearch search = SearchHolders(kInstallDir, {kMember}, 5000);
    std::wstring held;
    for (const HolderFacts& holder : search.holders) {
      EXPECT_EQ(holder.process.pid, kViewer);
      held = Describe(holder.held);
      EXPECT_EQ(holder.process.exePath, L"C:\\Tools\\viewer.exe");
    }
    EXPECT_EQ(held, c.held) << Narrow(held);
    EXPECT_EQ(search.Complete(), c.complete);
    ASSERT_EQ(search.notExamined.size(), c.unexaminedError ? 1u : 0u);
    if (c.unexaminedError) {
      EXPECT_EQ(search.notExamined[0].process.pid, kViewer);
      EXPECT_EQ(search.notExamined[0].error, c.unexaminedError);
      EXPECT_EQ(search.notExamined[0].opened, c.opened);
    }
    EXPECT_EQ(row.machine.calls.handleTableReads, 1);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

TEST(HolderSearchTable, AFailedReadOrScanLeavesTheResultUncertain) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    bool tableRead;
    bool cutShort;
    int abandoned;
    std::wstring problem;
  };
  const Case cases[] = {
      {"the handle table cannot be read",
       [](SimMachine& m) { m.handleTableError = win::kErrorAccessDenied; }, false, false, 0,
       L"the handle table could not be read: error 5"},
      {"no thread for the scan", [](SimMachine& m) { m.failAbandonable = true; }, false, false, 0,
       L"the handle scan could not be started"},
      // Each query left hands the rest on to a fresh thread, kMaxStuckQueries times; the one
      // after that keeps its thread until the deadline.
      {"more queries that never return than threads are left for them",
       [](SimMachine& m) {
         for (uint64_t value = 12; value < 12 + 4 * (kMaxStuckQueries + 1); value += 4) {
           SimHandle stuck = Held(value, Object::kFile, L"C:\\Orvane\\Core\\data\\busy.dat");
           stuck.nameNeverReturns = true;
           m.FindProcess(kViewer)->handles.push_back(stuck);
         }
       },
       true, true, static_cast<int>(kMaxStuckQueries) + 1,
       L"the handle scan did not end by the deadline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpMachine(row.machine);
    // A holder by its module, and one whose file is named before anything can go wrong.
    row.machine.FindProcess(kViewer)->modules = {L"C:\\Orvane\\Core\\bin\\hook.dll"};
    row.machine.AddProcess(kOther, L"C:\\Tools\\backup.exe", L"backup.exe").handles = {
        Held(4, Object::kFolder, kData)};
    c.setUp(row.machine);
    const uint64_t before = row.machine.tickCount;
    {
      const HolderSearch search = SearchHolders(kInstallDir, {kMember}, 3000);
      EXPECT_FALSE(search.Complete());
      EXPECT_EQ(search.handleTableRead, c.tableRead);
      EXPECT_EQ(search.scanCutShort, c.cutShort);
      EXPECT_EQ(search.Problem(), c.problem);
      // The module holder is known whatever the scan did; the folder's holder, named first, when
      // the table was read.
      std::vector<uint32_t> pids;
      for (const HolderFacts& holder : search.holders) pids.push_back(holder.process.pid);
      std::vector<uint32_t> expected = {kViewer};
      if (c.tableRead) expected.insert(expected.begin(), kOther);
      EXPECT_EQ(pids, expected);
    }
    // The scan waits no longer than it was given, and the simulated machine, whose threads run
    // as they start, no longer than each left query took besides.
    EXPECT_LE(row.machine.tickCount - before,
              3000u + c.abandoned * (kHandleQueryMilliseconds + 100));
    EXPECT_EQ(row.machine.calls.abandonedWorks, c.abandoned);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

// What one handle or one process may cost the scan: a query that does not return is left and
// the handles after it asked on another thread, a process with more file handles than the scan
// asks of one is not asked at all, and a handle whose name cannot be had fails its process only
// where its path without the volume may lie in the install dir.
TEST(HolderSearchTable, EachHandleAndEachProcessIsBounded) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    std::wstring held;  // what the viewer is found holding
    bool examined;      // the viewer was examined whole
    UnexaminedWhy why;
    uint32_t error;
    int maxNameQueries;  // of the whole scan
  };
  const auto viewer = [](SimMachine& m) -> SimProcess& { return *m.FindProcess(kViewer); };
  const SimHandle db = Held(40, Object::kFile, kDb);
  const auto withName = [](uint32_t nameError, uint32_t volumelessError, const std::wstring& path) {
    SimHandle handle = Held(24, Object::kFile, path);
    handle.nameError = nameError;
    handle.volumelessNameError = volumelessError;
    return handle;
  };
  const std::wstring far = L"C:\\Users\\ops\\" + std::wstring(300, L'x') + L"\\trace.log";
  const Case cases[] = {
      {"a file type query that never returns",
       [viewer, db](SimMachine& m) {
         SimHandle stuck = Held(24, Object::kFile, L"C:\\Tools\\pending.dat");
         stuck.fileTypeNeverReturns = true;
         viewer(m).handles.push_back(stuck);
         viewer(m).handles.push_back(db);
       },
       L"file " + kDb + L";", false, UnexaminedWhy::kQueryBlocked, 0, 100},
      {"a name query that never returns",
       [viewer, db](SimMachine& m) {
         SimHandle stuck = Held(24, Object::kFile, L"C:\\Tools\\pending.dat");
         stuck.nameNeverReturns = true;
         viewer(m).handles.push_back(stuck);
         viewer(m).handles.push_back(db);
       },
       L"file " + kDb + L";", false, UnexaminedWhy::kQueryBlocked, 0, 100},
      {"more file handles than are asked of one process",
       [viewer, db](SimMachine& m) {
         for (uint64_t i = 0; i < kMaxHandlesAskedPerProcess; ++i)
           viewer(m).handles.push_back(Held(100 + 4 * i, Object::kFile, L"C:\\Tools\\many.dat"));
         viewer(m).handles.push_back(db);
       },
       L"", false, UnexaminedWhy::kTooManyHandles, 0, 0},
      {"as many file handles as are asked of one process, events aside",
       [viewer, db](SimMachine& m) {
         for (uint64_t i = 0; i + 2 < kMaxHandlesAskedPerProcess; ++i)
           viewer(m).handles.push_back(Held(100 + 4 * i, Object::kFile, L"C:\\Tools\\many.dat"));
         for (uint64_t i = 0; i < 100; ++i)
           viewer(m).handles.push_back(Held(1000000 + 4 * i, Object::kEvent));
         viewer(m).handles.push_back(db);
       },
       L"file " + kDb + L";", true, UnexaminedWhy::kError, 0,
       static_cast<int>(kMaxHandlesAskedPerProcess) + 10},
      {"a name too long to have, elsewhere on the volume",
       [viewer, withName, far](SimMachine& m) {
         viewer(m).handles.push_back(withName(234, 0, far));
       },
       L"", true, UnexaminedWhy::kError, 0, 100},
      {"a name too long to have, in the install dir",
       [viewer, withName](SimMachine& m) {
         viewer(m).handles.push_back(
             withName(234, 0, L"C:\\Orvane\\Core\\data\\" + std::wstring(300, L'y')));
       },
       L"", false, UnexaminedWhy::kError, 234, 100},
      {"a name too long to have, whose path without the volume cannot be had either",
       [viewer, withName, far](SimMachine& m) {
         viewer(m).handles.push_back(withName(234, win::kErrorAccessDenied, far));
       },
       L"", false, UnexaminedWhy::kError, 234, 100},
      {"a handle left on a share that went away, named elsewhere",
       [viewer, withName](SimMachine& m) {
         viewer(m).handles.push_back(withName(64, 0, L"\\\\files\\logs\\trace.log"));
       },
       L"", true, UnexaminedWhy::kError, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpMachine(row.machine);
    c.setUp(row.machine);
    const HolderSearch search = SearchHolders(kInstallDir, {kMember}, 5000);
    std::wstring held;
    for (const HolderFacts& holder : search.holders)
      if (holder.process.pid == kViewer) held = Describe(holder.held);
    EXPECT_EQ(held, c.held) << Narrow(held);
    EXPECT_FALSE(search.scanCutShort);
    EXPECT_EQ(search.Complete(), c.examined);
    ASSERT_EQ(search.notExamined.size(), c.examined ? 0u : 1u);
    if (!c.examined) {
      EXPECT_EQ(search.notExamined[0].process.pid, kViewer);
      EXPECT_EQ(search.notExamined[0].why, c.why);
      EXPECT_EQ(search.notExamined[0].error, c.error);
    }
    EXPECT_LE(row.machine.calls.nameQueries, c.maxNameQueries);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

TEST(HolderSearchTable, ManyProcessesAreSharedOutAmongThreads) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    int threads;  // threads the scan started: the first, which watches one a share
    std::size_t holders;
    bool cutShort;
    std::size_t unexamined = 0;
  };
  // 100 processes outside the install dir, each with a file of it open and a pipe.
  constexpr uint32_t kFirst = 1000;
  constexpr int kCount = 100;
  const Case cases[] = {
      {"each share on a thread of its own", [](SimMachine&) {}, 5, kCount, false},
      {"shares whose thread cannot start are examined by the first thread",
       [](SimMachine& m) { m.abandonableThreads = 2; }, 2, kCount, false},
      // The processes are dealt out in turn among four shares (the viewer first): the reader with
      // the stuck query is the 13th of its share, and its file, named before that query, is
      // found; the 12 dealt to the same share after it go to a fresh thread, and the reader is
      // not examined whole.
      {"a name query that never returns hands the rest of its share to a fresh thread",
       [](SimMachine& m) {
         SimHandle stuck = Held(12, Object::kFile, L"C:\\Orvane\\Core\\data\\busy.dat");
         stuck.nameNeverReturns = true;
         m.FindProcess(kFirst + 50)->handles.push_back(stuck);
       },
       6, kCount, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SetUpMachine(row.machine);
    for (uint32_t pid = kFirst; pid < kFirst + kCount; ++pid)
      row.machine.AddProcess(pid, L"C:\\Tools\\reader.exe", L"reader.exe").handles = {
          Held(4, Object::kPipe), Held(8, Object::kFile, kDb)};
    c.setUp(row.machine);
    const uint64_t before = row.machine.tickCount;
    const HolderSearch search = SearchHolders(kInstallDir, {kMember}, 3000);
    EXPECT_EQ(row.machine.calls.abandonableStarts, c.threads);
    EXPECT_EQ(search.holders.size(), c.holders);
    for (const HolderFacts& holder : search.holders)
      EXPECT_EQ(Describe(holder.held), L"file " + kDb + L";");
    EXPECT_EQ(search.scanCutShort, c.cutShort);
    EXPECT_EQ(search.Complete(), !c.cutShort && c.unexamined == 0);
    ASSERT_EQ(search.notExamined.size(), c.unexamined);
    if (c.unexamined != 0) {
      EXPECT_EQ(search.notExamined[0].process.pid, kFirst + 50);
      EXPECT_EQ(search.notExamined[0].why, UnexaminedWhy::kQueryBlocked);
    }
    EXPECT_LE(row.machine.tickCount - before, 3000u + kHandleQueryMilliseconds + 100);
    EXPECT_EQ(row.machine.calls.abandonedWorks, c.cutShort || c.unexamined != 0 ? 1 : 0);
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

TEST(HolderSearch, VexaAndTheMembersAreNeverLookedAtAndEachTypeIsAskedOnce) {
  SimRun run{sim::Start::kInInstallDir};
  SetUpMachine(run.machine);
  SimProcess& viewer = *run.machine.FindProcess(kViewer);
  for (uint64_t value = 100; value < 140; value += 4)
    viewer.handles.push_back(Held(value, Object::kEvent));
  const HolderSearch search = SearchHolders(kInstallDir, {kMember}, 5000);
  EXPECT_TRUE(search.Complete());
  EXPECT_TRUE(search.holders.empty());
  // The viewer's file alone: the types are learnt from vexa's own handles, in place, and events
  // are of a type vexa holds none of; neither vexa's handles nor the member's are copied.
  EXPECT_EQ(run.machine.calls.duplicates, 1);
  EXPECT_EQ(run.machine.calls.nameQueries, 1);
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
}

TEST(HolderSearch, AProcessThatBelongsToTheInstallDirIsNoHolder) {
  SimRun run{sim::Start::kInInstallDir};
  SetUpMachine(run.machine);
  run.machine.AddProcess(820, L"C:\\Tools\\runner.exe", L"runner.exe C:\\Orvane\\Core\\job.cfg")
      .handles = {Held(4, Object::kFile, kDb)};
  EXPECT_TRUE(SearchHolders(kInstallDir, {kMember}, 5000).holders.empty());
}

TEST(HolderSearch, HoldersOfAPathIgnoreLetterCase) {
  SimRun run{sim::Start::kInInstallDir};
  SetUpMachine(run.machine);
  run.machine.FindProcess(kViewer)->handles.push_back(Held(12, Object::kFile, kDb));
  run.machine.AddProcess(kOther, L"C:\\Tools\\backup.exe", L"backup.exe").handles = {
      Held(4, Object::kFile, kDb), Held(8, Object::kFolder, kData)};
  const HolderSearch search = SearchHolders(kInstallDir, {kMember}, 5000);
  const auto pids = [&search](const std::wstring& path) {
    std::vector<uint32_t> found;
    for (const HolderFacts* holder : search.HoldersOf(path)) found.push_back(holder->process.pid);
    return found;
  };
  EXPECT_EQ(pids(L"c:\\orvane\\core\\DATA\\DB.LCK"), (std::vector<uint32_t>{kOther, kViewer}));
  EXPECT_EQ(pids(kData), (std::vector<uint32_t>{kOther}));
  EXPECT_TRUE(pids(L"C:\\Orvane\\Core\\data\\other.dat").empty());
}

TEST(HolderScan, FinalNamesLoseTheirPrefix) {
  const struct {
    const wchar_t* finalName;
    const wchar_t* path;
  } cases[] = {
      {L"\\\\?\\C:\\Orvane\\Core\\data", L"C:\\Orvane\\Core\\data"},
      {L"\\\\?\\UNC\\fs01\\share\\Core\\a.dat", L"\\\\fs01\\share\\Core\\a.dat"},
      {L"C:\\plain", L"C:\\plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathFromFinalName(c.finalName), c.path);
}

}  // namespace
}  // namespace vexa
