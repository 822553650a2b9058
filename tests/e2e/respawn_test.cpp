// --stop against respawners outside the install dir, told by lineage: watchdogs that restart their
// child at once or seconds after it ends are caught and named, a launcher that started a child and
// still runs is named as a possible respawner, and a child whose parent has exited is stopped
// without any watch for respawns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {

namespace {

std::string Pid(DWORD pid) { return "(" + Decimal(pid) + ") "; }

class RespawnTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    // Only its copy in bin is needed: the watchdog starts it.
    child_ = StartWorker(Place::kBin, L"orvane_child.exe").path;
    StopWorkers();
    record_ = tree_.root() + L"\\children.txt";
  }

  void TearDown() override {
    watchdog_.Kill();
    EndRecordedChildren();
    VexaTest::TearDown();
  }

  // A watchdog outside the install dir whose command line does not name it (it finds its child
  // through its environment), started with `options`, and its first child.
  void StartOutside(const std::wstring& name, const std::vector<std::wstring>& options) {
    watchdog_ = StartWatchdog(tree_.outside(), name, L"%ORVANE_CHILD%", {L"--spawned"}, record_,
                              {{L"ORVANE_CHILD", child_}}, options);
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (RecordedChildren(record_).empty() && GetTickCount64() < deadline) Sleep(10);
    ASSERT_FALSE(RecordedChildren(record_).empty()) << "watchdog exit " << watchdog_.ExitCode();
  }

  void EndRecordedChildren() {
    for (DWORD pid : RecordedChildren(record_)) EndProcessIfUnder(pid, tree_.root());
    DeleteFileW(record_.c_str());
  }

  CapturedRun RunStop(const std::vector<std::wstring>& options) {
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"--stop"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunVexa(arguments);
  }

  // The process is gone, ended by vexa (or no longer there to be asked).
  static void ExpectKilled(DWORD pid) {
    UniqueHandle child(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!child) return;
    EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0) << pid;
    DWORD code = 0;
    GetExitCodeProcess(child.get(), &code);
    EXPECT_EQ(code, 1u) << pid;
  }

  // Every child the watchdog started is gone, ended by vexa.
  void ExpectChildrenKilled() {
    for (DWORD pid : RecordedChildren(record_)) ExpectKilled(pid);
  }

  std::wstring child_;
  std::wstring record_;
  Process watchdog_;
};

TEST_F(RespawnTest, AWatchdogOutsideIsCaughtAndNamedWhetherItRestartsAtOnceOrSecondsLater) {
  for (const wchar_t* pause : {L"0", L"1000", L"2000"}) {
    SCOPED_TRACE(Utf8(pause));
    StartOutside(L"orvane_respawner.exe", {L"--pause", pause});
    const DWORD first = RecordedChildren(record_).front();
    const CapturedRun run = RunStop({L"--timeout", L"10"});
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exitCode, 2u);
    const std::string respawner =
        Pid(watchdog_.pid()) + Utf8(tree_.outside()) + "\\orvane_respawner.exe";
    EXPECT_FALSE(FindLine(run.output, {"Respawner outside the install dir: " + respawner}).empty());
    // The child of the first pass, and at least one it started again, traced back to it.
    EXPECT_FALSE(FindLine(run.output, {"orvane_child.exe...KILLED."}).empty());
    EXPECT_FALSE(FindLine(run.output, {"orvane_child.exe...KILLED (respawned", respawner}).empty());
    EXPECT_GE(RecordedChildren(record_).size(), 2u);
    // The last child may have been started after vexa had exited; the first was vexa's to end.
    ExpectKilled(first);
    EXPECT_TRUE(watchdog_.IsAlive());
    watchdog_.Kill();
    EndRecordedChildren();
  }
}

TEST_F(RespawnTest, AChildWhoseParentExitedIsStoppedAtOnceAndALauncherThatRunsIsNamedAsAWarning) {
  const struct {
    const char* what;
    std::vector<std::wstring> options;  // the launcher's
    std::vector<std::wstring> stop;     // the stop's
    bool warned;
  } kCases[] = {
      // A stop that watched for respawns here would outlast the capture of its output.
      {"its parent has exited", {L"--once"}, {L"--settle", L"600", L"--timeout", L"600"}, false},
      // It started the child and waits for it, and starts nothing within the settle period.
      {"its parent still runs", {L"--pause", L"600000"}, {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    StartOutside(L"orvane_launcher.exe", c.options);
    if (!c.warned) {
      ASSERT_TRUE(watchdog_.WaitForExit(10000));
    }
    const CapturedRun run = RunStop(c.stop);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(FindLine(run.output, {"orvane_child.exe...KILLED."}).empty());
    ExpectChildrenKilled();
    EXPECT_EQ(run.output.find("\nRespawner outside the install dir"), std::string::npos);
    EXPECT_TRUE(FindLine(run.output, {"(respawned"}).empty());
    const std::string warning = FindLine(
        run.output, {"Possible respawner outside the install dir: " + Pid(watchdog_.pid()) +
                     Utf8(tree_.outside()) + "\\orvane_launcher.exe"});
    EXPECT_EQ(!warning.empty(), c.warned);
    if (c.warned) {
      EXPECT_TRUE(watchdog_.IsAlive());
    }
    watchdog_.Kill();
    EndRecordedChildren();
  }
}

}  // namespace

}  // namespace vexa::e2e
