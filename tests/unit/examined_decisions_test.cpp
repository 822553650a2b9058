// What no kill mode may get wrong about a process: critical processes are never terminated, the
// decision is made on what the snapshot examined and hits only that process, and a process whose
// environment block cannot be read is reported, never killed blind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "procinfo/critical_processes.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::kInstallDir;
using sim::SimMachine;
using sim::SimProcess;
using sim::SimRun;

// The ID is also written out as 612 in the expected log and console lines, so changing it here
// means changing those texts too.
constexpr uint32_t kPid = 612;
constexpr int32_t kStatusInvalidInfoClass = static_cast<int32_t>(0xC0000003);

// Compares whole lines, so an expected log line has to be given from its first character to its
// last, without the line break.
bool Has(const std::vector<std::wstring>& lines, const std::wstring& line) {
  for (const std::wstring& each : lines)
    if (each == line) return true;
  return false;
}

// Finds the text anywhere in the output, so callers fix its end with a line break where it
// matters: "  Killed: 1" alone would also match "  Killed: 10".
bool ConsoleHas(const SimRun& run, const std::wstring& text) {
  return run.machine.ConsoleText().find(text) != std::wstring::npos;
}

// --- critical processes ------------------------------------------------------------------------

enum KillMode { kAutoKill, kByName, kByPid, kModeCount };
// Indexed by KillMode for the trace messages, so its order has to follow the enum, as does the
// order of the values in each case's `survives`.
const char* const kModeNames[] = {"-ak", "-f", "-P"};

// Only -f uses `name`; -ak takes no target, and -P always asks for kPid. The default branch is the
// one that serves kByPid.
std::vector<std::wstring> ModeArgs(KillMode mode, const std::wstring& name) {
  switch (mode) {
    case kAutoKill:
      return {L"-d", kInstallDir, L"-ak"};
    case kByName:
      return {L"-d", kInstallDir, L"-f", name};
    default:
      return {L"-d", kInstallDir, L"-P", std::to_wstring(kPid)};
  }
}

