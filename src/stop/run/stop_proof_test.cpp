// --stop's proof that the install dir can be replaced, run whole on the simulated machine: what
// the stop concludes from the files that do and do not open for replacement, with holders that
// free a file only when they end, vexa's own files, the limits of the walk and a dry run.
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
using sim::HasSummaryLine;
using sim::kBin;
using sim::kInstallDir;
using sim::Lines;
using sim::Narrow;
using sim::SimMachine;
using sim::SimRun;

const std::wstring kLock = L"C:\\Orvane\\Core\\data\\db.lck";
const std::wstring kShellExtension = kBin + L"shellext.dll";
constexpr uint32_t kWorker = 610;
constexpr uint32_t kExplorer = 960;  // outside, with the shell extension of the install dir loaded

// A worker, a data folder, a shell extension that explorer keeps loaded and locked while it runs
// (as Windows keeps a loaded DLL), and vexa's own files.
void SetUpInstallation(SimMachine& m) {
  m.WriteFileBytes(sim::kExePath, "MZ");
  m.WriteFileBytes(sim::kExcludePath, "\r\n");
  m.WriteFileBytes(kBin + L"worker.exe", "MZ");
  m.WriteFileBytes(kShellExtension, "MZ");
  m.WriteFileBytes(kLock, "lock");
  m.WriteFileBytes(L"C:\\Orvane\\Core\\data\\store.db", "db");
  sim::AddSelf(m);
  m.AddProcess(kWorker, kBin + L"worker.exe", L"worker.exe");
  m.AddProcess(kExplorer, L"C:\\Windows\\explorer.exe", L"explorer.exe").modules = {
      kShellExtension};
  m.onOpenForReplacement = [](SimMachine& machine, const std::wstring& path) {
    if (path == kShellExtension) {
      if (machine.IsAlive(kExplorer))
        machine.replaceErrors[path] = win::kErrorSharingViolation;
      else
        machine.replaceErrors.erase(path);
    }
  };
}

