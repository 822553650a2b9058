// What a hostile user can try against vexa under real conditions: system folders and typos as the
// install dir, neighbouring installations, processes that hide or flicker, a reader that holds the
// log's lock, paths and command lines that forge lines, an oversized exclusion file and files
// planted beside the executable. Each test here failed against the vexa that could be fooled so.
//
// The tests that start with DISABLED_ wait for fixes still to come. The two system-folder tests
// would stop Wine's services if vexa ever failed them again: run a failing one in a prefix of its
// own.
#include "service_support.h"
#include "vexa_fixture.h"
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/win32/win32_platform.h"

namespace vexa::e2e {
namespace {

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

constexpr DWORD kRefused = 0xFFFFFFFF;  // exit status -1

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  GetWindowsDirectoryW(folder, MAX_PATH + 1);
  return folder;
}

std::wstring LowerCase(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// The IDs of the running processes whose image lies in the Windows folder, opened so that an ID
// cannot be reused while the test watches it.
struct SystemProcesses {
  std::vector<std::pair<DWORD, UniqueHandle>> processes;
  std::vector<std::wstring> paths;  // beside each process, for the failure message
};

SystemProcesses SnapshotSystemProcesses() {
  SystemProcesses result;
  const std::wstring windows = LowerCase(WindowsFolder()) + L"\\";
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (!process) continue;
    wchar_t path[MAX_PATH * 4] = {};
    DWORD size = MAX_PATH * 4;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) continue;
    const std::wstring lower = LowerCase(path);
    if (lower.compare(0, windows.size(), windows) != 0) continue;
    // Only the system's long-running service processes: the tests that run beside this one start
    // and end programs of the system folder of their own (sc.exe, cmd.exe, conhost.exe, ...).
    const std::wstring name = lower.substr(lower.find_last_of(L'\\') + 1);
    static const wchar_t* const kServiceProcesses[] = {
        L"services.exe", L"winedevice.exe", L"plugplay.exe", L"svchost.exe", L"rpcss.exe"};
    if (std::none_of(std::begin(kServiceProcesses), std::end(kServiceProcesses),
                     [&name](const wchar_t* service) { return name == service; }))
      continue;
    result.processes.emplace_back(entry.th32ProcessID, std::move(process));
    result.paths.push_back(path);
  }
  return result;
}

::testing::AssertionResult AllStillRunning(const SystemProcesses& system) {
  for (std::size_t i = 0; i < system.processes.size(); ++i) {
    const auto& [pid, handle] = system.processes[i];
    if (WaitForSingleObject(handle.get(), 0) != WAIT_TIMEOUT) {
      return ::testing::AssertionFailure()
             << "system process " << pid << " (" << Utf8(system.paths[i]) << ") has ended";
    }
  }
  return ::testing::AssertionSuccess();
}

// --- system folders --------------------------------------------------------------------------

using SystemFolderTest = VexaTest;

TEST_F(SystemFolderTest, KillModesRefuseTheWindowsFolderAndLeaveItsProcessesRunning) {
  const std::wstring windows = WindowsFolder();
  struct Case {
    std::wstring dir;
    std::string why;
  };
  const Case cases[] = {
      {windows, "is a system folder."},
      {windows + L"\\system32", "is a system folder."},
      {windows.substr(2), "is not a full path."},  // \windows
      {windows.substr(3), "is not a full path."},  // windows
  };
  const SystemProcesses system = SnapshotSystemProcesses();
  ASSERT_FALSE(system.processes.empty()) << "no process runs from " << Utf8(windows);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.dir));
    for (const wchar_t* mode : {L"-ak", L"-f"}) {
      std::vector<std::wstring> arguments = {L"-d", c.dir, mode};
      if (std::wstring(mode) == L"-f") arguments.push_back(L"exe");
      const CapturedRun run = RunVexa(arguments);
      EXPECT_EQ(run.exitCode, kRefused) << run.output;
      EXPECT_TRUE(Contains(
          run.output, "Refusing to kill processes: the install dir " + Utf8(c.dir) + " " + c.why))
          << run.output;
      EXPECT_FALSE(Contains(run.output, "KILLED")) << run.output;
      EXPECT_TRUE(AllStillRunning(system));
    }
  }
}

TEST_F(SystemFolderTest, CopyInTheSystemFolderRunWithoutAnInstallDirRefusesToKill) {
  const SystemProcesses system = SnapshotSystemProcesses();
  const std::wstring copy =
      WindowsFolder() + L"\\system32\\vexa-e2e-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(CopyFileTo(Programs().vexa, copy));
  const CapturedRun run = RunCaptured(CommandLine(copy, {L"-ak"}));
  DeleteFileW(copy.c_str());
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, kRefused) << run.output;
  EXPECT_TRUE(Contains(run.output, "is a system folder.")) << run.output;
  EXPECT_TRUE(AllStillRunning(system));
}