// Nine cases in three modes, each on a fresh machine. A system name protects only directly in the
// system folder: C:\Windows\system32\csrss.exe survives, while the same name one folder deeper, or
// inside the install dir, dies under -ak. The image path comes from the kernel here, so a process
// whose image is not named loses this protection, and so does every process when the system folder
// cannot be read.
TEST(CriticalProcessTable, NeverTerminatedInAnyKillModeWhateverTheInstallDirSays) {
  struct Case {
    const char* what;
    std::wstring path;
    std::wstring name;  // for -f
    // Gets the machine as well as the process, because the unreadable system folder is a fault of
    // the machine and not of one process.
    std::function<void(SimMachine&, SimProcess&)> setUp;
    // True means still alive after the run. In the rows that end false, false, true the critical
    // check gives no protection: -P spares those processes only because their image lies outside
    // the install dir.
    bool survives[kModeCount];  // -ak, -f, -P
  };
  // Every process's command line names the install dir, so that the snapshot finds it; -P also
  // checks the image path, which a process in the system folder fails on its own.
  const Case cases[] = {
      {"marked critical by the system",
       L"C:\\Orvane\\Core\\bin\\guard.exe",
       L"guard",
       [](SimMachine&, SimProcess& p) { p.critical = true; },
       {true, true, true}},
      {"the question cannot be answered: go on",
       L"C:\\Orvane\\Core\\bin\\guard.exe",
       L"guard",
       [](SimMachine&, SimProcess& p) { p.criticalStatus = kStatusInvalidInfoClass; },
       {false, false, false}},
      {"csrss.exe in the system folder",
       L"C:\\Windows\\system32\\csrss.exe",
       L"csrss",
       [](SimMachine&, SimProcess&) {},
       {true, true, true}},
      {"the system folder in another case",
       L"c:\\WINDOWS\\System32\\WinLogon.EXE",
       L"winlogon",
       [](SimMachine&, SimProcess&) {},
       {true, true, true}},
      {"lsass.exe in the system folder",
       L"C:\\Windows\\system32\\lsass.exe",
       L"lsass",
       [](SimMachine&, SimProcess&) {},
       {true, true, true}},
      {"csrss.exe inside the install dir is just a program",
       L"C:\\Orvane\\Core\\bin\\csrss.exe",
       L"csrss",
       [](SimMachine&, SimProcess&) {},
       {false, false, false}},
      {"csrss.exe in a folder below the system folder",
       L"C:\\Windows\\system32\\x\\csrss.exe",
       L"csrss",
       [](SimMachine&, SimProcess&) {},
       {false, false, true}},
      {"the system folder cannot be read: the flag alone",
       L"C:\\Windows\\system32\\csrss.exe",
       L"csrss",
       [](SimMachine& m, SimProcess&) { m.failSystemDirectory = true; },
       {false, false, true}},
      {"the kernel does not name its image",
       L"C:\\Windows\\system32\\services.exe",
       L"services",
       [](SimMachine&, SimProcess& p) { p.failImageFileName = true; },
       {false, false, true}},
  };
  for (const Case& c : cases) {
    // The counter is an int because an unscoped enum has no built-in increment; it is cast back to
    // KillMode for ModeArgs.
    for (int mode = kAutoKill; mode < kModeCount; ++mode) {
      SCOPED_TRACE(std::string(c.what) + " / " + kModeNames[mode]);
      SimRun run{sim::Start::kInInstallDir};
      run.WriteEmptyExcludeFile();
      // The SKIPPED line checked below is read from the log file, so the log has to be on.
      run.machine.SetEnv(L"VEXA_DEBUG", L"1");
      // The appended --home argument is what makes a system folder image a candidate at all.
      // Without it csrss.exe would survive -ak and -f for not belonging to the install dir, and
      // the case would prove nothing about critical processes.
      SimProcess& process =
          run.machine.AddProcess(kPid, c.path, c.path + L" --home=C:\\Orvane\\Core");
      // Runs after AddProcess, which supplies the process to change, and before the run that has
      // to see the change.
      c.setUp(run.machine, process);
      run.RunVexa(ModeArgs(static_cast<KillMode>(mode), c.name));
      EXPECT_EQ(run.machine.IsAlive(kPid), c.survives[mode]) << run.machine.ConsoleText();
      // A protected process counts neither as killed nor as failed: the summary keeps both at 0
      // and the log says SKIPPED, with the path spelled as the process has it, such as
      // c:\WINDOWS\System32\WinLogon.EXE.
      if (mode == kAutoKill && c.survives[mode]) {
        EXPECT_TRUE(Has(run.LogFileLines(), L"Process: (612) " + c.path + L"...SKIPPED."));
        EXPECT_TRUE(ConsoleHas(run, L"  Killed: 0\n"));
        EXPECT_TRUE(ConsoleHas(run, L"  Failed: 0\n"));
      }
      // Passed over by name: not a process that was not killed.
      if (mode == kByName && c.survives[mode]) {
        EXPECT_FALSE(ConsoleHas(run, L"...NOT KILLED.")) << run.machine.ConsoleText();
      }
      // Holds for spared processes too, so the paths that give up early have to close what they
      // opened.
      EXPECT_EQ(run.machine.OpenHandleCount(), 0);
    }
  }
}

// The run with the flag off shows that the sweep does reach this process, so its survival in the
// other run can only come from the flag.
TEST(CriticalProcessTable, TheTesselSweepLeavesACriticalProcessAlone) {
  for (bool critical : {true, false}) {
    SCOPED_TRACE(critical ? "critical" : "not critical");
    SimRun run{sim::Start::kInInstallDir};
    run.WriteEmptyExcludeFile();
    run.machine.AddProcess(kPid, L"C:\\Orvane\\Core\\tessel\\bin\\TesselWorker.exe", L"tessel")
        .critical = critical;
    run.RunVexa({L"-d", kInstallDir, L"-f", L"tessel"});
    EXPECT_EQ(run.machine.IsAlive(kPid), critical);
  }
}

