/*
 * Builds a throwaway install tree for each test, runs programs from it and cleans up after them.
 * The tree's constructor makes the folders and copies vexa.exe in, and SetUp fails the test if any
 * step of that failed. Workers are copied into the tree on first use, started, and kept in a list
 * that TearDown empties before the tree's destructor removes the files. The free functions at the
 * end turn a worker's state and exit code into assertion results.
 */
#include "vexa_fixture.h"

namespace vexa::e2e {

namespace {

// vexa ends the processes it stops with this exit code; the tests end theirs with another one.
constexpr DWORD kVexaExitCode = 1;

// A folder that exists already counts as success. CreateDirectoryW makes one level only, so the
// parent must be there first.
bool MakeFolder(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::wstring UniqueRoot() {
  // Separates trees made by one process, where the process ID is the same and two ticks can be
  // equal: the first root ends in -1, the next in -2.
  static unsigned counter = 0;
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base = CanonicalPath(temp);
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  // Process IDs come back soon under Wine: the tick count keeps trees of earlier runs apart.
  return base + L"\\vexa-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
}

}  // namespace

InstallTree::InstallTree()
    : root_(UniqueRoot()),
      installDir_(root_ + L"\\Orvane\\Core"),
      bin_(installDir_ + L"\\bin"),
      outside_(root_ + L"\\outside") {
  // Parents come before children, and && stops at the first failure, so ok_ is true only if the
  // copy of vexa.exe succeeded as well.
  ok_ = MakeFolder(root_) && MakeFolder(root_ + L"\\Orvane") && MakeFolder(installDir_) &&
        MakeFolder(bin_) && MakeFolder(outside_) && CopyFileTo(Programs().vexa, vexa());
}

InstallTree::~InstallTree() { RemoveTree(root_); }

void VexaTest::SetUp() {
  ASSERT_TRUE(tree_.ok()) << "cannot set up " << Utf8(tree_.root()) << " with "
                          << Utf8(Programs().vexa);
}

void VexaTest::TearDown() {
  StopWorkers();
  // Whatever a test's programs started from the tree (a child a watchdog restarted, say) goes
  // too: a process left running would hold the tree and the pipes it inherited.
  EndProcessesUnder(tree_.root());
}

void VexaTest::StopWorkers() {
  for (auto& worker : workers_) worker->process.Kill();
  workers_.clear();
}

Worker& VexaTest::StartWorker(Place place, const std::wstring& name,
                              const std::vector<std::wstring>& arguments) {
  auto worker = std::make_unique<Worker>();
  worker->path = (place == Place::kBin ? tree_.bin() : tree_.outside()) + L"\\" + name;
  std::vector<std::wstring> all = arguments;
  if (place == Place::kOutsideNamingInstall) {
    all.push_back(L"--home");
    all.push_back(tree_.installDir());
  }
  // A second worker of the same name reuses the copy, since Windows refuses to overwrite the file
  // of a running program.
  if (FileExists(worker->path) || CopyFileTo(Programs().worker, worker->path)) {
    worker->process = StartProcess(CommandLine(worker->path, all));
  } else {
    ADD_FAILURE() << "cannot copy the worker to " << Utf8(worker->path);
  }
  // Stored even when the copy failed, so that there is a worker to return. The reference survives
  // growth of the vector, which holds pointers, but not StopWorkers.
  workers_.push_back(std::move(worker));
  return *workers_.back();
}

Worker& VexaTest::StartProgramAt(const std::wstring& program, const std::wstring& path,
                                 const std::vector<std::wstring>& arguments) {
  auto worker = std::make_unique<Worker>();
  worker->path = path;
  if (FileExists(path) || CopyFileTo(program, path)) {
    worker->process = StartProcess(CommandLine(path, arguments));
  } else {
    ADD_FAILURE() << "cannot copy " << Utf8(program) << " to " << Utf8(path);
  }
  workers_.push_back(std::move(worker));
  return *workers_.back();
}

std::wstring HostileProgram(const std::wstring& name) {
  const std::wstring& worker = Programs().worker;
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which leaves an empty
  // folder prefix.
  return worker.substr(0, worker.find_last_of(L"\\/") + 1) + L"vexa_hostile_" + name + L".exe";
}

CapturedRun VexaTest::RunVexa(const std::vector<std::wstring>& arguments,
                              const Environment& environment) {
  CapturedRun run = RunCaptured(CommandLine(tree_.vexa(), arguments), environment);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  EXPECT_TRUE(run.finished) << "vexa.exe did not end; output so far:\n" << run.output;
  return run;
}

std::wstring VexaTest::PidArgument(const Worker& worker) {
  return std::to_wstring(worker.process.pid());
}

std::string VexaTest::ProcessLine(DWORD pid, const std::wstring& path) {
  return "Process: (" + Decimal(pid) + ") " + Utf8(path);
}

void KeepJsonDocument(const std::string& name, const std::string& bytes) {
  wchar_t folder[MAX_PATH * 2] = {};
  const DWORD n = GetEnvironmentVariableW(L"VEXA_JSON_OUT", folder, MAX_PATH * 2);
  // 0 means unset or empty; a value too long for the buffer returns the size it needs, 520 or more
  // here. Both skip the write.
  if (n == 0 || n >= MAX_PATH * 2) return;
  CreateDirectoryW(folder, nullptr);
  WriteFileBytes(std::wstring(folder) + L"\\" + Widen(name) + L"-" +
                     Widen(Decimal(GetCurrentProcessId())) + L".json",
                 bytes);
}

::testing::AssertionResult KilledByVexa(const Worker& worker) {
  // vexa waits up to a second for each process; a terminated one may still be on its way out.
  if (!worker.process.WaitForExit(5000)) {
    return ::testing::AssertionFailure()
           << Utf8(worker.path) << " (" << worker.process.pid() << ") still runs";
  }
  // Read only after the wait succeeded, as a running process has no final exit code yet.
  const DWORD code = worker.process.ExitCode();
  if (code != kVexaExitCode) {
    return ::testing::AssertionFailure() << Utf8(worker.path) << " ended with exit code " << code;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StillRunning(const Worker& worker) {
  if (worker.process.IsAlive()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << Utf8(worker.path) << " (" << worker.process.pid() << ") has ended with exit code "
         << worker.process.ExitCode();
}

}  // namespace vexa::e2e
