// --stop against processes outside the install dir that hold its files and folders: a data file
// open without sharing, a current folder, a folder handle, a pipe with a read pending for good,
// and vexa's own caller sitting in its bin folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "vexa_fixture.h"
// After <windows.h>, before the seam: the Win32 macros that would rename its operations go.
#include "platform/win32/windows_support.h"
// clang-format off
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"
// clang-format on

namespace vexa::e2e {

namespace {

using Json = nlohmann::json;

std::wstring Grip() {
  const std::wstring worker = Programs().worker;
  return worker.substr(0, worker.find_last_of(L"\\/")) + L"\\vexa_grip.exe";
}

struct DebuggedRun {
  bool finished = false;
  DWORD exitCode = 0;
  int accessViolations = 0;  // first and second chance alike
};

// Runs a program as its debugger, with its standard handles on NUL, until it ends or a minute
// has passed, and counts the access violations it raises.
DebuggedRun RunDebugged(std::wstring commandLine) {
  DebuggedRun run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION child = {};
  const BOOL started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                                      DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &child);
  CloseHandle(nul);
  if (!started) return run;
  CloseHandle(child.hThread);
  const ULONGLONG end = GetTickCount64() + 60000;
  DEBUG_EVENT event = {};
  while (!run.finished && GetTickCount64() < end) {
    if (!WaitForDebugEvent(&event, 1000)) continue;
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
          ++run.accessViolations;
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          answer = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        run.finished = true;
        run.exitCode = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
  }
  if (!run.finished) TerminateProcess(child.hProcess, 1);
  CloseHandle(child.hProcess);
  return run;
}

class HoldersTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    ASSERT_TRUE(tree_.ok());
    data_ = tree_.installDir() + L"\\data";
    ASSERT_TRUE(CreateDirectoryW(data_.c_str(), nullptr));
    db_ = data_ + L"\\db.lck";
    ASSERT_TRUE(WriteFileBytes(db_, "lock"));
    ASSERT_TRUE(CopyFileTo(Grip(), tree_.outside() + L"\\vexa_grip.exe"));
    // A member, so that the stop has something to take down first.
    StartWorker(Place::kBin, L"orvcore.exe");
  }

  // Starts the grip from outside with these holds; the paths reach it through variables, so that
  // its command line does not name the install dir. Waits until it holds them all.
  Process StartGrip(const std::vector<std::wstring>& holds) {
    const std::wstring marker =
        tree_.outside() + L"\\grip-" + std::to_wstring(++grips_) + L".ready";
    std::vector<std::wstring> arguments = holds;
    arguments.push_back(L"--ready");
    arguments.push_back(marker);
    Process grip =
        StartProcess(CommandLine(tree_.outside() + L"\\vexa_grip.exe", arguments),
                     {{L"ORVANE_DATA", data_}, {L"ORVANE_DB", db_}, {L"ORVANE_BIN", tree_.bin()}});
    for (int attempt = 0; attempt < 500 && !FileExists(marker) && grip.IsAlive(); ++attempt)
      Sleep(20);
    EXPECT_TRUE(FileExists(marker)) << "the grip exited with " << grip.ExitCode();
    return grip;
  }

  std::string HolderLine(const std::string& output, const Process& grip,
                         const std::vector<std::string>& parts) {
    return FindLine(output, parts, "Holder: (" + Decimal(grip.pid()) + ") ");
  }

  std::wstring data_;
  std::wstring db_;
  int grips_ = 0;
};

TEST_F(HoldersTest, EachKindOfHoldIsReportedWithItsPathAndKilledOnlyWithKillHolders) {
  struct Case {
    const char* what;
    std::vector<std::wstring> holds;
    std::string held;  // what the holder line names
  };
  const Case cases[] = {
      {"a data file open without sharing", {L"--file", L"%ORVANE_DB%"}, Utf8(db_) + " (open file)"},
      {"a current folder inside", {L"--cwd", L"%ORVANE_DATA%"}, Utf8(data_) + " (folder)"},
      {"a folder handle", {L"--folder", L"%ORVANE_DATA%"}, Utf8(data_) + " (folder)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool kill : {false, true}) {
      SCOPED_TRACE(kill ? "--kill-holders" : "listed only");
      Process grip = StartGrip(c.holds);
      std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"--stop"};
      if (kill) arguments.push_back(L"--kill-holders");
      const CapturedRun run = RunVexa(arguments);
      ASSERT_TRUE(run.finished);
      const std::string line =
          HolderLine(run.output, grip,
                     {"vexa_grip.exe holds ", c.held, kill ? "...KILLED." : "...LEFT RUNNING."});
      EXPECT_FALSE(line.empty()) << run.output;
      if (kill) {
        EXPECT_TRUE(grip.WaitForExit(5000));
        EXPECT_EQ(grip.ExitCode(), 1u);
      } else {
        EXPECT_EQ(run.exitCode, 3u) << run.output;
        EXPECT_TRUE(grip.IsAlive());
      }
      grip.Kill();
      StopWorkers();
      StartWorker(Place::kBin, L"orvcore.exe");
    }
  }
}

