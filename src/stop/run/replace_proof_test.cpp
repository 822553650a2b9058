// The walk that proves the install dir replaceable, on the simulated machine: every row a tree of
// files, what the machine does to some of them, and what the proof must conclude.
#include "stop/run/replace_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::kInstallDir;

const std::wstring kData = kInstallDir + L"\\data";
const std::wstring kHeld = kData + L"\\db.lck";
const std::wstring kStore = kData + L"\\store.db";
const std::wstring kDll = sim::kExeFolder + L"\\core.dll";
const std::wstring kViewer = L"C:\\Tools\\viewer.exe";
// A file whose full path is longer than MAX_PATH, four folders down.
const std::wstring kLong = kData + L"\\" + std::wstring(80, L'a') + L"\\" + std::wstring(80, L'b') +
                           L"\\" + std::wstring(80, L'c') + L"\\deep.dat";

// The tree of every row: the executable (exempt), a DLL beside it, and a data folder.
void MakeTree(sim::SimMachine& machine) {
  machine.WriteFileBytes(sim::kExePath, "MZ");
  machine.WriteFileBytes(sim::kExeFolder + L"\\core.dll", "MZ");
  machine.WriteFileBytes(kHeld, "lock");
  machine.WriteFileBytes(kData + L"\\store.db", "db");
}

std::wstring Describe(const ReplaceProof& proof) {
  std::wstring text = proof.Passed() ? L"passed" : L"not passed";
  text += L" checked=" + std::to_wstring(proof.filesChecked) + L" folders=" +
          std::to_wstring(proof.foldersListed) + L" links=" + std::to_wstring(proof.linksSkipped) +
          L" exempt=" + std::to_wstring(proof.exempted);
  if (proof.cut == ProofCut::kFileLimit) text += L" cut=files next=" + proof.nextFile;
  if (proof.cut == ProofCut::kDeadline) text += L" cut=deadline next=" + proof.nextFile;
  for (const ProofFailure& failure : proof.failures) {
    text += std::wstring(failure.locked ? L" | locked " : L" | failed ") +
            (failure.folder ? L"folder " : L"") + failure.path + L" " +
            std::to_wstring(failure.error);
    if (failure.reason == ProofReason::kMapped) text += L" mapped";
    if (failure.reason == ProofReason::kNotFound) text += L" still listed";
    for (const FileHolder& holder : failure.holders)
      text += L" by " + std::to_wstring(holder.pid) + L" " + holder.image;
  }
  for (const ProofFolderFailure& folder : proof.unlistedFolders)
    text += L" | unlisted " + folder.path + L" " + std::to_wstring(folder.error);
  for (const std::wstring& folder : proof.foldersLeftAlone) text += L" | left alone " + folder;
  return text;
}

struct ProofCase {
  const char* what;
  std::function<void(sim::SimMachine&)> setUp;  // after MakeTree
  uint32_t maxFiles;
  std::wstring expected;
  std::vector<std::wstring> opened;  // every open for replacement, in order
  /// The machine keeps its files in the host's file system: a Windows host rewrites these names
  /// itself, so the row runs on other hosts only.
  bool namesTheHostRewrites = false;
};