// Calls IsCriticalProcessId directly, without a run, to pin down the same rule the kill modes
// follow: the flag is enough by itself, and otherwise both the file name and its folder have to
// match.
TEST(CriticalProcessTable, TheStopsProtectionAndTheKillsAgree) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(10, L"C:\\Windows\\system32\\smss.exe", L"smss.exe");
  run.machine.AddProcess(11, L"C:\\Windows\\system32\\wininit.exe", L"wininit.exe");
  // Has the file name of process 10 but lies in the install dir, so the name alone must not
  // protect it.
  run.machine.AddProcess(12, L"C:\\Orvane\\Core\\bin\\smss.exe", L"smss.exe");
  run.machine.AddProcess(13, L"C:\\Orvane\\Core\\bin\\guard.exe", L"guard.exe").critical = true;
  run.machine.AddProcess(14, L"C:\\Orvane\\Core\\bin\\other.exe", L"other.exe").openError =
      win::kErrorAccessDenied;
  run.machine.AddProcess(15, L"C:\\WINDOWS\\SYSTEM32\\LSASS.EXE", L"lsass.exe");
  // The command line says lsass.exe but the image is lsass.exe.bak: the image's file name counts,
  // and it has to match as a whole, not just at its start.
  run.machine.AddProcess(16, L"C:\\Windows\\system32\\lsass.exe.bak", L"lsass.exe");
  EXPECT_TRUE(IsCriticalProcessId(10));
  EXPECT_TRUE(IsCriticalProcessId(11));
  EXPECT_FALSE(IsCriticalProcessId(12));
  EXPECT_TRUE(IsCriticalProcessId(13));
  // A process that cannot be opened is not taken for critical; the answer is false, not an error.
  EXPECT_FALSE(IsCriticalProcessId(14));
  EXPECT_TRUE(IsCriticalProcessId(15));
  EXPECT_FALSE(IsCriticalProcessId(16));
  // No process has this ID, which also gives false.
  EXPECT_FALSE(IsCriticalProcessId(99));
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
}

// --- the process of the snapshot, and no other ------------------------------------------------

// The run's snapshot is its last enumeration of processes: AutoKill's Tessel stage takes two
// before its own.
int SnapshotEnumeration(KillMode mode) { return mode == kAutoKill ? 3 : 1; }

// Between the snapshot and the kill an ID can pass to another process. The test swaps the
// process's identity at the last possible moment, the open for terminating, and expects the
// newcomer to live.
TEST(ExaminedProcessTable, AnIdThatNamesAnotherProcessAtTheKillIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(SimProcess&)> atTheKill;  // at the open for terminating
    bool survives;
  };
  // The first row is the control: nothing changes and the process dies. The last shows that an
  // unreadable creation time does not count as a mismatch, so the kill goes ahead.
  const Case cases[] = {
      {"the same process", [](SimProcess&) {}, false},
      {"its ID reused by a newer process",
       [](SimProcess& p) {
         p.creationTime += 50000;
         p.imagePath = L"C:\\Users\\someone\\editor.exe";
       },
       true},
      {"the creation time cannot be read: go on", [](SimProcess& p) { p.failCreationTime = true; },
       false},
  };
  for (const Case& c : cases) {
    for (KillMode mode : {kAutoKill, kByName}) {
      SCOPED_TRACE(std::string(c.what) + " / " + kModeNames[mode]);
      SimRun run{sim::Start::kInInstallDir};
      SimProcess& process =
          run.machine.AddProcess(kPid, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe -a");
      // The hook sees every open of the process. Only the one asking for kMaximumAllowed is the
      // kill, so the earlier opens for reading still find the original process. `c` is held by
      // reference and outlives the run.
      process.onOpen = [&c](SimProcess& self, uint32_t access) {
        if (access == win::kMaximumAllowed) c.atTheKill(self);
      };
      const int32_t status = run.RunVexa(ModeArgs(mode, L"worker"));
      EXPECT_EQ(run.machine.IsAlive(kPid), c.survives);
      if (mode == kAutoKill) {
        // When the ID has changed hands the examined process is gone, so -ak counts it as exited,
        // neither killed nor failed.
        EXPECT_TRUE(ConsoleHas(run, c.survives ? L"  Exited: 1\n" : L"  Killed: 1\n"))
            << run.machine.ConsoleText();
      } else {
        // Kill by name has no such middle ground: its status is 1 when the process it matched was
        // not killed by it.
        EXPECT_EQ(status, c.survives ? 1 : 0);
      }
      EXPECT_EQ(run.machine.OpenHandleCount(), 0);
    }
  }
}

