// Interrupted is not success: Ctrl-C sent to a --stop run through the console it shares with this
// program ends the run at its next step, with the report of what it did, the journal whole and an
// exit status of its own. The event goes to the whole console, vexa in this program's process
// group: started in a group of its own, vexa would ignore Ctrl-C, as Windows has it.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "concurrency_support.h"
#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

class InterruptTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    keepAlive_ = std::make_unique<KeepAlive>(tree_.outside());
    // The event reaches the processes of this program's console: it needs one to share.
    // A console of its own: the one Wine gives a program started from the host without a
    // terminal takes no control events (GenerateConsoleCtrlEvent fails with 12).
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    // This program lives on through what it sends; a handler, since ignoring Ctrl-C would be
    // inherited by vexa.
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  }

  void TearDown() override {
    watchdog_.Kill();
    for (DWORD pid : RecordedChildren(children_)) EndProcessIfUnder(pid, tree_.root());
    services_.RemoveAll();
    VexaTest::TearDown();
  }

  // Starts vexa on this program's console, with its output in a pipe; `ready` is asked while it
  // runs, and Ctrl-C goes to the console once it holds.
  CapturedRun RunAndInterrupt(const std::vector<std::wstring>& arguments,
                              const std::function<bool(const std::string& output)>& ready,
                              bool* sent) {
    CapturedRun run;
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0) ||
        !SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
      ADD_FAILURE() << "CreatePipe failed with " << GetLastError();
      return run;
    }
    UniqueHandle input = OpenInheritableNul();
    const std::vector<wchar_t> block = ChildEnvironmentBlock({});
    PROCESS_INFORMATION info{};
    if (!CreateChild(CommandLine(tree_.vexa(), arguments), 0, &block, {input.get(), writeEnd.get()},
                     &info)) {
      ADD_FAILURE() << "CreateProcessW failed with " << GetLastError();
      return run;
    }
    const UniqueHandle thread(info.hThread);
    const UniqueHandle process(info.hProcess);
    run.pid = info.dwProcessId;
    writeEnd.reset();
    input.reset();
    *sent = false;
    const ULONGLONG giveUp = GetTickCount64() + 180000;
    for (;;) {
      DrainPipe(readEnd.get(), &run.output);
      if (!*sent && ready(run.output)) {
        *sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        EXPECT_TRUE(*sent) << "GenerateConsoleCtrlEvent failed with " << GetLastError();
      }
      if (WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) {
        DrainPipe(readEnd.get(), &run.output);
        run.finished = true;
        break;
      }
      if (GetTickCount64() > giveUp) {
        TerminateProcess(process.get(), 0xDEAD);
        WaitForSingleObject(process.get(), 10000);
        break;
      }
    }
    GetExitCodeProcess(process.get(), &run.exitCode);
    return run;
  }

  std::unique_ptr<KeepAlive> keepAlive_;
  InstalledServices services_;
  Process watchdog_;
  std::wstring children_;
};

// A watchdog outside keeps starting a child in the install dir, so that the stop keeps it down
// until its deadline; Ctrl-C once the first child has been ended and another started ends
// the stop there. The held service stays held by the journal, and --restore brings it back.
// Without the watch, Wine ended vexa with exit status 0 and no report at all.
TEST_F(InterruptTest, CtrlCDuringAStopEndsItWithTheReportStatusFourAndAWholeJournal) {
  const std::wstring program = tree_.bin() + L"\\orvane_svc.exe";
  ASSERT_TRUE(CopyFileTo(Helpers().service, program));
  const std::wstring service = UniqueServiceName(L"vexa_interrupt");
  ASSERT_TRUE(services_.Create({service, program, {}, {}, L"Orvane Interrupt"}));
  ASSERT_TRUE(services_.Start(service));
  const DWORD startType = StartTypeOf(service);
  Worker& member = StartWorker(Place::kBin, L"orvane_member.exe");
  const Worker& child = StartWorker(Place::kBin, L"orvane_child.exe");
  const std::wstring childPath = child.path;
  workers_.back()->process.Kill();  // only its copy in bin is needed
  children_ = tree_.root() + L"\\children.txt";
  watchdog_ = StartWatchdog(tree_.outside(), L"orvane_respawner.exe", L"%ORVANE_CHILD%",
                            {L"--spawned"}, children_, {{L"ORVANE_CHILD", childPath}});

  bool sent = false;
  const CapturedRun run = RunAndInterrupt(
      {L"-d", tree_.installDir(), L"--stop", L"--hold", L"--timeout", L"60"},
      [this](const std::string&) { return RecordedChildren(children_).size() >= 3; }, &sent);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 4u) << run.output;
  EXPECT_TRUE(Contains(run.output,
                       "The run was interrupted (Ctrl-C) before it was done: what is listed "
                       "is what it did.\r\n"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "Service " + Utf8(service) + " (Orvane Interrupt)...STOPPED"))
      << run.output;
  EXPECT_TRUE(KilledByVexa(member));
  EXPECT_EQ(StartTypeOf(service), static_cast<DWORD>(SERVICE_DISABLED));
  // The report ends with what to do about the service it left disabled.
  EXPECT_TRUE(Contains(run.output,
                       "\r\n\r\nResult: INTERRUPTED (exit 4): 1 service is held "
                       "disabled: run vexa --restore -d " +
                           Utf8(tree_.installDir()) + " to bring them back.\r\n"))
      << run.output;

  watchdog_.Kill();
  const CapturedRun restore = RunVexa({L"-d", tree_.installDir(), L"--restore"});
  EXPECT_EQ(restore.exitCode, 0u) << restore.output;
  EXPECT_EQ(StartTypeOf(service), startType);
  EXPECT_EQ(QueryState(service).state, static_cast<DWORD>(SERVICE_RUNNING));
}

// Interrupted while it waits for another run's lock, a run does nothing and says so.
TEST_F(InterruptTest, CtrlCWhileWaitingForTheLockEndsTheRunWithNothingDone) {
  Worker& member = StartWorker(Place::kBin, L"orvane_member.exe");
  HeldLock lock(tree_.installDir(), GetCurrentProcessId());
  ASSERT_TRUE(lock) << GetLastError();
  const std::string dir = Utf8(tree_.installDir());
  bool sent = false;
  const CapturedRun run = RunAndInterrupt(
      {L"-d", tree_.installDir(), L"--stop", L"--timeout", L"120"},
      [&dir](const std::string& output) {
        return Contains(output, "Waiting for another vexa run on " + dir);
      },
      &sent);
  ASSERT_TRUE(sent) << run.output;
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 4u) << run.output;
  EXPECT_TRUE(Contains(run.output, "Interrupted while waiting for another vexa run on " + dir +
                                       ": nothing was done.\r\n"))
      << run.output;
  EXPECT_TRUE(StillRunning(member));
}

}  // namespace
}  // namespace vexa::e2e