TEST(ReplaceProofTest, WalksTheInstallDirAndNamesWhatCannotBeReplaced) {
  const std::wstring dll = kDll;
  const std::wstring store = kStore;
  const std::vector<std::wstring> all = {dll, kHeld, store};
  const ProofCase cases[] = {
      {"every file opens: the proof passes, vexa's image is never opened", nullptr, 100,
       L"passed checked=3 folders=3 links=0 exempt=1", all},
      {"an install dir of empty folders passes",
       [](sim::SimMachine& m) {
         m.ClearFiles();
         m.MakeFolder(kInstallDir);
       },
       100,
       L"passed checked=0 folders=2 links=0 exempt=0",
       {}},
      {"a file held without sharing is locked and names its holder",
       [](sim::SimMachine& m) { m.replaceErrors[kHeld] = win::kErrorSharingViolation; }, 100,
       L"not passed checked=3 folders=3 links=0 exempt=1 | locked " + kHeld + L" 32 by 1234 " +
           kViewer,
       all},
      {"a locked range is locked too; the paths' letter case does not matter",
       [](sim::SimMachine& m) {
         m.replaceErrors[L"c:\\orvane\\core\\DATA\\store.db"] = win::kErrorLockViolation;
       },
       100, L"not passed checked=3 folders=3 links=0 exempt=1 | locked " + store + L" 33", all},
      {"access denied is a failure, not a lock, and asks for no holder",
       [](sim::SimMachine& m) { m.replaceErrors[kDll] = win::kErrorAccessDenied; }, 100,
       L"not passed checked=3 folders=3 links=0 exempt=1 | failed " + dll + L" 5", all},
      {"a read-only file opens for DELETE alone and is not locked",
       [](sim::SimMachine& m) { m.readOnlyFiles.insert(kStore); }, 100,
       L"passed checked=3 folders=3 links=0 exempt=1", all},
      {"a file gone before its open was removed, which is what an installer needs",
       [](sim::SimMachine& m) {
         m.onOpenForReplacement = [](sim::SimMachine& machine, const std::wstring& path) {
           if (path == kStore) machine.DeleteFile(path);
         };
       },
       100, L"passed checked=3 folders=3 links=0 exempt=1", all},
      {"an open that finds nothing while the folder still lists the file proves nothing",
       [](sim::SimMachine& m) { m.replaceErrors[kStore] = win::kErrorFileNotFound; }, 100,
       L"not passed checked=3 folders=3 links=0 exempt=1 | failed " + store + L" 2 still listed",
       all},
      {"a folder held open (a current folder, a folder handle) is locked; its files are proven",
       [](sim::SimMachine& m) { m.replaceErrors[kData] = win::kErrorSharingViolation; }, 100,
       L"not passed checked=3 folders=3 links=0 exempt=1 | locked folder " + kData + L" 32", all},
      {"vexa's own current folder is left alone, not a failure",
       [](sim::SimMachine& m) { m.currentFolder = kData; }, 100,
       L"passed checked=3 folders=3 links=0 exempt=1 | left alone " + kData, all},
      {"a folder that refuses its removal for another reason is not replaceable",
       [](sim::SimMachine& m) { m.replaceErrors[sim::kExeFolder] = win::kErrorAccessDenied; }, 100,
       L"not passed checked=3 folders=3 links=0 exempt=1 | failed folder " + sim::kExeFolder +
           L" 5",
       all},
      {"a loaded DLL opens for its removal but not its overwrite: locked as a mapped image",
       [](sim::SimMachine& m) { m.mappedImages.insert(kDll); }, 100,
       L"not passed checked=3 folders=3 links=0 exempt=1 | locked " + dll + L" 32 mapped", all},
      {"names the path rules would rewrite are opened as listed: a final dot, a final blank",
       [](sim::SimMachine& m) {
         m.WriteFileBytes(kData + L"\\y ", "y");
         m.WriteFileBytes(kData + L"\\z.", "z");
         m.replaceErrors[kData + L"\\y "] = win::kErrorSharingViolation;
         m.replaceErrors[kData + L"\\z."] = win::kErrorSharingViolation;
       },
       100,
       L"not passed checked=5 folders=3 links=0 exempt=1 | locked " + kData + L"\\y  32 | locked " +
           kData + L"\\z. 32",
       {dll, kHeld, store, kData + L"\\y ", kData + L"\\z."},
       true},
      {"a path longer than MAX_PATH is opened whole",
       [](sim::SimMachine& m) {
         m.WriteFileBytes(kLong, "x");
         m.replaceErrors[kLong] = win::kErrorSharingViolation;
       },
       100,
       L"not passed checked=4 folders=6 links=0 exempt=1 | locked " + kLong + L" 32",
       {dll, kHeld, store, kLong},
       true},
      {"only name surrogates are links: deduplicated, compressed and placeholder files are opened",
       [](sim::SimMachine& m) {
         m.reparseTags[kStore] = win::kReparseTagDedup;
         m.reparseTags[kDll] = win::kReparseTagWof;
         m.reparseTags[kHeld] = win::kReparseTagCloud;
         m.replaceErrors[kHeld] = win::kErrorSharingViolation;
         m.WriteFileBytes(kInstallDir + L"\\away\\foreign.dat", "x");
         m.reparseTags[kInstallDir + L"\\away"] = win::kReparseTagMountPoint;
         m.WriteFileBytes(kInstallDir + L"\\away.cfg", "x");
         m.reparseTags[kInstallDir + L"\\away.cfg"] = win::kReparseTagSymlink;
       },
       100,
       L"not passed checked=3 folders=3 links=2 exempt=1 | locked " + kHeld + L" 32 by 1234 " +
           kViewer,
       all},
      {"a junction is neither entered nor opened, a file link not opened",
       [](sim::SimMachine& m) {
         m.WriteFileBytes(kInstallDir + L"\\elsewhere\\foreign.dat", "x");
         m.reparsePoints.insert(kInstallDir + L"\\elsewhere");
         m.WriteFileBytes(kInstallDir + L"\\link.cfg", "x");
         m.reparsePoints.insert(kInstallDir + L"\\link.cfg");
       },
       100, L"passed checked=3 folders=3 links=2 exempt=1", all},
      {"a folder that cannot be listed leaves the proof unfinished, the rest is still opened",
       [](sim::SimMachine& m) { m.listErrors[kData] = win::kErrorAccessDenied; },
       100,
       L"not passed checked=1 folders=2 links=0 exempt=1 | unlisted " + kData + L" 5",
       {dll}},
      {"a folder removed since its parent was listed holds nothing to replace",
       [](sim::SimMachine& m) { m.listErrors[kData] = win::kErrorPathNotFound; },
       100,
       L"passed checked=1 folders=2 links=0 exempt=1",
       {dll}},
      {"an install dir that cannot be listed proves nothing",
       [](sim::SimMachine& m) { m.listErrors[kInstallDir] = win::kErrorPathNotFound; },
       100,
       L"not passed checked=0 folders=0 links=0 exempt=0 | unlisted " + kInstallDir + L" 3",
       {}},
      {"the limit, folders counted, stops the walk before the next entry and names it",
       nullptr,
       5,
       L"not passed checked=2 folders=3 links=0 exempt=1 cut=files next=" + store,
       {dll, kHeld}},
      {"a limit of exactly the entries there are passes", nullptr, 6,
       L"passed checked=3 folders=3 links=0 exempt=1", all},
      {"the deadline stops the walk before the next file",
       [](sim::SimMachine& m) {
         m.onOpenForReplacement = [](sim::SimMachine& machine, const std::wstring& path) {
           if (path == kHeld) machine.tickCount += 5000;
         };
       },
       100,
       L"not passed checked=2 folders=3 links=0 exempt=1 cut=deadline next=" + store,
       {dll, kHeld}},
  };
  for (const ProofCase& row : cases) {
    SCOPED_TRACE(row.what);
#ifdef _WIN32
    if (row.namesTheHostRewrites) continue;
#endif
    sim::SimRun run(sim::Start::kInInstallDir);
    MakeTree(run.machine);
    if (row.setUp) row.setUp(run.machine);
    std::vector<std::wstring> asked;
    const HolderLookup holders = [&asked](const std::wstring& path) {
      asked.push_back(path);
      if (path != kHeld) return std::vector<FileHolder>{};
      return std::vector<FileHolder>{{1234, kViewer}};
    };
    ProofLimits limits;
    limits.maxFiles = row.maxFiles;
    limits.deadline = run.machine.tickCount + 1000;
    const ReplaceProof proof = ProveReplaceable(kInstallDir, {sim::kExePath}, limits, holders);
    EXPECT_EQ(Describe(proof), row.expected);
    EXPECT_EQ(run.machine.calls.replacementOpens, row.opened);
    // Only locked files are looked up, once each.
    std::vector<std::wstring> locked;
    for (const ProofFailure& failure : proof.failures)
      if (failure.locked) locked.push_back(failure.path);
    for (const std::wstring& folder : proof.foldersLeftAlone) locked.push_back(folder);
    std::sort(asked.begin(), asked.end());
    std::sort(locked.begin(), locked.end());
    EXPECT_EQ(asked, locked);
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
    // Every open reaches the file system by the name the listing gave, never rewritten.
    for (const std::wstring& open : run.machine.calls.proofOpens)
      EXPECT_NE(open.find(L" \\\\?\\C:\\"), std::wstring::npos) << open;
  }
}