// The command line holds the built-in entry python as a token when the snapshot reads it. Each
// case then removes or hides that evidence, and the process must still be skipped: a second read
// before the kill would lose the exclusion.
TEST(ExaminedProcessTable, TheExclusionDecisionUsesWhatTheSnapshotRead) {
  struct Case {
    const char* what;
    std::function<void(SimProcess&)> change;  // after the snapshot has read the process
  };
  // A change may be applied at several opens in one run, so each one sets fixed values and gives
  // the same result when repeated.
  const Case cases[] = {
      {"its command line drops the excluded token",
       [](SimProcess& p) { p.commandLine = L"worker.exe --serve"; }},
      {"its environment block becomes unreadable", [](SimProcess& p) { p.failPebRead = true; }},
      {"its strings cannot be read any more",
       [](SimProcess& p) { p.failCommandLineRead = p.failImageRead = true; }},
      {"it no longer opens for reading",
       [](SimProcess& p) { p.openQueryError = win::kErrorAccessDenied; }},
  };
  for (const Case& c : cases) {
    for (KillMode mode : {kAutoKill, kByName}) {
      SCOPED_TRACE(std::string(c.what) + " / " + kModeNames[mode]);
      SimRun run{sim::Start::kInInstallDir};
      SimProcess& process = run.machine.AddProcess(kPid, L"C:\\Orvane\\Core\\bin\\worker.exe",
                                                   L"worker.exe python installer.py");
      // Counts the opens made during the snapshot's own enumeration; the first of them has to see
      // the process unchanged.
      int readsInSnapshot = 0;
      process.onOpen = [&](SimProcess& self, uint32_t) {
        // Traced for -ak: opens during enumerations 1 and 2 meet neither condition and change
        // nothing. At enumeration 3 the first open raises the count to 1 and returns, and the
        // second raises it to 2 and falls through to the change. For -f the same happens at
        // enumeration 1. The count rises only while the enumeration number matches, because &&
        // stops at a false left side.
        if (run.machine.calls.enumerations == SnapshotEnumeration(mode) && ++readsInSnapshot == 1)
          return;  // the snapshot's own read
        if (run.machine.calls.enumerations >= SnapshotEnumeration(mode)) c.change(self);
      };
      run.machine.SetEnv(L"VEXA_DEBUG", L"1");
      // The status is 0 for -f too: a process spared by an exclusion is no failure, unlike one
      // whose command line could not be read, which gives 1.
      EXPECT_EQ(run.RunVexa(ModeArgs(mode, L"worker")), 0);
      EXPECT_TRUE(run.machine.IsAlive(kPid));
      EXPECT_TRUE(run.machine.calls.terminated.empty());
      if (mode == kAutoKill) {
        EXPECT_TRUE(Has(run.LogFileLines(),
                        L"Process: (612) C:\\Orvane\\Core\\bin\\worker.exe...SKIPPED."));
      }
    }
  }
}

// --- hidden processes -------------------------------------------------------------------------

const std::wstring kHiddenPath = L"C:\\Orvane\\Core\\bin\\worker.exe";

// One way to make the environment block unreadable for a single process.
struct HidingWay {
  const char* what;
  std::function<void(SimProcess&)> hide;
};