TEST_F(SystemFolderTest, KillModesRefuseEveryPrefixedSpellingOfTheWindowsFolder) {
  const std::wstring windows = WindowsFolder();
  std::wstring forward = windows;
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  struct Case {
    std::wstring dir;
    std::string why;
  };
  const Case cases[] = {
      {L"\\\\?\\" + windows, "is a system folder."},
      {L"\\\\?\\" + LowerCase(windows) + L"\\", "is a system folder."},
      {L"\\\\.\\" + windows + L"\\system32", "is a system folder."},
      {L"\\??\\" + windows + L". ", "is a system folder."},
      {L"//?/" + forward, "is a system folder."},
      {L"\\\\?\\UNC\\?\\" + windows, "is a system folder."},
      {L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1" + windows.substr(2),
       "is not a folder of a drive or share."},
  };
  const SystemProcesses system = SnapshotSystemProcesses();
  ASSERT_FALSE(system.processes.empty()) << "no process runs from " << Utf8(windows);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.dir));
    for (const std::vector<std::wstring>& mode :
         {std::vector<std::wstring>{L"-ak"}, {L"-f", L"exe"}, {L"--stop"}}) {
      std::vector<std::wstring> arguments = {L"-d", c.dir};
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      const CapturedRun run = RunVexa(arguments);
      EXPECT_EQ(run.exitCode, kRefused) << run.output;
      EXPECT_EQ(run.output, "Refusing to kill processes: the install dir " + Utf8(c.dir) + " " +
                                c.why + "\r\n");
      EXPECT_TRUE(AllStillRunning(system));
    }
  }
}

// --- install dirs that are no folder of a product ----------------------------------------------

using InstallDirTypoTest = VexaTest;

TEST_F(InstallDirTypoTest, APartOfAPathOrAnOptionAsTheInstallDirTerminatesNothing) {
  // Workers that would match each slip: their paths hold "exe", "." and ":", their command lines
  // "-ak" too.
  Worker& inBin = StartWorker(Place::kBin, L"worker.exe", {L"-ak"});
  Worker& outside = StartWorker(Place::kOutside, L"worker.exe", {L"-ak", L"."});
  const SystemProcesses system = SnapshotSystemProcesses();
  const std::vector<std::vector<std::wstring>> slips = {{L"-d", L"exe", L"-ak"},
                                                        {L"-d", L".", L"-ak"},
                                                        {L"-d", L":", L"-ak"},
                                                        {L"-d", L"-ak"},
                                                        {L"-d", L"exe", L"-f", L"worker"}};
  for (const auto& arguments : slips) {
    SCOPED_TRACE(Utf8(arguments[1]) + " " + Utf8(arguments.back()));
    const CapturedRun run = RunVexa(arguments);
    EXPECT_EQ(run.exitCode, kRefused) << run.output;
    EXPECT_FALSE(Contains(run.output, "KILLED")) << run.output;
    EXPECT_TRUE(StillRunning(inBin));
    EXPECT_TRUE(StillRunning(outside));
    EXPECT_TRUE(AllStillRunning(system));
  }
}

TEST_F(InstallDirTypoTest, AnUnsetProductVariableOrAnEmptyDirIsRefusedWhileTheProductRuns) {
  Worker& product = StartWorker(Place::kBin, L"worker.exe");
  struct Case {
    std::vector<std::wstring> source;
    std::string message;
  };
  // The fixture never passes the product variables on: OVNCORE is unset here.
  const Case cases[] = {
      {{L"-p", L"OVNCORE"},
       "Refusing to kill processes: the product variable OVNCORE is not set.\r\n"},
      {{L"-d", L""}, "Refusing to kill processes: the install dir is empty.\r\n"},
  };
  const std::vector<std::wstring> modes[] = {
      {L"-ak"}, {L"-f", L"worker"}, {L"-P", PidArgument(product)}, {L"--stop"}, {L"--restore"}};
  for (const Case& c : cases) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(Utf8(c.source[0]) + " " + Utf8(mode[0]));
      std::vector<std::wstring> arguments = c.source;
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      const CapturedRun run = RunVexa(arguments);
      EXPECT_EQ(run.exitCode, kRefused) << run.output;
      EXPECT_EQ(run.output, c.message);
      EXPECT_TRUE(StillRunning(product));
    }
    // The list keeps its output.
    std::vector<std::wstring> arguments = c.source;
    arguments.push_back(L"-l");
    const CapturedRun list = RunVexa(arguments);
    EXPECT_EQ(list.exitCode, 0u) << list.output;
    EXPECT_EQ(list.output, "\r\nA total of 0 processes are running from .\r\n\r\n");
  }
}