TEST(StopProofTable, TheStopSucceedsOnlyWhenEveryFileCanBeReplaced) {
  struct Case {
    const char* what;
    std::vector<std::wstring> extra;
    std::function<void(SimMachine&)> setUp;
    int32_t status;
    std::vector<std::wstring> lines;
    bool opensAny = true;  // whether any file was opened for replacement
  };
  const std::wstring passed = L"Proof: 5 files and 3 folders opened for replacement...PASSED.";
  const std::wstring held =
      L"File: " + kShellExtension + L"...LOCKED (held by (960) C:\\Windows\\explorer.exe).";
  const Case cases[] = {
      {"the holder killed frees its DLL: every file opens and the stop succeeds",
       {L"--kill-holders"},
       nullptr,
       0,
       {passed, L"      Files checked: 5", L"       Files locked: 0"}},
      {"a holder left running keeps its DLL locked and is named with it",
       {},
       nullptr,
       3,
       {held, L"Proof: 5 files and 3 folders opened for replacement...FAILED (1 locked).",
        L"       Files locked: 1"}},
      {"a file held by a process the stop does not know of: its holder is not found",
       {L"--kill-holders"},
       [](SimMachine& m) { m.replaceErrors[kLock] = win::kErrorSharingViolation; },
       3,
       {L"File: " + kLock + L"...LOCKED (holder not found).",
        L"Proof: 5 files and 3 folders opened for replacement...FAILED (1 locked)."}},
      {"a file that cannot be opened for another reason is not replaceable",
       {L"--kill-holders"},
       [](SimMachine& m) { m.replaceErrors[kLock] = win::kErrorAccessDenied; },
       3,
       {L"File: " + kLock + L"...NOT REPLACEABLE (error 5).",
        L"Proof: 5 files and 3 folders opened for replacement...FAILED (1 not replaceable)."}},
      {"a folder that cannot be listed leaves its files unproven",
       {L"--kill-holders"},
       [](SimMachine& m) { m.listErrors[L"C:\\Orvane\\Core\\data"] = win::kErrorAccessDenied; },
       3,
       {L"Folder: C:\\Orvane\\Core\\data...NOT LISTED (error 5).",
        L"Proof: 3 files and 3 folders opened for replacement...FAILED (1 folder not listed)."}},
      {"a read-only file and a link are no failure; the read-only file is counted apart",
       {L"--kill-holders"},
       [](SimMachine& m) {
         m.WriteFileBytes(L"C:\\Orvane\\Core\\readme.txt", "r");
         m.readOnlyFiles.insert(L"C:\\Orvane\\Core\\readme.txt");
         m.WriteFileBytes(L"C:\\Orvane\\Core\\logs\\outside.log", "x");
         m.reparsePoints.insert(L"C:\\Orvane\\Core\\logs");
         m.replaceErrors[L"C:\\Orvane\\Core\\logs\\outside.log"] = win::kErrorSharingViolation;
       },
       0,
       {L"Proof: 6 files and 3 folders opened for replacement (1 read-only file: its removal "
        L"proven)...PASSED."}},
      {"the file limit ends the walk, and an unfinished proof is no pass",
       {L"--kill-holders", L"--proof-files", L"4"},
       nullptr,
       3,
       {L"Proof: 2 files and 2 folders opened for replacement, stopped at the limit of 4 entries "
        L"before "
        L"C:\\Orvane\\Core\\bin\\worker.exe...INCOMPLETE."}},
      {"nor is one the deadline ended",
       {L"--kill-holders", L"--timeout", L"5"},
       [](SimMachine& m) {
         m.onOpenForReplacement = [](SimMachine& machine, const std::wstring&) {
           machine.tickCount += 3000;
         };
       },
       3,
       {L"Proof: 0 files and 2 folders opened for replacement, stopped at the deadline before "
        L"C:\\Orvane\\Core\\bin\\shellext.dll...INCOMPLETE."}},
      {"the running image of an excluded member is left in place: the stop that keeps it "
       "succeeds, and it is never opened",
       {L"--kill-holders"},
       [](SimMachine& m) {
         m.WriteFileBytes(sim::kExcludePath, "keeper.exe\r\n");
         m.WriteFileBytes(kBin + L"keeper.exe", "MZ");
         m.AddProcess(612, kBin + L"keeper.exe", L"keeper.exe");
         m.mappedImages.insert(kBin + L"keeper.exe");
         m.onOpenForReplacement = [](SimMachine& machine, const std::wstring& path) {
           EXPECT_NE(path, kBin + L"keeper.exe");
           if (path == kShellExtension) machine.replaceErrors.erase(path);
         };
       },
       0,
       {passed}},
      {"a member left running leaves nothing to prove, and nothing is opened",
       {L"--kill-holders"},
       [](SimMachine& m) { m.FindProcess(kWorker)->terminateError = win::kErrorAccessDenied; },
       2,
       {L"Proof: not run: the installation is not down."},
       false},
      {"a dry run opens nothing for replacement",
       {L"--dry-run", L"--kill-holders"},
       [](SimMachine& m) { m.forbidReplacementOpens = true; },
       0,
       {L"Proof: not run in a dry run: no file can be proven replaceable while the installation "
        L"runs."},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    row.LogOn();
    SimMachine& m = row.machine;
    SetUpInstallation(m);
    if (c.setUp) c.setUp(m);
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(row.RunVexa(args), c.status);
    const Lines lines = row.ConsoleLines();
    SCOPED_TRACE(Dump(lines));
    for (const std::wstring& line : c.lines)
      EXPECT_TRUE(HasSummaryLine(lines, line)) << Narrow(line);
    const std::vector<std::wstring>& opened = m.calls.replacementOpens;
    EXPECT_EQ(!m.calls.proofOpens.empty(), c.opensAny);
    // vexa's own image and the log it writes are held by vexa alone, and are never opened.
    for (const std::wstring& own : {sim::kExePath, sim::kLogPath})
      EXPECT_EQ(std::count(opened.begin(), opened.end(), own), 0) << Narrow(own);
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vexa