// Follows the chain of reads, from the native call through the PEB and the parameters to the two
// strings, breaking one link at a time. A command line of length 0 counts as unreadable, not as
// empty. The kernel's image path has to stay readable in each entry, because the tests expect it
// to be shown.
const HidingWay kHidingWays[] = {
    {"error status", [](SimProcess& p) { p.ntStatus = win::kStatusAccessDenied; }},
    {"no PEB", [](SimProcess& p) { p.hasPeb = false; }},
    {"PEB unreadable", [](SimProcess& p) { p.failPebRead = true; }},
    {"parameters unreadable", [](SimProcess& p) { p.failParametersRead = true; }},
    {"image path unreadable", [](SimProcess& p) { p.failImageRead = true; }},
    {"command line unreadable", [](SimProcess& p) { p.failCommandLineRead = true; }},
    {"command line of length 0", [](SimProcess& p) { p.commandLineLength = 0; }},
};

// Each way of hiding is run with -l, -ak and -f on separate machines: the process is listed by the
// kernel's path, and neither kill mode ends it.
TEST(HiddenProcessTable, ListedWithTheKernelsPathAndNeverTerminated) {
  for (const HidingWay& way : kHidingWays) {
    SCOPED_TRACE(way.what);
    {
      SimRun run{sim::Start::kInInstallDir};
      run.machine.forbidTerminate = true;
      way.hide(run.machine.AddProcess(kPid, kHiddenPath, L"worker.exe"));
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-l"}), 0);
      EXPECT_TRUE(ConsoleHas(run, L"Process: (612) " + kHiddenPath + L"\n"));
      EXPECT_TRUE(ConsoleHas(run, L"A total of 1 processes are running from"));
    }
    {
      SimRun run{sim::Start::kInInstallDir};
      run.machine.forbidTerminate = true;
      run.machine.SetEnv(L"VEXA_DEBUG", L"1");
      way.hide(run.machine.AddProcess(kPid, kHiddenPath, L"worker.exe"));
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-ak"}), 0);
      // Counted as failed, unlike a critical or excluded process, so the summary shows that
      // something in the install dir is still running. The exit status of -ak stays 0 all the
      // same.
      EXPECT_TRUE(ConsoleHas(run, L"   Total: 1\n  Killed: 0\n  Failed: 1\n"))
          << run.machine.ConsoleText();
      const std::vector<std::wstring> log = run.LogFileLines();
      EXPECT_TRUE(Has(log, L"Process: (612) " + kHiddenPath + L"...NOT KILLED."));
      EXPECT_TRUE(Has(log,
                      L"Process 612 is not killed: its command line cannot be read, and could "
                      L"exclude it."));
    }
    {
      SimRun run{sim::Start::kInInstallDir};
      run.machine.forbidTerminate = true;
      way.hide(run.machine.AddProcess(kPid, kHiddenPath, L"worker.exe"));
      // For the same process -f reports 1, because the match it was asked to kill is still alive.
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-f", L"worker"}), 1);
    }
  }
}