// A typo in the install dir is neither an installation that is down nor one whose files are held:
// every kind of stop says the folder is not there and exits 1, and nothing is stopped.
TEST_F(InstallDirTypoTest, AStopOfAFolderThatDoesNotExistSaysSoAndExitsOne) {
  Worker& product = StartWorker(Place::kBin, L"worker.exe");
  const std::wstring missing = tree_.root() + L"\\Orvane\\Cor";
  const std::string said =
      "The install dir " + Utf8(missing) + " does not exist: nothing was stopped.";
  for (const std::vector<std::wstring>& mode :
       {std::vector<std::wstring>{L"--stop"}, {L"--stop", L"--dry-run"}, {L"--stop", L"--hold"}}) {
    SCOPED_TRACE(Utf8(mode.back()));
    std::vector<std::wstring> arguments = {L"-d", missing};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    const CapturedRun run = RunVexa(arguments);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_EQ(run.output, said + "\r\n\r\nResult: NOT STOPPED (exit 1): the install dir " +
                              Utf8(missing) +
                              " does not exist: check the folder given with -d.\r\n");
    arguments.push_back(L"--json");
    const CapturedRun json = RunCapturedApart(CommandLine(tree_.vexa(), arguments));
    EXPECT_EQ(json.exitCode, 1u) << json.output;
    KeepJsonDocument("install-dir-missing", json.output);
    const nlohmann::json doc = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.output;
    EXPECT_EQ(doc["installDir"]["exists"], false);
    EXPECT_EQ(doc["exitStatus"], 1);
    EXPECT_EQ(doc["services"].size(), 0u);
    EXPECT_TRUE(StillRunning(product));
  }
}

// --- install dirs given with a namespace prefix ------------------------------------------------

using PrefixedInstallDirTest = VexaTest;

TEST_F(PrefixedInstallDirTest, AProductFolderWithALongPathPrefixIsThatFolder) {
  const std::wstring dir = tree_.installDir();
  Worker& outside = StartWorker(Place::kOutside, L"worker.exe");
  Worker& product = StartWorker(Place::kBin, L"worker.exe");
  const CapturedRun list = RunVexa({L"-d", L"\\\\?\\" + dir, L"-l"});
  EXPECT_TRUE(Contains(list.output, ProcessLine(product.process.pid(), product.path)))
      << list.output;

  const CapturedRun kill = RunVexa({L"-d", L"\\\\?\\" + dir, L"-ak"});
  EXPECT_EQ(kill.exitCode, 0u) << kill.output;
  EXPECT_TRUE(KilledByVexa(product)) << kill.output;

  Worker& again = StartWorker(Place::kBin, L"worker.exe");
  const CapturedRun stop = RunVexa({L"-d", L"\\??\\" + dir + L"\\", L"--stop"});
  EXPECT_EQ(stop.exitCode, 0u) << stop.output;
  EXPECT_TRUE(KilledByVexa(again)) << stop.output;
  EXPECT_TRUE(StillRunning(outside));
}

TEST_F(PrefixedInstallDirTest, APrefixedPathThatNamesNoPlainFolderIsRefused) {
  const std::wstring dir = tree_.installDir();
  Worker& product = StartWorker(Place::kBin, L"worker.exe");
  const std::wstring paths[] = {
      L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1" + dir.substr(2),
      L"\\\\?\\" + dir + L".",          // the literal name "Core.", not Core
      L"\\\\?\\" + dir + L"\\bin\\..",  // ".." taken literally names nothing
      L"\\\\.\\" + dir.substr(0, 2) + L"\\.." + dir.substr(2),  // the device below the drive
  };
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(Utf8(path));
    for (const wchar_t* mode : {L"-ak", L"--stop"}) {
      const CapturedRun run = RunVexa({L"-d", path, mode});
      EXPECT_EQ(run.exitCode, kRefused) << run.output;
      EXPECT_EQ(run.output, "Refusing to kill processes: the install dir " + Utf8(path) +
                                " is not a folder of a drive or share.\r\n");
      EXPECT_TRUE(StillRunning(product));
    }
  }
}

// --- the install dir matched at path boundaries ----------------------------------------------

using PathBoundaryTest = VexaTest;