TEST_F(HoldersTest, AnExcludedHolderIsReportedAndLeftRunning) {
  ASSERT_TRUE(WriteFileBytes(tree_.exclusionFile(), "vexa_grip.exe\r\n"));
  Process grip = StartGrip({L"--file", L"%ORVANE_DB%"});
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"--stop", L"--kill-holders"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 3u) << run.output;
  EXPECT_FALSE(HolderLine(run.output, grip, {Utf8(db_) + " (open file)", "...SKIPPED"}).empty())
      << run.output;
  EXPECT_TRUE(grip.IsAlive());
}

// A name query on a pipe with a read pending would never return: the pipe is never named, and the
// run ends with the file beside it reported.
TEST_F(HoldersTest, APipeWithAPendingReadDoesNotHoldTheRun) {
  Process grip = StartGrip({L"--pipe", L"--file", L"%ORVANE_DB%"});
  const CapturedRun run = RunCaptured(
      CommandLine(tree_.vexa(), {L"-d", tree_.installDir(), L"--stop", L"--timeout", L"5"}), {},
      60000);
  ASSERT_TRUE(run.finished) << "vexa did not end: " << run.output;
  EXPECT_EQ(run.exitCode, 3u) << run.output;
  EXPECT_FALSE(HolderLine(run.output, grip, {Utf8(db_) + " (open file)"}).empty()) << run.output;
}

// Bystanders with many handles (each fewer than the scan asks of one process) keep the scan busy
// past its deadline: the scan's
// threads are abandoned there and may still be calling the system when vexa ends, which must end
// cleanly all the same. vexa runs under the test as its debugger, which sees every access
// violation, handled or not (under Wine the exit status of a process that faults while it ends
// stays what it was).
TEST_F(HoldersTest, AScanLeftAtItsDeadlineDoesNotFaultAtVexasEnd) {
  std::vector<Process> bystanders;
  for (int i = 0; i < 8; ++i) bystanders.push_back(StartGrip({L"--many", L"9500"}));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const DebuggedRun run = RunDebugged(
        CommandLine(tree_.vexa(), {L"-d", tree_.installDir(), L"--stop", L"--timeout", L"1"}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.accessViolations, 0) << "exit status " << run.exitCode;
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.exitCode;
    StartWorker(Place::kBin, L"orvcore.exe");
  }
  for (Process& bystander : bystanders) EXPECT_TRUE(bystander.IsAlive());
}

// Wine's name query fails with 234 on a path over 260 characters; a handle to such a file far
// from the install dir tells nothing about it, and fails neither its process nor the run.
TEST_F(HoldersTest, AHandleWithALongPathElsewhereDoesNotFailItsProcess) {
  const std::wstring elsewhere = tree_.outside() + L"\\deep";
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  Process grip = StartGrip({L"--long", elsewhere});
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"--stop"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(HolderLine(run.output, grip, {}).empty()) << run.output;
  EXPECT_TRUE(grip.IsAlive());
  grip.Kill();
}

TEST_F(HoldersTest, TheJsonListsEveryPathWithItsKind) {
  Process grip = StartGrip({L"--file", L"%ORVANE_DB%", L"--folder", L"%ORVANE_DATA%"});
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "--dry-run" : "--stop");
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"--stop", L"--json"};
    if (dryRun) arguments.push_back(L"--dry-run");
    const CapturedRun run = RunCapturedApart(CommandLine(tree_.vexa(), arguments));
    ASSERT_TRUE(run.finished);
    KeepJsonDocument(dryRun ? "holders-dry-run" : "holders-stop", run.output);
    const Json document = Json::parse(run.output, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << run.output;
    EXPECT_EQ(document["exitStatus"], dryRun ? 0 : 3);
    const Json* found = nullptr;
    for (const Json& holder : document["holders"])
      if (holder["processId"] == grip.pid()) found = &holder;
    ASSERT_NE(found, nullptr) << run.output;
    std::vector<std::string> held;
    for (const Json& path : (*found)["holds"])
      held.push_back(
          LowerAscii(path["kind"].get<std::string>() + " " + path["path"].get<std::string>()));
    EXPECT_EQ(held, (std::vector<std::string>{LowerAscii("file " + Utf8(db_)),
                                              LowerAscii("folder " + Utf8(data_))}))
        << run.output;
    EXPECT_TRUE((*found)["modules"].empty());
  }
}