// With the environment block unreadable, the kernel's path is the only evidence left. It decides
// whether the process belongs to the install dir, drive letter included, and whether an exclusion
// entry covers it.
TEST(HiddenProcessTable, OnlyTheKernelsPathDecidesMembershipAndExclusion) {
  struct Case {
    const char* what;
    std::wstring path;
    std::function<void(SimProcess&)> setUp;
    bool listed;
    // Total counts members only. The python.exe row gives Total 1 with Failed 0: the exclusion
    // found in its path comes first, so it is skipped and not reported as unreadable.
    const wchar_t* summary;  // -ak
  };
  const Case cases[] = {
      {"outside the install dir", L"C:\\Tools\\worker.exe", [](SimProcess&) {}, false,
       L"   Total: 0\n"},
      {"the kernel does not name its image either", kHiddenPath,
       [](SimProcess& p) { p.failImageFileName = true; }, false, L"   Total: 0\n"},
      {"its path holds an exclusion entry", L"C:\\Orvane\\Core\\python\\python.exe",
       [](SimProcess&) {}, true, L"   Total: 1\n  Killed: 0\n  Failed: 0\n"},
      {"a neighbour's drive", L"D:\\Orvane\\Core\\bin\\worker.exe", [](SimProcess&) {}, false,
       L"   Total: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool list : {true, false}) {
      SimRun run{sim::Start::kInInstallDir};
      run.machine.forbidTerminate = true;
      SimProcess& process = run.machine.AddProcess(kPid, c.path, L"x.exe");
      // Set before setUp, so each case starts from a hidden process and adds its own condition.
      process.failPebRead = true;
      c.setUp(process);
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, list ? L"-l" : L"-ak"}), 0);
      if (list) {
        // Compares with `listed` instead of expecting true, so a process outside the install dir
        // has to be absent from the list.
        EXPECT_EQ(ConsoleHas(run, L"Process: (612) " + c.path + L"\n"), c.listed);
      } else {
        EXPECT_TRUE(ConsoleHas(run, c.summary)) << run.machine.ConsoleText();
      }
    }
  }
}

// A protected process (PP or PPL) refuses the reading rights to an administrator with the debug
// privilege and grants the limited right alone, which names its image: a member among them is
// found by that path in every mode and never terminated blind.
TEST(HiddenProcessTable, AMemberThatRefusesTheReadingRightsIsFoundByTheLimitedRight) {
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    int32_t status;
    std::wstring line;
  };
  const Case cases[] = {
      {"-l lists it", {L"-l"}, 0, L"Process: (612) " + kHiddenPath + L"\n"},
      {"-ak counts it failed", {L"-ak"}, 0, L"   Total: 1\n  Killed: 0\n  Failed: 1\n"},
      {"--stop says it runs",
       {L"--stop"},
       2,
       L"Process: (612) " + kHiddenPath + L"...NOT KILLED (its command line cannot be read)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    run.machine.forbidTerminate = true;
    run.WriteEmptyExcludeFile();
    SimProcess& member = run.machine.AddProcess(kPid, kHiddenPath, L"worker.exe");
    member.openQueryError = win::kErrorAccessDenied;
    member.protection = 0x61;  // PsProtectedSignerWinTcb, a protected process light
    std::vector<std::wstring> args = {L"-d", kInstallDir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run.RunVexa(args), c.status) << run.machine.ConsoleText();
    EXPECT_TRUE(ConsoleHas(run, c.line)) << run.machine.ConsoleText();
    EXPECT_TRUE(run.machine.IsAlive(kPid));
  }
}

// -P reads the command line as -ak and -f do: one it cannot read could hold an exclusion entry.
TEST(HiddenProcessTable, ThePidPathLeavesItAloneAndSaysWhy) {
  for (const HidingWay& way : kHidingWays) {
    SCOPED_TRACE(way.what);
    SimRun run{sim::Start::kInInstallDir};
    run.machine.forbidTerminate = true;
    run.machine.SetEnv(L"VEXA_DEBUG", L"1");
    way.hide(run.machine.AddProcess(kPid, kHiddenPath, L"worker.exe"));
    // Under -P a spared process leaves the status at 0, where -f gives 1; the log line is what
    // tells the two outcomes apart.
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-P", std::to_wstring(kPid)}), 0);
    EXPECT_TRUE(Has(run.LogFileLines(),
                    L"Process 612 is not killed: its command line cannot be read, and could "
                    L"exclude it."))
        << run.machine.ConsoleText();
    // No wait was started either, so the run gave up before the termination step.
    EXPECT_TRUE(run.machine.calls.waited.empty());

    // With the log off -P stays silent, the failed read included.
    SimRun quiet{sim::Start::kInInstallDir};
    quiet.machine.forbidTerminate = true;
    way.hide(quiet.machine.AddProcess(kPid, kHiddenPath, L"worker.exe"));
    EXPECT_EQ(quiet.RunVexa({L"-d", kInstallDir, L"-P", std::to_wstring(kPid)}), 0);
    EXPECT_EQ(quiet.machine.ConsoleText(), L"");
  }
}