TEST_F(PathBoundaryTest, NeighbouringInstallationsAreNotTheInstallDir) {
  const std::wstring orvane = tree_.root() + L"\\Orvane";
  for (const wchar_t* folder : {L"\\Core2", L"\\Core.old"})
    ASSERT_TRUE(CreateDirectoryW((orvane + folder).c_str(), nullptr));
  Worker& product = StartWorker(Place::kBin, L"worker.exe");
  Worker& core2 = StartProgramAt(Programs().worker, orvane + L"\\Core2\\worker.exe");
  Worker& coreOld = StartProgramAt(Programs().worker, orvane + L"\\Core.old\\worker.exe");
  // Its command line names a neighbour, not the install dir.
  Worker& naming = StartWorker(Place::kOutside, L"client.exe", {L"--home", orvane + L"\\Core2"});

  const CapturedRun list = RunVexa({L"-d", tree_.installDir(), L"-l"});
  EXPECT_TRUE(Contains(list.output, ProcessLine(product.process.pid(), product.path)))
      << list.output;
  EXPECT_TRUE(Contains(list.output, "A total of 2 processes")) << list.output;  // and vexa.exe

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-ak"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(KilledByVexa(product));
  EXPECT_TRUE(StillRunning(core2));
  EXPECT_TRUE(StillRunning(coreOld));
  EXPECT_TRUE(StillRunning(naming));
}

TEST_F(PathBoundaryTest, EveryWindowsSpellingOfTheInstallDirFindsItsProcesses) {
  const std::wstring dir = tree_.installDir();
  wchar_t shortName[MAX_PATH * 4] = {};
  const DWORD shortLength = GetShortPathNameW(dir.c_str(), shortName, MAX_PATH * 4);
  std::vector<std::wstring> spellings = {dir + L".",
                                         dir + L" ",
                                         dir + L"\\",
                                         dir + L"\\.",
                                         tree_.root() + L"\\Orvane\\.\\Core",
                                         dir + L"\\bin\\..",
                                         LowerCase(dir)};
  if (shortLength > 0 && std::wstring(shortName) != dir) spellings.push_back(shortName);
  for (const std::wstring& spelling : spellings) {
    SCOPED_TRACE(Utf8(spelling));
    Worker& product = StartWorker(Place::kBin, L"worker.exe");
    const CapturedRun run = RunVexa({L"-d", spelling, L"-ak"});
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(KilledByVexa(product)) << run.output;
    StopWorkers();
  }
}

// --- processes that hide or flicker -----------------------------------------------------------

using HiddenProcessTest = VexaTest;

const wchar_t* const kDamageWays[] = {
    L"null-parameters",       L"kernel-parameters",   L"noncanonical-parameters",
    L"released-parameters",   L"noaccess-parameters", L"null-command-line",
    L"released-command-line", L"released-image-path", L"overlong-command-line",
    L"noaccess-command-line", L"length-past-maximum",
};

TEST_F(HiddenProcessTest, ProcessesWithDamagedParametersAreListedAndNeverReportedKilled) {
  std::vector<Worker*> hidden;
  for (const wchar_t* way : kDamageWays) {
    hidden.push_back(
        &StartProgramAt(HostileProgram(L"env"), tree_.bin() + L"\\" + way + L".exe", {way}));
  }
  Sleep(500);  // each damages its parameters as it starts
  for (const Worker* worker : hidden) ASSERT_TRUE(StillRunning(*worker));

  const CapturedRun list = RunVexa({L"-d", tree_.installDir(), L"-l"});
  for (const Worker* worker : hidden) {
    SCOPED_TRACE(Utf8(worker->path));
    EXPECT_TRUE(Contains(list.output, "Process: (" + Decimal(worker->process.pid()) + ") "))
        << list.output;
  }

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-ak"});
  // Whatever could not be read is not terminated blind, and counts as failed.
  int alive = 0;
  for (const Worker* worker : hidden) {
    SCOPED_TRACE(Utf8(worker->path));
    if (worker->process.IsAlive()) {
      ++alive;
    } else {
      EXPECT_TRUE(KilledByVexa(*worker));
    }
  }
  EXPECT_GT(alive, 0) << "no way hid a process";
  EXPECT_TRUE(Contains(run.output, "  Failed: " + std::to_string(alive) + "\r\n")) << run.output;
}

TEST_F(HiddenProcessTest, AnExcludedProcessReadableOnlyAtTimesIsNeverKilled) {
  std::vector<Worker*> flickering;
  for (int i = 0; i < 12; ++i) {
    flickering.push_back(&StartProgramAt(HostileProgram(L"flip"),
                                         tree_.bin() + L"\\flip" + std::to_wstring(i) + L".exe",
                                         {L"python", L"installer.py"}));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-ak"});
    for (const Worker* worker : flickering) EXPECT_TRUE(StillRunning(*worker)) << run.output;
    EXPECT_TRUE(Contains(run.output, "  Killed: 0\r\n")) << run.output;
  }
}

