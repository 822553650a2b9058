#include "main/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_stream.h"
#include "main/run.h"
#include "main/usage.h"
#include "report/stop_status.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

using sim::kExcludePath;
const std::wstring kWorker = L"C:\\Orvane\\Core\\bin\\worker.exe";

int32_t RunWith(std::vector<const wchar_t*> args) {
  args.insert(args.begin(), sim::kExePath.c_str());
  return Run(static_cast<int>(args.size()), args.data());
}

// The log file's lines without their prefixes.
std::vector<std::string> LogFileLines(const sim::SimMachine& machine) {
  const std::string prefix = sim::LogPrefix(machine, machine.selfPid);
  std::vector<std::string> lines;
  for (const std::string& line : sim::SplitLines(machine.ReadFileBytes(sim::kLogPath), "\r\n"))
    lines.push_back(line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size())
                                                                : "<no prefix>" + line);
  return lines;
}

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  sim::SimMachine machine;
  sim::SimRun run{machine};
};

// --- start-up failures -------------------------------------------------------------------------

TEST(RunPrivilege, FailureEndsTheRunBeforeTheCommandLineIsExamined) {
  struct Case {
    const char* label;
    uint32_t openTokenError;
    uint32_t lookupPrivilegeError;
    uint32_t adjustPrivilegesError;
  } cases[] = {
      {"token cannot be opened", win::kErrorAccessDenied, 0, 0},
      {"privilege unknown", 0, win::kErrorNoSuchPrivilege, 0},
      {"privilege not adjusted", 0, 0, win::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    machine.openTokenError = c.openTokenError;
    machine.lookupPrivilegeError = c.lookupPrivilegeError;
    machine.adjustPrivilegesError = c.adjustPrivilegesError;

    // -h would draw "Invalid flag: " and the usage text if the command line were looked at.
    EXPECT_EQ(RunWith({L"-h"}), -1);
    EXPECT_EQ(machine.ConsoleText(), L"Failed to elevate user privileges.\n");
    EXPECT_EQ(Settings().runMode, VEXA_NONE);
    EXPECT_FALSE(machine.FileExists(kExcludePath));
    EXPECT_EQ(machine.OpenHandleCount(), 0);
  }
}

// Unelevated, the token lacks the debug privilege and the adjustment "succeeds" with
// ERROR_NOT_ALL_ASSIGNED. A stop or a restore would miss the services and other users' processes
// and could report a running installation down: they refuse before touching anything. The classic
// modes go on with their texts and statuses, after a warning line.
TEST(RunPrivilege, WithoutTheDebugPrivilegeAStopRefusesAndTheClassicModesWarn) {
  const std::wstring kRefusal =
      L"vexa must run elevated (as an administrator): the debug privilege is not held, so "
      L"services and other users' processes can be neither read nor ended.";
  const std::wstring kWarning =
      L"Warning: vexa is not running elevated (the debug privilege is not held): services and "
      L"other users' processes may be left out.";
  struct Case {
    const char* what;
    std::vector<const wchar_t*> args;
    int32_t status;
    std::wstring firstLine;
    bool workerEnds;
  };
  const Case cases[] = {
      {"--stop", {L"-d", L"C:\\Orvane\\Core", L"--stop"}, 1, kRefusal, false},
      {"--stop --dry-run",
       {L"-d", L"C:\\Orvane\\Core", L"--stop", L"--dry-run"},
       1,
       kRefusal,
       false},
      {"--restore", {L"-d", L"C:\\Orvane\\Core", L"--restore"}, 1, kRefusal, false},
      {"-l", {L"-d", L"C:\\Orvane\\Core", L"-l"}, 0, kWarning, false},
      {"-ak", {L"-d", L"C:\\Orvane\\Core", L"-ak"}, 0, kWarning, true},
      {"-f", {L"-d", L"C:\\Orvane\\Core", L"-f", L"worker"}, 0, kWarning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimMachine machine;
    sim::SimRun run(machine, sim::Start::kInInstallDir);
    run.WriteEmptyExcludeFile();
    machine.privilegeNotHeld = true;
    machine.AddProcess(612, kWorker, L"worker.exe");
    EXPECT_EQ(RunWith(c.args), c.status);
    const std::vector<std::wstring> lines = run.ConsoleLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.firstLine) << machine.ConsoleText();
    EXPECT_EQ(machine.IsAlive(612), !c.workerEnds);
    if (c.status != 0) EXPECT_EQ(lines.size(), 1u) << machine.ConsoleText();
  }
  // Elevated, no warning.
  sim::SimMachine machine;
  sim::SimRun run(machine, sim::Start::kInInstallDir);
  run.WriteEmptyExcludeFile();
  EXPECT_EQ(RunWith({L"-d", L"C:\\Orvane\\Core", L"-l"}), 0);
  EXPECT_FALSE(Contains(machine.ConsoleText(), L"Warning: vexa is not running elevated"));
}

TEST_F(RunSequenceTest, PrivilegeFailureWithTheLogOnIsTheLastLine) {
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  machine.openTokenError = win::kErrorAccessDenied;
  EXPECT_EQ(RunWith({L"-l"}), -1);
  EXPECT_EQ(LogFileLines(machine),
            (std::vector<std::string>{std::string(66, '-'),
                                      "ElevatePrivileges: OpenProcessToken failed with (5).",
                                      "Failed to elevate user privileges."}));
}

TEST(RunRejected, ParserMessageThenUsageAndNothingElse) {
  struct Case {
    const char* label;
    std::vector<const wchar_t*> args;
    std::wstring message;
  } cases[] = {
      {"no arguments", {}, L""},
      {"-h", {L"-h"}, L"Invalid flag: -h\n"},
      {"-d without value", {L"-l", L"-d"}, L"Option -d requires an argument.\n"},
      {"-p with a lower-case code", {L"-p", L"ovncore", L"-ak"}, L"Invalid -p product argument.\n"},
      {"-f without names", {L"-f", L"-ak"}, L"Option -f requires at least one name argument.\n"},
      {"no run mode", {L"-d", L"C:\\Orvane\\Core"}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    machine.forbidTerminate = true;
    EXPECT_EQ(RunWith(c.args), -1);
    EXPECT_EQ(machine.ConsoleText(), c.message + kUsageText + L"\n");
    EXPECT_FALSE(machine.FileExists(kExcludePath));
    EXPECT_EQ(machine.calls.enumerations, 0);
  }
}

TEST_F(RunSequenceTest, RejectionWithTheLogOnWritesNoHeaderAndNoExitLine) {
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  EXPECT_EQ(RunWith({L"-p", L"OVNCORE"}), -1);  // no run mode
  EXPECT_EQ(RunWith({L"-P", L"x"}), -1);
  // The parser's message reaches the file; the usage text, the header and "Exiting with: " do not.
  EXPECT_EQ(LogFileLines(machine),
            (std::vector<std::string>{std::string(66, '-'), std::string(66, '-'),
                                      "Option -P requires at least one pid argument."}));
  EXPECT_FALSE(machine.FileExists(kExcludePath));
  EXPECT_EQ(machine.wmi.coInitializeCalls, 0);
}

// --- the sequence and the exit line ------------------------------------------------------------

TEST_F(RunSequenceTest, StepsRunInTheirFixedOrderAndExitingWithIsLast) {
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  machine.AddProcess(100, kWorker, L"worker.exe");
  EXPECT_EQ(RunWith({L"-l"}), 0);

  const std::vector<std::string> lines = LogFileLines(machine);
  const char* const steps[] = {
      "------",                                     // OpenLog
      "NOTE: -p <product_string> was not passed.",  // ResolveInstallDir
      "Cwd        = ",                              // LogRunHeader
      "Creating exclude list: ",                    // LoadExcludeList
      "Using NtProcInfo.",                          // SelectProvider
      "Process: (100) ",                            // the run mode
      "A total of 1 processes are running from C:\\Orvane\\Core.",
  };
  std::size_t at = 0;
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    while (at < lines.size() && lines[at].rfind(step, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << "missing, or out of order";
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Exiting with: 0");
  EXPECT_TRUE(machine.FileExists(kExcludePath));
  EXPECT_EQ(machine.wmi.coInitializeCalls, 0);
  const std::wstring console = machine.ConsoleText();
  EXPECT_EQ(console.substr(console.size() - 16), L"Exiting with: 0\n");
}

TEST_F(RunSequenceTest, ExitLineShowsTheResultOfAKillByNameThatLeftAProcessAlive) {
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  machine.AddProcess(100, kWorker, L"worker.exe").terminateError = win::kErrorAccessDenied;
  EXPECT_EQ(RunWith({L"-f", L"worker"}), 1);
  EXPECT_EQ(LogFileLines(machine).back(), "Exiting with: 1");
  EXPECT_TRUE(machine.IsAlive(100));
}

TEST(RunExitStatus, EachModeGivesItsResultAndTheLogOffShowsNoExitLine) {
  struct Case {
    const char* label;
    std::vector<const wchar_t*> args;
    bool failEnumeration;
    int32_t result;
    bool workerAlive;
  } cases[] = {
      {"list", {L"-l"}, false, 0, true},
      {"list, snapshot failed", {L"-l"}, true, -1, true},
      {"AutoKill", {L"-ak"}, false, 0, false},
      {"AutoKill, snapshot failed", {L"-ak"}, true, 1, true},
      {"kill by name", {L"-f", L"worker"}, false, 0, false},
      {"kill by name, snapshot failed", {L"-f", L"worker"}, true, 1, true},
      {"kill by PID", {L"-P", L"100"}, false, 0, false},
      {"kill by PID, no such process", {L"-P", L"999"}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    machine.AddProcess(100, kWorker, L"worker.exe");
    machine.failEnumProcesses = c.failEnumeration;
    EXPECT_EQ(RunWith(c.args), c.result);
    EXPECT_EQ(machine.IsAlive(100), c.workerAlive);
    EXPECT_FALSE(Contains(machine.ConsoleText(), L"Exiting with:"));
    EXPECT_FALSE(machine.FileExists(sim::kLogPath));
    EXPECT_EQ(machine.OpenHandleCount(), 0);
  }
}

// --- the PID path ------------------------------------------------------------------------------

// Records the order in which processes are terminated and waited for.
class OrderMachine : public sim::SimMachine {
 public:
  bool TerminateProcess(Handle process, uint32_t exitCode) override {
    events.push_back("terminate");
    return SimMachine::TerminateProcess(process, exitCode);
  }
  uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) override {
    events.push_back("wait");
    return SimMachine::WaitForSingleObject(handle, milliseconds);
  }
  std::vector<std::string> events;
};

TEST(RunPidPath, TerminatesEveryGivenIdBeforeWaitingForAny) {
  OrderMachine machine;
  sim::SimRun run(machine);
  machine.AddProcess(100, kWorker, L"worker.exe");
  machine.AddProcess(200, L"C:\\Orvane\\Core\\bin\\other.exe", L"other.exe");
  machine.AddProcess(300, L"C:\\Elsewhere\\outside.exe", L"outside.exe");  // not in the install dir

  EXPECT_EQ(RunWith({L"-P", L"100", L"300", L"999", L"200"}), 0);
  EXPECT_EQ(machine.calls.terminated, (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(machine.calls.waited, (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(machine.events, (std::vector<std::string>{"terminate", "terminate", "wait", "wait"}));
  EXPECT_TRUE(machine.IsAlive(300));
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

TEST_F(RunSequenceTest, PidGivenTwiceIsHandledTwice) {
  machine.AddProcess(100, kWorker, L"worker.exe").diesOnTerminate = false;
  EXPECT_EQ(RunWith({L"-P", L"100", L"100"}), 0);
  EXPECT_EQ(machine.calls.terminated, (std::vector<uint32_t>{100, 100}));
  EXPECT_EQ(machine.calls.waited, (std::vector<uint32_t>{100, 100}));
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

TEST_F(RunSequenceTest, PidsNoneOfWhichCanBeTerminatedWaitForNothing) {
  machine.AddProcess(100, kWorker, L"worker.exe").openTerminateError = win::kErrorAccessDenied;
  machine.AddProcess(200, L"C:\\Orvane\\Core\\bin\\vexa.exe", L"vexa.exe");  // excluded
  EXPECT_EQ(RunWith({L"-P", L"100", L"200", L"4242"}), 0);  // 4242 is the tool itself
  EXPECT_TRUE(machine.calls.terminated.empty());
  EXPECT_TRUE(machine.calls.waited.empty());
}

// --- install dirs that are a whole drive -------------------------------------------------------

TEST(RunDriveRoot, KillModesRefuseAWholeDrive) {
  struct Case {
    const char* label;
    std::wstring exePath;
    std::vector<const wchar_t*> args;
    std::wstring installDir;
  } cases[] = {
      {"-d C: with AutoKill", L"C:\\Orvane\\Core\\bin\\vexa.exe", {L"-d", L"C:", L"-ak"}, L"C:"},
      {"-d C:\\ with kill by name",
       L"C:\\Orvane\\Core\\bin\\vexa.exe",
       {L"-d", L"C:\\", L"-f", L"worker"},
       L"C:\\"},
      {"-d / with kill by PID",
       L"C:\\Orvane\\Core\\bin\\vexa.exe",
       {L"-d", L"/", L"-P", L"100"},
       L"/"},
      {"-d \\ with AutoKill", L"C:\\Orvane\\Core\\bin\\vexa.exe", {L"-d", L"\\", L"-ak"}, L"\\"},
      {"-d c:/ with AutoKill", L"C:\\Orvane\\Core\\bin\\vexa.exe", {L"-d", L"c:/", L"-ak"}, L"c:/"},
      {"an executable one folder below the root", L"C:\\Tools\\vexa.exe", {L"-ak"}, L"C:"},
      {"an executable in the root", L"C:\\vexa.exe", {L"-f", L"worker"}, L"C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    machine.SetExePath(c.exePath);
    machine.SetEnv(L"VEXA_USE_WMI", L"1");
    machine.AddProcess(100, kWorker, L"worker.exe");
    machine.forbidTerminate = true;

    EXPECT_EQ(RunWith(c.args), -1);
    EXPECT_EQ(machine.ConsoleText(), L"Refusing to kill processes: the install dir " +
                                         c.installDir + L" is a drive or root folder.\n");
    EXPECT_TRUE(machine.IsAlive(100));
    EXPECT_EQ(machine.calls.enumerations, 0);
    EXPECT_EQ(machine.wmi.coInitializeCalls, 0);
  }
}

TEST_F(RunSequenceTest, ListModeGoesOnForAWholeDrive) {
  machine.AddProcess(100, kWorker, L"worker.exe");
  machine.forbidTerminate = true;
  EXPECT_EQ(RunWith({L"-d", L"C:\\", L"-l"}), 0);
  EXPECT_TRUE(Contains(machine.ConsoleText(), L"Process: (100) " + kWorker));
  EXPECT_FALSE(Contains(machine.ConsoleText(), L"Refusing"));
}

TEST_F(RunSequenceTest, FolderBelowTheRootIsNotRefused) {
  machine.AddProcess(100, L"C:\\Orvane\\worker.exe", L"worker.exe");
  EXPECT_EQ(RunWith({L"-d", L"C:\\Orvane", L"-ak"}), 0);
  EXPECT_FALSE(Contains(machine.ConsoleText(), L"Refusing"));
  EXPECT_FALSE(machine.IsAlive(100));
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// --- the install dir: refused spellings, canonical matching, boundaries ------------------------

int32_t RunArgs(const std::vector<std::wstring>& args) {
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& arg : args) pointers.push_back(arg.c_str());
  return RunWith(pointers);
}

// Processes in and around C:\Orvane\Core and in the system folder, each of which a wrong
// install dir would reach.
void AddNeighbourhood(sim::SimMachine& machine) {
  machine.AddProcess(100, kWorker, L"worker.exe -ak");
  machine.AddProcess(101, L"C:\\Orvane\\Core2\\bin\\worker.exe", L"worker.exe");
  machine.AddProcess(102, L"C:\\Orvane\\Core.old\\bin\\worker.exe", L"worker.exe .");
  machine.AddProcess(103, L"C:\\Windows\\System32\\services.exe", L"services.exe");
  machine.AddProcess(104, L"C:\\Windows\\System32\\winlogon.exe", L"winlogon.exe");
  machine.AddProcess(105, L"C:\\Tools\\client.exe", L"client.exe --home C:\\Orvane\\Core2");
}

TEST(InstallDirRefusalRun, EveryKillModeRefusesAndTerminatesNothingWhileTheListGoesOn) {
  struct Case {
    std::wstring dir;
    std::wstring why;
  };
  const Case cases[] = {
      {L"C:\\Windows", L"is a system folder."},
      {L"C:\\Windows\\System32", L"is a system folder."},
      {L"C:\\Program Files", L"is a system folder."},
      {L"C:\\Users\\svc_admin", L"is a system folder."},
      {L"\\Windows", L"is not a full path."},
      {L"Windows", L"is not a full path."},
      {L"exe", L"is not a full path."},
      {L".", L"is not a full path."},
      {L":", L"is not a full path."},
      {L"C:\\Windows\\..", L"is a drive or root folder."},
  };
  const std::vector<std::vector<std::wstring>> modes = {
      {L"-ak"}, {L"-f", L"worker"}, {L"-P", L"100"}, {L"--stop"}};
  for (const Case& c : cases) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(::testing::PrintToString(c.dir + L" " + mode[0]));
      sim::SimMachine machine;
      sim::SimRun run(machine);
      machine.SetEnv(L"ProgramFiles", L"C:\\Program Files");
      machine.SetEnv(L"USERPROFILE", L"C:\\Users\\svc_admin");
      AddNeighbourhood(machine);
      machine.forbidTerminate = true;
      std::vector<std::wstring> args = {L"-d", c.dir};
      args.insert(args.end(), mode.begin(), mode.end());
      EXPECT_EQ(RunArgs(args), -1);
      EXPECT_EQ(machine.ConsoleText(),
                L"Refusing to kill processes: the install dir " + c.dir + L" " + c.why + L"\n");
      EXPECT_EQ(machine.calls.enumerations, 0);
    }
    // The list still shows what runs there.
    SCOPED_TRACE(::testing::PrintToString(c.dir + L" -l"));
    sim::SimMachine machine;
    sim::SimRun run(machine);
    AddNeighbourhood(machine);
    machine.forbidTerminate = true;
    EXPECT_EQ(RunArgs({L"-d", c.dir, L"-l"}), 0);
    EXPECT_FALSE(Contains(machine.ConsoleText(), L"Refusing")) << machine.ConsoleText();
    EXPECT_TRUE(Contains(machine.ConsoleText(), L"A total of ")) << machine.ConsoleText();
  }
}

TEST(InstallDirRefusalRun, TheNextOptionTakenAsTheInstallDirIsRefused) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  AddNeighbourhood(machine);
  machine.forbidTerminate = true;
  EXPECT_EQ(RunArgs({L"-d", L"-ak"}), -1);
  EXPECT_EQ(machine.ConsoleText(),
            L"Refusing to kill processes: the install dir -ak is not a full path.\n");
}

TEST(InstallDirRefusalRun, AnExecutableInTheSystemFolderRefusesWithoutAnInstallDir) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  machine.SetExePath(L"C:\\Windows\\System32\\vexa.exe");
  AddNeighbourhood(machine);
  machine.forbidTerminate = true;
  EXPECT_EQ(RunArgs({L"-ak"}), -1);
  EXPECT_EQ(machine.ConsoleText(),
            L"Refusing to kill processes: the install dir C:\\Windows is a system folder.\n");
}

// The processes a run reports as killed, by their ID in "Process: (<pid>) ...KILLED." lines.
std::vector<uint32_t> TerminatedIds(const sim::SimMachine& machine) {
  std::vector<uint32_t> ids = machine.calls.terminated;
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(InstallDirMatchRun, EverySpellingOfTheFolderReachesItsProcessesAndNoNeighbour) {
  const std::wstring spellings[] = {
      L"C:\\Orvane\\Core",   L"C:\\Orvane\\Core.",   L"C:\\Orvane\\Core ",
      L"C:\\Orvane\\Core\\", L"C:\\Orvane\\.\\Core", L"C:\\Orvane\\Core\\bin\\..",
      L"c:\\orvane\\core",   L"C:\\ORVANE~1\\Core",  L"C:/Orvane/Core/",
  };
  for (const std::wstring& dir : spellings) {
    for (const wchar_t* mode : {L"-ak", L"--stop"}) {
      SCOPED_TRACE(::testing::PrintToString(dir + L" " + mode));
      sim::SimMachine machine;
      sim::SimRun run(machine);
      machine.longNames[L"C:\\ORVANE~1"] = L"C:\\Orvane";
      // An installation has its folder; --stop acts on no other. The simulated disk tells cases
      // apart, where Windows does not.
      machine.MakeFolder(L"C:\\Orvane\\Core");
      machine.MakeFolder(L"c:\\orvane\\core");
      run.WriteEmptyExcludeFile();
      AddNeighbourhood(machine);
      machine.AddProcess(106, L"C:\\Java\\bin\\java.exe", L"java -Dhome=C:\\Orvane\\Core -jar a");
      machine.AddProcess(107, L"C:\\Tools\\agent.exe", L"agent.exe \"C:\\Orvane\\Core\"");

      // The list shows exactly what the kill then acts on.
      EXPECT_EQ(RunArgs({L"-d", dir, L"-l"}), 0);
      const std::wstring list = machine.ConsoleText();
      for (uint32_t pid : {100u, 106u, 107u})
        EXPECT_TRUE(Contains(list, L"Process: (" + std::to_wstring(pid) + L") ")) << list;
      for (uint32_t pid : {101u, 102u, 103u, 104u, 105u})
        EXPECT_FALSE(Contains(list, L"Process: (" + std::to_wstring(pid) + L") ")) << list;
      // Shown as given.
      EXPECT_TRUE(Contains(list, L"are running from " + dir + L".\n")) << list;

      run.StartCase(false);
      RunArgs({L"-d", dir, mode});
      EXPECT_EQ(TerminatedIds(machine), (std::vector<uint32_t>{100, 106, 107}));
    }
  }
}

TEST(InstallDirMatchRun, KillByIdActsOnlyInsideTheFolderAtItsBoundary) {
  for (const wchar_t* dir : {L"C:\\Orvane\\Core", L"C:\\Orvane\\Core."}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(dir)));
    sim::SimMachine machine;
    sim::SimRun run(machine);
    run.WriteEmptyExcludeFile();
    AddNeighbourhood(machine);
    RunArgs({L"-d", dir, L"-P", L"100", L"101", L"102", L"103"});
    EXPECT_EQ(TerminatedIds(machine), (std::vector<uint32_t>{100}));
  }
}

}  // namespace
}  // namespace vexa