// A scanner that holds a file for a moment: with a retry time the file is tried again, with growing
// pauses, and one that opens in time was locked briefly; without one, or past the deadline, it is
// locked.
TEST(ReplaceProofTest, ALockReleasedWithinTheRetryTimeIsNoFailure) {
  const struct {
    const char* what;
    uint64_t retry;
    uint64_t deadlineAfter;
    std::wstring expected;
  } kCases[] = {
      {"no retry: locked", 0, 60000, L"locked " + kHeld},
      {"a retry of 5 s sees it free at the try after 2.4 s", 5000, 60000,
       L"briefly " + kHeld + L" 2500"},
      {"a retry of 2 s ends first: locked", 2000, 60000, L"locked " + kHeld},
      {"the deadline ends the retry first: locked", 5000, 1500, L"locked " + kHeld},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::SimRun run(sim::Start::kInInstallDir);
    MakeTree(run.machine);
    const uint64_t start = run.machine.tickCount;
    run.machine.replaceErrors[kHeld] = win::kErrorSharingViolation;
    run.machine.onSleep = [start](sim::SimMachine& m, uint32_t) {
      if (m.tickCount >= start + 2400) m.replaceErrors.erase(kHeld);
    };
    ProofLimits limits;
    limits.deadline = start + c.deadlineAfter;
    limits.retryMilliseconds = c.retry;
    const ReplaceProof proof = ProveReplaceable(kInstallDir, {sim::kExePath}, limits, nullptr);
    std::wstring got;
    for (const ProofFailure& failure : proof.failures) got += L"locked " + failure.path;
    for (const auto& [path, after] : proof.lockedBriefly)
      got += L"briefly " + path + L" " + std::to_wstring(after);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(proof.Passed(), c.expected.rfind(L"briefly", 0) == 0);
    EXPECT_LE(run.machine.tickCount, std::max(limits.deadline, start));
    // The pauses grow (but the last, which ends at the retry's end), none longer than a second.
    for (std::size_t i = 1; i + 1 < run.machine.sleeps.size(); ++i)
      EXPECT_LE(run.machine.sleeps[i - 1], run.machine.sleeps[i]);
    for (uint32_t pause : run.machine.sleeps) EXPECT_LE(pause, 1000u);
  }
}