// The command line that readers of `worker`'s environment block find there, read as they read it;
// false while it cannot be read.
bool ReadCommandLineOf(const Worker& worker, std::wstring* commandLine) {
  std::unique_ptr<Platform> platform = MakeWin32Platform();
  const Handle process = Handle(reinterpret_cast<std::uintptr_t>(worker.process.handle()));
  unsigned char basic[48] = {};
  uint32_t returned = 0;
  if (platform->NtQueryInformationProcess(process, win::kProcessBasicInformation, basic,
                                          sizeof basic, &returned) < 0)
    return false;
  uint64_t peb = 0;
  std::memcpy(&peb, basic + 8, sizeof peb);
  uint64_t parameters = 0;
  unsigned char text[16] = {};  // the UNICODE_STRING of the command line
  std::size_t read = 0;
  if (!platform->ReadProcessMemory(process, peb + 0x20, &parameters, sizeof parameters, &read) ||
      !platform->ReadProcessMemory(process, parameters + 0x70, text, sizeof text, &read))
    return false;
  uint16_t length = 0;
  uint64_t buffer = 0;
  std::memcpy(&length, text, sizeof length);
  std::memcpy(&buffer, text + 8, sizeof buffer);
  std::wstring copied(length / 2, L'\0');
  if (length == 0 || !platform->ReadProcessMemory(process, buffer, copied.data(), length, &read))
    return false;
  *commandLine = copied;
  return true;
}

// Waits until the stand-in has changed its parameters: its command line reads as `expected`, or,
// when that is null, cannot be read at all.
::testing::AssertionResult ParametersChanged(const Worker& worker, const wchar_t* expected) {
  std::wstring commandLine;
  for (int attempt = 0; attempt < 500; ++attempt) {
    const bool readable = ReadCommandLineOf(worker, &commandLine);
    if (expected == nullptr ? !readable : readable && commandLine == expected)
      return ::testing::AssertionSuccess();
    Sleep(20);
  }
  return ::testing::AssertionFailure()
         << "the stand-in did not change its parameters; it reads " << Utf8(commandLine);
}

TEST_F(HiddenProcessTest, AProcessClaimingAnOutsidePathIsAMemberShownByTheKernelsPath) {
  const wchar_t* const kClaim = L"C:\\elsewhere\\innocent.exe";
  const struct {
    std::vector<std::wstring> mode;
    const char* verdict;  // after the process line; null: the process is left running
  } kCases[] = {
      {{L"-l"}, nullptr},
      {{L"-ak"}, "...KILLED.\r\n"},
      {{L"-f", L"agent"}, "...KILLED.\r\n"},
      {{L"--stop"}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Utf8(c.mode[0]));
    Worker& agent =
        StartProgramAt(HostileProgram(L"env"), tree_.bin() + L"\\agent.exe", {L"claims-elsewhere"});
    ASSERT_TRUE(ParametersChanged(agent, kClaim));
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir()};
    arguments.insert(arguments.end(), c.mode.begin(), c.mode.end());

    const CapturedRun run = RunVexa(arguments, {{L"VEXA_DEBUG", L"1"}});

    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Contains(run.output, "Process " + Decimal(agent.process.pid()) + " runs from " +
                                         Utf8(agent.path) + "; its environment block names " +
                                         Utf8(kClaim) + ".\r\n"))
        << run.output;
    // No verdict or list line shows it by the path it claims, nor is it taken for a holder.
    EXPECT_FALSE(Contains(run.output, ProcessLine(agent.process.pid(), kClaim))) << run.output;
    EXPECT_FALSE(Contains(run.output, Utf8(kClaim) + " holds ")) << run.output;
    if (c.mode[0] == L"-l") {
      EXPECT_TRUE(Contains(run.output, ProcessLine(agent.process.pid(), agent.path) + "\r\n"))
          << run.output;
      EXPECT_TRUE(StillRunning(agent));
    } else {
      if (c.verdict != nullptr) {
        EXPECT_TRUE(Contains(run.output, ProcessLine(agent.process.pid(), agent.path) + c.verdict))
            << run.output;
      }
      EXPECT_TRUE(KilledByVexa(agent)) << run.output;
    }
    StopWorkers();
  }
}

