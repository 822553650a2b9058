// Every platform call that can fail, failing for one process (or for the run) in every run mode:
// the run goes on with the other processes, every handle is closed and the exit status is right.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main/run.h"
#include "platform/platform.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::SimMachine;
using sim::SimProcess;

constexpr uint32_t kVictim = 612;
constexpr uint32_t kHealthy = 613;
constexpr uint32_t kOutsider = 700;

struct ModeRun {
  const char* name;
  std::vector<const wchar_t*> args;
};

const ModeRun kModes[] = {
    {"list", {L"vexa.exe", L"-l"}},
    {"byname", {L"vexa.exe", L"-f", L"worker"}},
    {"bypid", {L"vexa.exe", L"-P", L"612", L"613", L"700"}},
    {"autokill", {L"vexa.exe", L"-ak"}},
};
enum Mode { kList, kByName, kByPid, kAutoKill };

struct FaultCase {
  const char* name;
  std::function<void(SimMachine&, SimProcess& victim)> apply;
  int exitStatus[4];         // per mode: list, byname, bypid, autokill
  bool victimSurvives[4];    // per mode; in list mode everything survives
  bool runStops;             // a start-up failure: nothing at all is killed
  bool machineWide = false;  // the fault hits every process alike
};

const FaultCase kFaults[] = {
    // Start-up: the privilege step ends every run before it looks at processes.
    {"OpenProcessToken",
     [](SimMachine& m, SimProcess&) { m.openTokenError = 5; },
     {-1, -1, -1, -1},
     {true, true, true, true},
     true},
    {"LookupPrivilegeValue",
     [](SimMachine& m, SimProcess&) { m.lookupPrivilegeError = 1313; },
     {-1, -1, -1, -1},
     {true, true, true, true},
     true},
    {"AdjustTokenPrivileges",
     [](SimMachine& m, SimProcess&) { m.adjustPrivilegesError = 5; },
     {-1, -1, -1, -1},
     {true, true, true, true},
     true},
    // The snapshot: a process that cannot be opened is not in it; one whose environment block
    // cannot be read is, by the kernel's image path, and is never terminated: kill by name reports
    // it as not killed. -P, which reads the command line through its own handle, spares it too.
    // One that refuses the reading rights (a protected process) is in it all the same, by the
    // image path the limited right reads: kill by name reports it as not killed.
    {"OpenProcess for reading",
     [](SimMachine&, SimProcess& v) { v.openQueryError = 5; },
     {0, 1, 0, 0},
     {true, true, false, true},
     false},
    {"NtQueryInformationProcess",
     [](SimMachine&, SimProcess& v) { v.ntStatus = win::kStatusAccessDenied; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    {"null PEB",
     [](SimMachine&, SimProcess& v) { v.hasPeb = false; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    {"PEB read",
     [](SimMachine&, SimProcess& v) { v.failPebRead = true; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    {"parameters read",
     [](SimMachine&, SimProcess& v) { v.failParametersRead = true; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    {"image path read",
     [](SimMachine&, SimProcess& v) { v.failImageRead = true; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    {"command line read",
     [](SimMachine&, SimProcess& v) { v.failCommandLineRead = true; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    {"zero command line length",
     [](SimMachine&, SimProcess& v) { v.commandLineLength = 0; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    // Without the machine's process list the snapshot fails, and the run says so.
    {"EnumProcesses",
     [](SimMachine& m, SimProcess&) { m.failEnumProcesses = true; },
     {-1, 1, 0, 1},
     {true, true, false, true},
     false,
     true},
    // The kill: the process is in the snapshot but does not die.
    {"OpenProcess for terminating",
     [](SimMachine&, SimProcess& v) { v.openTerminateError = 5; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    {"TerminateProcess",
     [](SimMachine&, SimProcess& v) { v.terminateError = 5; },
     {0, 1, 0, 0},
     {true, true, true, true},
     false},
    // Terminated, but the wait failed: not counted as killed.
    {"WaitForSingleObject",
     [](SimMachine&, SimProcess& v) { v.waitResult = win::kWaitFailed; },
     {0, 1, 0, 0},
     {true, false, false, false},
     false},
    {"CloseHandle",
     [](SimMachine&, SimProcess& v) { v.closeFails = true; },
     {0, 0, 0, 0},
     {true, false, false, false},
     false},
    {"GetProcessImageFileName",
     [](SimMachine&, SimProcess& v) { v.failImageFileName = true; },
     {0, 0, 0, 0},
     {true, false, true, false},
     false},
    // Without a device for the drive the drive-less install path still lies in the image path.
    {"QueryDosDevice",
     [](SimMachine& m, SimProcess&) { m.dosDevices.clear(); },
     {0, 0, 0, 0},
     {true, false, false, false},
     false},
    // Files: the log and the exclusion list failing change nothing about what is killed.
    {"log file open",
     [](SimMachine& m, SimProcess&) { m.readOnlyFolders.insert(sim::kExeFolder); },
     {0, 0, 0, 0},
     {true, false, false, false},
     false},
    {"log file write",
     [](SimMachine& m, SimProcess&) { m.failWriteAfter[sim::kLogPath] = 100; },
     {0, 0, 0, 0},
     {true, false, false, false},
     false},
    {"exclusion file read",
     [](SimMachine& m, SimProcess&) {
       m.WriteFileBytes(sim::kExcludePath, "vexa.exe\r\npython\r\n");
       m.failReadAfter[sim::kExcludePath] = 4;
     },
     {0, 0, 0, 0},
     {true, false, false, false},
     false},
};

TEST(FaultTable, OneFailingCallNeverStopsTheRunNorLeaksAHandle) {
  int cases = 0;
  for (const FaultCase& fault : kFaults) {
    for (int mode = kList; mode <= kAutoKill; ++mode) {
      for (bool debug : {false, true}) {
        SCOPED_TRACE(std::string(fault.name) + " / " + kModes[mode].name +
                     (debug ? " / log on" : ""));
        SimMachine m;
        sim::SimRun run(m);
        if (debug) m.env[L"VEXA_DEBUG"] = L"1";
        m.forbidTerminate = mode == kList;
        SimProcess& victim = m.AddProcess(kVictim, L"C:\\Orvane\\Core\\bin\\worker.exe",
                                          L"\"C:\\Orvane\\Core\\bin\\worker.exe\" --serve");
        m.AddProcess(kHealthy, L"C:\\Orvane\\Core\\lib\\worker2.exe", L"worker2.exe --port=443");
        m.AddProcess(kOutsider, L"C:\\Windows\\System32\\svchost.exe", L"svchost.exe -k netsvcs");
        fault.apply(m, victim);

        const auto& args = kModes[mode].args;
        const int32_t status = vexa::Run(static_cast<int>(args.size()), args.data());
        ++cases;

        EXPECT_EQ(status, fault.exitStatus[mode]);
        EXPECT_EQ(m.IsAlive(kVictim), fault.victimSurvives[mode]);
        const bool healthySurvives =
            fault.machineWide ? fault.victimSurvives[mode] : mode == kList || fault.runStops;
        EXPECT_EQ(m.IsAlive(kHealthy), healthySurvives);
        EXPECT_TRUE(m.IsAlive(kOutsider));
        EXPECT_EQ(m.OpenHandleCount(), 0);
        if (fault.runStops) {
          EXPECT_NE(m.ConsoleText().find(L"Failed to elevate user privileges."),
                    std::wstring::npos);
        }
      }
    }
  }
  EXPECT_EQ(cases, static_cast<int>(std::size(kFaults)) * 4 * 2);
}

}  // namespace
}  // namespace vexa