// An entry has to be a whole token: "python installer.py" protects the process, while
// "--mode=pythonic" contains the same letters and does not. A command line that cannot be obtained
// protects it as well.
TEST(PidPathCommandLineTable, AWholeExclusionTokenInTheCommandLineProtectsAsInTheOtherModes) {
  struct Case {
    const char* what;
    std::wstring commandLine;
    std::function<void(SimMachine&)> setUp;
    bool terminated;
    std::wstring line;  // in the log; empty: none expected
  };
  const Case cases[] = {
      {"no entry", L"worker.exe -port 9100", [](SimMachine&) {}, true, L""},
      {"a built-in entry as a token", L"worker.exe python installer.py", [](SimMachine&) {}, false,
       L"Skipping exluded process: python (in the command line of 612)"},
      {"an entry only inside a longer token", L"worker.exe --mode=pythonic", [](SimMachine&) {},
       true, L""},
      {"without the native call the command line is unknown", L"worker.exe",
       [](SimMachine& m) { m.hasNtQuery = false; }, false,
       L"Process 612 is not killed: its command line cannot be read, and could exclude it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    run.machine.SetEnv(L"VEXA_DEBUG", L"1");
    run.machine.AddProcess(kPid, kHiddenPath, c.commandLine);
    c.setUp(run.machine);
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-P", std::to_wstring(kPid)}), 0);
    // Compares the complete list, so it also catches a termination of another process or a second
    // one of the same process.
    EXPECT_EQ(run.machine.calls.terminated,
              c.terminated ? std::vector<uint32_t>{kPid} : std::vector<uint32_t>{});
    if (!c.line.empty()) {
      EXPECT_TRUE(Has(run.LogFileLines(), c.line)) << run.machine.ConsoleText();
    }
  }
}

// --- processes whose parameters claim another image path ----------------------------------------

TEST(ClaimedImagePathTable, TheKernelsPathDecidesMembershipBesideTheParametersAndIsShown) {
  // An image path outside the install dir, which the process's own parameters give in place of the
  // real one.
  const std::wstring kClaim = L"C:\\elsewhere\\innocent.exe";
  // In the simulated machine this volume is drive C:, so the path is expected to be shown as
  // C:\Orvane\Core\bin\agent.exe.
  const std::wstring kRealDevice = L"\\Device\\HarddiskVolume3\\Orvane\\Core\\bin\\agent.exe";
  // With "C:" in front this is 2 + 13 + 300 + 10 = 325 characters, beyond the 260 of MAX_PATH, so
  // a result cut to that length would fail the comparison.
  const std::wstring kDeep = L"\\Orvane\\Core\\" + std::wstring(300, L'd') + L"\\agent.exe";
  struct Case {
    const char* what;
    std::wstring imagePath;  // what the parameters say
    std::wstring commandLine;
    std::function<void(SimProcess&)> setUp;
    // The kernel's path in drive form. When the two paths differ only in letter case, the spelling
    // of the parameters is expected. The last case is a member through its command line alone,
    // although its image lies in C:\Tools.
    std::wstring shown;  // empty: not a member
    // True only when both paths are known and differ by more than letter case.
    bool bothLine;       // the debug line naming both paths
  };
  const Case cases[] = {
      {"it claims an outside path, the kernel runs it from the install dir", kClaim, kClaim,
       [&](SimProcess& p) { p.deviceImagePath = kRealDevice; }, L"C:\\Orvane\\Core\\bin\\agent.exe",
       true},
      {"it claims the install dir, the kernel runs it from outside",
       L"C:\\Orvane\\Core\\bin\\agent.exe", L"agent.exe",
       [](SimProcess& p) { p.deviceImagePath = L"\\Device\\HarddiskVolume3\\Tools\\agent.exe"; },
       L"C:\\Tools\\agent.exe", true},
      {"the two differ in letter case only", L"C:\\Orvane\\Core\\bin\\agent.exe", L"agent.exe",
       [](SimProcess& p) {
         p.deviceImagePath = L"\\Device\\HarddiskVolume3\\ORVANE\\core\\BIN\\agent.exe";
       },
       L"C:\\Orvane\\Core\\bin\\agent.exe", false},
      {"the kernel runs it from deeper in the install dir than MAX_PATH", kClaim, kClaim,
       [&](SimProcess& p) { p.deviceImagePath = L"\\Device\\HarddiskVolume3" + kDeep; },
       L"C:" + kDeep, true},
      {"the kernel does not name its image", kClaim, kClaim,
       [](SimProcess& p) { p.failImageFileName = true; }, L"", false},
      {"the kernel's device is no drive's", kClaim, kClaim,
       [](SimProcess& p) { p.deviceImagePath = L"\\Device\\Mup\\srv\\Orvane\\Core\\agent.exe"; },
       L"", false},
      {"its command line names the install dir, the kernel's path does not",
       L"C:\\Tools\\agent.exe", L"agent.exe --home C:\\Orvane\\Core", [](SimProcess&) {},
       L"C:\\Tools\\agent.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also built when `shown` is empty; `bothLine` is false in those cases, so the text is then
    // only checked to be absent.
    const std::wstring both = L"Process 612 runs from " + c.shown +
                              L"; its environment block names " + c.imagePath + L".";
    {
      SimRun run{sim::Start::kInInstallDir};
      run.machine.forbidTerminate = true;
      run.machine.SetEnv(L"VEXA_DEBUG", L"1");
      c.setUp(run.machine.AddProcess(kPid, c.imagePath, c.commandLine));
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-l"}), 0);
      const std::vector<std::wstring> log = run.LogFileLines();
      EXPECT_EQ(Has(log, L"Process: (612) " + c.shown), !c.shown.empty())
          << run.machine.ConsoleText();
      EXPECT_EQ(Has(log, both), c.bothLine) << run.machine.ConsoleText();
      // When the paths disagree, the claimed one must not appear as the process's listing; in the
      // other cases the condition is false at once and nothing is checked.
      EXPECT_FALSE(c.bothLine && Has(log, L"Process: (612) " + c.imagePath));
    }
    {
      SimRun run{sim::Start::kInInstallDir};
      c.setUp(run.machine.AddProcess(kPid, c.imagePath, c.commandLine));
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-ak"}), 0);
      EXPECT_EQ(ConsoleHas(run, L"Process: (612) " + c.shown + L"...KILLED.\n"), !c.shown.empty())
          << run.machine.ConsoleText();
      // Membership alone decides here: a process is killed exactly when a path is expected for it,
      // whatever its parameters claim.
      EXPECT_EQ(run.machine.IsAlive(kPid), c.shown.empty());
    }
    {
      SimRun run{sim::Start::kInInstallDir};
      c.setUp(run.machine.AddProcess(kPid, c.imagePath, c.commandLine));
      // --stop has to reach the same verdict as -ak, so a process cannot escape it by claiming
      // another path either.
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop"}), 0) << run.machine.ConsoleText();
      EXPECT_EQ(run.machine.IsAlive(kPid), c.shown.empty());
    }
  }
}

// The kernel names each image in drive form: a snapshot asks for no drive letter's device.
TEST(ClaimedImagePathTable, ASnapshotAsksForNoDrive) {
  SimRun run{sim::Start::kInInstallDir};
  // Forty processes, IDs 1000 to 1039, so a lookup made for each process would show up in the
  // count.
  for (uint32_t pid = 1000; pid < 1040; ++pid)
    run.machine.AddProcess(pid, L"C:\\Tools\\tool" + std::to_wstring(pid) + L".exe", L"tool.exe");
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"-l"}), 0);
  EXPECT_EQ(run.machine.calls.dosDeviceQueries, 0);
}

}  // namespace
}  // namespace vexa