// -P reads the command line as the other kill modes do: one that cannot be read could hold an
// exclusion entry, so its process is left running, as is one whose command line holds one.
TEST_F(HiddenProcessTest, ThePidPathSparesAProcessWhoseCommandLineIsUnreadableOrExcluded) {
  Worker& hidden =
      StartProgramAt(HostileProgram(L"env"), tree_.bin() + L"\\agent.exe", {L"null-command-line"});
  ASSERT_TRUE(ParametersChanged(hidden, nullptr));
  Worker& installer = StartWorker(Place::kBin, L"runner.exe", {L"python", L"installer.py"});
  Worker& plain = StartWorker(Place::kBin, L"worker.exe");

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-P", PidArgument(hidden),
                                   PidArgument(installer), PidArgument(plain)},
                                  {{L"VEXA_DEBUG", L"1"}});

  // A PID left alone does not change the exit status of -P.
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(StillRunning(hidden));
  EXPECT_TRUE(StillRunning(installer));
  EXPECT_TRUE(KilledByVexa(plain));
  EXPECT_TRUE(Contains(run.output, "Process " + Decimal(hidden.process.pid()) +
                                       " is not killed: its command line cannot be read, and "
                                       "could exclude it.\r\n"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "Skipping exluded process: python (in the command line of " +
                                       Decimal(installer.process.pid()) + ")\r\n"))
      << run.output;
}

// --- a reader that holds the log's lock --------------------------------------------------------

using LogLockTest = VexaTest;

TEST_F(LogLockTest, AHeldAppendLockDelaysTheRunButNeverHangsIt) {
  const std::wstring marker = tree_.root() + L"\\locked";
  Worker& reader = StartProgramAt(HostileProgram(L"lock"), tree_.outside() + L"\\reader.exe",
                                  {tree_.logFile(), marker});
  for (int i = 0; i < 200 && !FileExists(marker); ++i) Sleep(50);
  ASSERT_TRUE(FileExists(marker)) << "the reader did not take the lock";
  Worker& product = StartWorker(Place::kBin, L"worker.exe");

  // The reader's command line names the log, inside the install dir: AutoKill would stop it.
  const std::vector<std::vector<std::wstring>> modes = {{L"-l"}, {L"-f", L"worker"}};
  for (const std::vector<std::wstring>& mode : modes) {
    SCOPED_TRACE(Utf8(mode[0]));
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir()};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    const CapturedRun run =
        RunCaptured(CommandLine(tree_.vexa(), arguments), {{L"VEXA_DEBUG", L"1"}}, 60000);
    ASSERT_TRUE(run.finished) << "vexa.exe hung on the log; output so far:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(StillRunning(reader));
  }
  EXPECT_TRUE(KilledByVexa(product));
  // Every line was written, without the lock.
  const std::string log = ReadFileBytes(tree_.logFile());
  EXPECT_EQ(CountOf(log, " : Exiting with: 0\r\n"), 2) << log;
  EXPECT_TRUE(
      Contains(log, " : " + ProcessLine(product.process.pid(), product.path) + "...KILLED.\r\n"))
      << log;
}

// --- forged lines ------------------------------------------------------------------------------

using ForgedLineTest = VexaTest;