// What the next boot will do: a deletion or a move of a file of the install dir, or a file moved
// onto one of its paths, fails the proof; entries elsewhere, and a folder that only begins like
// the install dir, do not.
TEST(ReplaceProofTest, PendingRenamesIntoTheInstallDirFailTheProof) {
  const struct {
    const char* what;
    std::vector<std::wstring> pending;
    uint32_t error;
    std::wstring expected;
  } kCases[] = {
      {"none", {}, 0, L"passed"},
      {"a deletion", {L"\\??\\" + kStore, L""}, 0, L"delete " + kStore},
      {"a replacement, letter case aside",
       {L"\\??\\C:\\Temp\\new.db", L"!\\??\\c:\\orvane\\core\\data\\store.db"},
       0,
       L"replace c:\\orvane\\core\\data\\store.db"},
      {"a move out of it", {L"\\??\\" + kStore, L"\\??\\C:\\Temp\\old.db"}, 0, L"delete " + kStore},
      {"elsewhere, and a neighbour folder",
       {L"\\??\\C:\\Temp\\a", L"", L"\\??\\C:\\Orvane\\CoreOld\\b", L""},
       0,
       L"passed"},
      {"the values cannot be read", {}, win::kErrorAccessDenied, L"unread 5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::SimRun run(sim::Start::kInInstallDir);
    MakeTree(run.machine);
    run.machine.pendingRenames = c.pending;
    run.machine.pendingRenamesError = c.error;
    ProofLimits limits;
    limits.deadline = run.machine.tickCount + 1000;
    const ReplaceProof proof = ProveReplaceable(kInstallDir, {sim::kExePath}, limits, nullptr);
    std::wstring got = proof.Passed() ? L"passed" : L"";
    for (const auto& [action, path] : proof.pendingAtReboot) got += action + L" " + path;
    if (proof.pendingReadError != 0) got += L"unread " + std::to_wstring(proof.pendingReadError);
    EXPECT_EQ(got, c.expected);
  }
}

// A file named as the holder scan would spell it: the walk joins the names the listing gives to
// the install dir as the run spelled it, with no doubled separator for a trailing one.
TEST(ReplaceProofTest, PathsAreJoinedOnceWhateverTheInstallDirEndsWith) {
  sim::SimRun run(sim::Start::kInInstallDir);
  run.machine.ClearFiles();
  run.machine.WriteFileBytes(kInstallDir + L"\\a.txt", "a");
  ProofLimits limits;
  limits.deadline = run.machine.tickCount + 1000;
  const ReplaceProof proof = ProveReplaceable(kInstallDir + L"\\", {}, limits, nullptr);
  EXPECT_TRUE(proof.Passed());
  EXPECT_EQ(run.machine.calls.replacementOpens,
            std::vector<std::wstring>{kInstallDir + L"\\a.txt"});
}

TEST(ReplaceProofTest, TheLookupNamesEveryHolderOfAPathWhateverItsLetterCase) {
  sim::SimRun run;  // letter case is compared as the system compares it
  const HolderLookup lookup = LookupIn({{kDll, {10, L"C:\\Tools\\shell.exe"}},
                                        {kHeld, {1234, kViewer}},
                                        {L"C:\\ORVANE\\CORE\\BIN\\CORE.DLL", {11, L""}}});
  const struct {
    std::wstring path;
    std::vector<uint32_t> pids;
  } kCases[] = {{kDll, {10, 11}}, {kHeld, {1234}}, {kStore, {}}};
  for (const auto& c : kCases) {
    std::vector<uint32_t> pids;
    for (const FileHolder& holder : lookup(c.path)) pids.push_back(holder.pid);
    EXPECT_EQ(pids, c.pids);
  }
}

}  // namespace
}  // namespace vexa