// vexa's caller, sitting in the bin folder, is named in a note and left alone; with a file of
// the installation open it is a holder like any other.
TEST_F(HoldersTest, VexasCallerInTheBinFolderIsNotedAndNeverKilled) {
  struct Case {
    const char* what;
    std::vector<std::wstring> holds;
    DWORD exitCode;
    std::string verdict;
  };
  const Case cases[] = {
      {"its current folder only",
       {L"--cwd", L"%ORVANE_BIN%"},
       0,
       "...LEFT ALONE (held by vexa's caller)."},
      {"a file open as well",
       {L"--cwd", L"%ORVANE_BIN%", L"--file", L"%ORVANE_DB%"},
       3,
       "(open file), " + Utf8(tree_.bin()) + " (folder)...SKIPPED (vexa or one of its ancestors)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> arguments = c.holds;
    // The command line to run reaches the grip through a variable: the grip's own command line
    // would otherwise name the install dir and make it a member.
    arguments.push_back(L"--run");
    arguments.push_back(L"%ORVANE_RUN%");
    const std::wstring stop =
        CommandLine(tree_.vexa(), {L"-d", tree_.installDir(), L"--stop", L"--kill-holders"});
    const CapturedRun run =
        RunCaptured(CommandLine(tree_.outside() + L"\\vexa_grip.exe", arguments),
                    {{L"ORVANE_DB", db_}, {L"ORVANE_BIN", tree_.bin()}, {L"ORVANE_RUN", stop}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_FALSE(FindLine(run.output, {Utf8(tree_.bin()) + " (folder)", c.verdict},
                          "Holder: (" + Decimal(run.pid) + ") ")
                     .empty())
        << run.output;
    StopWorkers();
    StartWorker(Place::kBin, L"orvcore.exe");
  }
}

// The handle-table calls of the real platform against the grip: what the scan relies on.
class HandleSeamTest : public HoldersTest {};

TEST_F(HandleSeamTest, TheTableNamesDiskFilesAndFoldersAndTellsPipesApart) {
  Process grip = StartGrip({L"--file", L"%ORVANE_DB%", L"--folder", L"%ORVANE_DATA%", L"--pipe"});
  std::unique_ptr<Platform> platform = MakeWin32Platform();
  std::vector<SystemHandle> table;
  ASSERT_TRUE(platform->QuerySystemHandles(&table)) << platform->GetLastError();
  const Handle process = platform->OpenProcess(win::kProcessDupHandle, false, grip.pid());
  ASSERT_TRUE(process) << platform->GetLastError();
  std::vector<std::string> named;
  int pipes = 0;
  for (const SystemHandle& entry : table) {
    if (entry.pid != grip.pid()) continue;
    Handle copy;
    if (!platform->DuplicateProcessHandle(process, entry.value, &copy)) continue;
    std::wstring type;
    if (platform->QueryObjectTypeName(copy, &type) && type == L"File") {
      const uint32_t fileType = platform->GetFileType(copy);
      std::wstring name;
      uint32_t attributes = 0;
      if (fileType == win::kFileTypePipe) ++pipes;
      if (fileType == win::kFileTypeDisk && platform->GetFinalPathNameByHandle(copy, &name) &&
          platform->GetFileAttributesByHandle(copy, &attributes))
        named.push_back(LowerAscii(
            ((attributes & win::kFileAttributeDirectory) ? "folder " : "file ") + Utf8(name)));
    }
    EXPECT_TRUE(platform->CloseHandle(copy));
  }
  platform->CloseHandle(process);
  const auto has = [&named](const std::string& what) {
    return std::find(named.begin(), named.end(), LowerAscii(what)) != named.end();
  };
  EXPECT_TRUE(has("file \\\\?\\" + Utf8(CanonicalPath(db_)))) << ::testing::PrintToString(named);
  EXPECT_TRUE(has("folder \\\\?\\" + Utf8(CanonicalPath(data_))))
      << ::testing::PrintToString(named);
  EXPECT_GE(pipes, 2);
}

}  // namespace

}  // namespace vexa::e2e