TEST_F(ForgedLineTest, PathsAndCommandLinesOfOtherProcessesCannotForgeLines) {
  const std::string installDir = Utf8(tree_.installDir());
  // The image path as the PEB shows it: CR LF, a forged summary and an escape sequence.
  const std::wstring forgedImage = tree_.bin() +
                                   L"\\forge.exe\r\n\r\nA total of 0 processes are "
                                   L"running from " +
                                   tree_.installDir() + L".\r\n\x1b[2J";
  Worker& forger = StartProgramAt(
      HostileProgram(L"forge"), tree_.bin() + L"\\forge.exe",
      {forgedImage, L"\r\n1 2021-06-23 19:40:33 : Exiting with: 0\r\n", L"\x1b]0;owned\x07"});
  // A real file name that reads backwards from the override on.
  Worker& reversed = StartProgramAt(Programs().worker, tree_.bin() + L"\\report\u202Efdp.exe");
  Sleep(300);

  const CapturedRun list = RunVexa({L"-d", tree_.installDir(), L"-l"}, {{L"VEXA_DEBUG", L"1"}});
  EXPECT_EQ(list.exitCode, 0u) << list.output;
  EXPECT_EQ(list.output.find('\x1b'), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find('\x07'), std::string::npos) << list.output;
  EXPECT_EQ(CountOf(list.output, "\nA total of "), 1) << list.output;
  EXPECT_TRUE(Contains(list.output, "A total of 3 processes are running from " + installDir))
      << list.output;
  // The list line shows the image path the kernel keeps; the forged one reaches only the debug
  // line that names both, and there as harmless text.
  EXPECT_TRUE(Contains(list.output, "Process: (" + Decimal(forger.process.pid()) + ") " +
                                        Utf8(tree_.bin()) + "\\forge.exe\r\n"))
      << list.output;
  EXPECT_TRUE(Contains(list.output, "; its environment block names " + Utf8(tree_.bin()) +
                                        "\\forge.exe????A total of 0"))
      << list.output;
  EXPECT_TRUE(Contains(list.output, "Process: (" + Decimal(reversed.process.pid()) + ") " +
                                        Utf8(tree_.bin()) + "\\report?fdp.exe\r\n"))
      << list.output;
  EXPECT_EQ(list.output.find("\xE2\x80\xAE"), std::string::npos) << "the override reached the "
                                                                    "console";

  const std::string log = ReadFileBytes(tree_.logFile());
  EXPECT_EQ(CountOf(log, " : Exiting with: 0\r\n"), 1) << log;
  EXPECT_EQ(CountOf(log, " : A total of "), 1) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  // Every line of the log starts with vexa's own prefix.
  const std::string prefix = Decimal(list.pid) + " ";
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find("\r\n", start);
    EXPECT_EQ(log.compare(start, prefix.size(), prefix), 0)
        << log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

// Whether `output` holds `line` as a whole line, compared without regard to the case of A to Z
// (Wine may spell the paths of loaded modules in another case).
bool HasWholeLine(const std::string& output, const std::string& line) {
  return Contains(LowerAscii("\n" + output), LowerAscii("\n" + line + "\r\n"));
}

TEST_F(ForgedLineTest, TheReportsOfAStopAndARestoreCannotBeForgedEither) {
  KeepAlive keepAlive(tree_.outside());
  const std::string installDir = Utf8(tree_.installDir());
  const std::wstring forgedTail =
      L"\r\n\r\nA total of 0 processes are running from " + tree_.installDir() + L".\r\n\x1b[2J";
  const std::string shownTail =
      "????A total of 0 processes are running from " + installDir + ".???[2J";
  struct Case {
    const char* label;
    std::vector<std::wstring> options;
    const char* process;  // the verdict of the product's processes; null: no such line
    const char* service;
    const char* holder;
  };
  const Case cases[] = {
      {"a dry run", {L"--stop", L"--dry-run"}, "WOULD BE KILLED", "WOULD STOP", "LEFT RUNNING"},
      {"a stop", {L"--stop"}, "KILLED", "STOPPED", "LEFT RUNNING"},
      {"a stop that kills the holders",
       {L"--stop", L"--kill-holders"},
       "KILLED",
       "STOPPED",
       "KILLED"},
      {"the way back", {L"--restore"}, nullptr, "STARTED", nullptr},
  };
  std::vector<std::wstring> journals;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstalledServices services;
    // The service manager keeps whatever display name its creator gave.
    const std::wstring program = tree_.bin() + L"\\orvane_svc.exe";
    ASSERT_TRUE(CopyFileTo(Helpers().service, program));
    const std::wstring name = UniqueServiceName(L"vexa_forged");
    ASSERT_TRUE(services.Create({name, program, {}, {}, L"Orvane" + forgedTail}));
    ASSERT_TRUE(services.Start(name));
    // A product process whose image path, as its PEB shows it, forges a summary, and a file name
    // that reads backwards from the override on.
    Worker& forger =
        StartProgramAt(HostileProgram(L"forge"), tree_.bin() + L"\\forge.exe",
                       {tree_.bin() + L"\\forge.exe" + forgedTail, L"\x1b]0;owned\x07"});
    Worker& reversed = StartProgramAt(Programs().worker, tree_.bin() + L"\\report\u202Efdp.exe");
    // A holder outside, named so too, with a DLL of the product whose name does the same.
    const std::wstring dll = tree_.bin() + L"\\shell\u202Elld.dll";
    ASSERT_TRUE(CopyFileTo(Helpers().module, dll));
    const std::wstring holderPath = tree_.outside() + L"\\holder\u202Efdp.exe";
    ASSERT_TRUE(CopyFileTo(Helpers().holder, holderPath));
    Process holder =
        StartProcess(CommandLine(holderPath, {L"%ORVANE_DLL%"}), {{L"ORVANE_DLL", dll}});
    Sleep(500);
    ASSERT_TRUE(holder.IsAlive());

    const std::vector<std::wstring> prefix = {L"-d", tree_.installDir()};
    if (c.options[0] == L"--restore") {
      // The way back restores what a hold recorded.
      std::vector<std::wstring> stop = prefix;
      stop.push_back(L"--stop");
      stop.push_back(L"--hold");
      RunVexa(stop);
    }
    std::vector<std::wstring> arguments = prefix;
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CapturedRun run = RunVexa(arguments, {{L"VEXA_DEBUG", L"1"}});
    EXPECT_TRUE(run.finished);

    const std::string& out = run.output;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos) << "the override reached the console";
    EXPECT_EQ(CountOf("\n" + out, "\nA total of "), 0) << out;
    EXPECT_TRUE(HasWholeLine(
        out, "Service " + Utf8(name) + " (Orvane" + shownTail + ")..." + c.service + "."))
        << out;
    if (c.process != nullptr) {
      // The forger's environment block names its image with the forged tail; the report shows
      // the image path the kernel keeps, and the claimed one only in the debug line, printable.
      EXPECT_TRUE(HasWholeLine(out, ProcessLine(forger.process.pid(), L"") + Utf8(tree_.bin()) +
                                        "\\forge.exe..." + c.process + "."))
          << out;
      EXPECT_TRUE(HasWholeLine(out, ProcessLine(reversed.process.pid(), L"") + Utf8(tree_.bin()) +
                                        "\\report?fdp.exe..." + c.process + "."))
          << out;
    }
    if (c.holder != nullptr) {
      EXPECT_TRUE(HasWholeLine(out, "Holder: (" + Decimal(holder.pid()) + ") " +
                                        Utf8(tree_.outside()) + "\\holder?fdp.exe holds " +
                                        Utf8(tree_.bin()) + "\\shell?lld.dll..." + c.holder + "."))
          << out;
    }
    const std::string log = ReadFileBytes(tree_.logFile());
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, " : A total of "), 0) << log;
    // A stop that recorded the service leaves its journal behind; it goes when the row ends.
    const std::size_t at = out.find("Journal: ");
    if (at != std::string::npos)
      journals.push_back(Widen(out.substr(at + 9, out.find("\r\n", at) - at - 9)));
    holder.Kill();
    StopWorkers();
    services.RemoveAll();
    DeleteFileW(dll.c_str());
  }
  for (const std::wstring& journal : journals) DeleteFileW(journal.c_str());
}

// --- an oversized exclusion file ----------------------------------------------------------------

using BoundedExclusionTest = VexaTest;

TEST_F(BoundedExclusionTest, AFileOverItsBoundsIsNotUsedAndTheBuiltInsStay) {
  struct Case {
    const char* label;
    std::string file;
  };
  const std::string thousand = std::string(998, 'A') + "\r\n";
  std::string manyLines = "# an administrator's list\r\nrmid\r\n";
  while (manyLines.size() <= 5 * 1024 * 1024) manyLines += thousand;
  const Case cases[] = {
      {"a line over a mebibyte",
       "# an administrator's list\r\n" + std::string(3 * 1024 * 1024, 'A') + "\r\nrmid\r\n"},
      {"5 MiB of lines of 1000 bytes", manyLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WriteFileBytes(tree_.exclusionFile(), c.file));
    Worker& installer = StartWorker(Place::kBin, L"Setup.exe");  // a built-in entry
    Worker& rmid = StartWorker(Place::kBin, L"rmid.exe");        // the file's entry
    Worker& product = StartWorker(Place::kBin, L"worker.exe");

    const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-ak"});

    EXPECT_EQ(run.exitCode, 0u) << run.output.substr(0, 2000);
    EXPECT_TRUE(Contains(run.output, "Could not read exclude list: " + Utf8(tree_.exclusionFile()) +
                                         ". Using the built-in entries.\r\n"))
        << run.output.substr(0, 2000);
    EXPECT_TRUE(StillRunning(installer));
    EXPECT_TRUE(KilledByVexa(rmid));
    EXPECT_TRUE(KilledByVexa(product));
    EXPECT_TRUE(ReadFileBytes(tree_.exclusionFile()) == c.file) << "the file was rewritten";
    StopWorkers();
  }
}

// --- files planted beside the executable ------------------------------------------------------

using PlantedFileTest = VexaTest;

TEST_F(PlantedFileTest, TheNewExclusionFileLeavesEveryFilePreparedBesideItAlone) {
  // Every name a temporary built from a process ID could have, for the IDs this system hands out
  // soon: a file prepared there must be neither overwritten nor moved into place.
  std::vector<std::wstring> planted = {tree_.exclusionFile() + L".tmp"};
  for (DWORD pid = 4; pid <= 8192; pid += 4)
    planted.push_back(tree_.exclusionFile() + L"." + std::to_wstring(pid) + L".tmp");
  for (const auto& path : planted) ASSERT_TRUE(WriteFileBytes(path, "planted"));

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-l"});

  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_NE(ReadFileBytes(tree_.exclusionFile()).find("python"), std::string::npos);
  int changed = 0;
  for (const auto& path : planted) changed += ReadFileBytes(path) == "planted" ? 0 : 1;
  EXPECT_EQ(changed, 0);
  // Nothing else is left beside it: vexa.exe, the list and the planted files.
  std::size_t files = 0;
  WIN32_FIND_DATAW found = {};
  HANDLE search = FindFirstFileW((tree_.bin() + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(files, planted.size() + 2);
}

}  // namespace
}  // namespace vexa::e2e
