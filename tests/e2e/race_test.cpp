// AutoKill while processes of the install dir come and go: a process that is in the snapshot may
// be gone when its turn comes, and the run must go on and account for it.
#include <atomic>
#include <iostream>
#include <iterator>
#include <regex>
#include <thread>

#include "concurrency_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

// Starts short-lived copies of the worker, each living 1 to 20 ms, from a few threads at once
// (a start takes a while under Wine), until it is stopped. It keeps no handle to them, so that
// nothing holds a process once it has exited, as with a process nobody watches.
class Blinker {
 public:
  explicit Blinker(std::wstring program) : program_(std::move(program)) {}
  ~Blinker() { Stop(); }
  Blinker(const Blinker&) = delete;
  Blinker& operator=(const Blinker&) = delete;

  void Start(int threads) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, t]() {
        for (unsigned i = t; !stop_.load(); ++i) StartOne(1 + i % 20);
      });
    }
  }

  void WaitForStarted(unsigned count) const {
    for (int i = 0; i < 10000 && started_.load() < count; ++i) Sleep(1);
  }

  void Stop() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  unsigned started() const { return started_.load(); }
  unsigned failed() const { return failed_.load(); }

 private:
  void StartOne(unsigned lifetime) {
    PROCESS_INFORMATION info{};
    if (CreateChild(CommandLine(program_, {std::to_wstring(lifetime)}), DETACHED_PROCESS, nullptr,
                    ChildStdio(), &info)) {
      // Both closed at the end of this block: nothing may hold the process once it has exited.
      const UniqueHandle thread(info.hThread);
      const UniqueHandle process(info.hProcess);
      started_.fetch_add(1);
    } else {
      failed_.fetch_add(1);
      Sleep(1);
    }
  }

  std::wstring program_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> started_{0};
  std::atomic<unsigned> failed_{0};
};

class RaceTest : public VexaTest {
 protected:
  static void TearDownTestSuite() {
    if (stressRounds_ == 0) return;
    std::cout << "[ RACE ] Exited > 0 in " << roundsWithExited_ << " of " << stressRounds_
              << " AutoKill runs among short-lived processes (" << exitedTotal_
              << " processes counted as exited, " << failedTotal_ << " as failed, "
              << withoutPathTotal_ << " verdicts on processes already unreadable)" << std::endl;
  }

  static long CountVerdictsWithoutPath(const std::string& output) {
    static const std::regex kVerdict(R"(Process: \(\d+\) \.\.\.(KILLED|NOT KILLED|EXITED)\.\r\n)");
    return static_cast<long>(std::distance(
        std::sregex_iterator(output.begin(), output.end(), kVerdict), std::sregex_iterator()));
  }

  static int stressRounds_;
  static int roundsWithExited_;
  static long exitedTotal_;
  static long failedTotal_;
  static long withoutPathTotal_;
};

int RaceTest::stressRounds_ = 0;
int RaceTest::roundsWithExited_ = 0;
long RaceTest::exitedTotal_ = 0;
long RaceTest::failedTotal_ = 0;
long RaceTest::withoutPathTotal_ = 0;

TEST_F(RaceTest, AutoKillGoesOnAndAccountsForProcessesThatComeAndGoDuringTheRun) {
  const std::wstring blink = tree_.bin() + L"\\blink.exe";
  ASSERT_TRUE(CopyFileTo(Programs().worker, blink));
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Worker& a = StartWorker(Place::kBin, L"svc_a.exe");
    Worker& b = StartWorker(Place::kBin, L"svc_b.exe", {L"--role", L"gateway"});
    Worker& byCommandLine = StartWorker(Place::kOutsideNamingInstall, L"courier.exe");
    // Setup.exe is a built-in entry, matched as a token of the path.
    Worker& excluded = StartWorker(Place::kBin, L"Setup.exe");
    Worker& unrelated = StartWorker(Place::kOutside, L"svc_c.exe");

    Blinker blinker(blink);
    blinker.Start(4);
    blinker.WaitForStarted(20);
    const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-ak"}, kDebug);
    blinker.Stop();
    // Wine fails a start now and then on a busy machine; the run only needs a steady stream.
    ASSERT_GE(blinker.started(), 20u) << blinker.failed() << " starts failed";

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    AutoKillSummary summary;
    ASSERT_TRUE(ParseAutoKillSummary(run.output, true, &summary)) << run.output;
    EXPECT_EQ(summary.total, summary.killed + summary.failed + summary.skipped + summary.exited)
        << run.output;
    // vexa itself and Setup.exe at least.
    EXPECT_GE(summary.skipped, 2) << run.output;
    EXPECT_GE(summary.killed, 3) << run.output;
    EXPECT_TRUE(KilledByVexa(a));
    EXPECT_TRUE(KilledByVexa(b));
    EXPECT_TRUE(KilledByVexa(byCommandLine));
    EXPECT_TRUE(StillRunning(excluded));
    EXPECT_TRUE(StillRunning(unrelated));

    ++stressRounds_;
    if (summary.exited > 0) ++roundsWithExited_;
    exitedTotal_ += summary.exited;
    failedTotal_ += summary.failed;
    // A process that ended after the snapshot but whose ID still opens at its turn: its facts
    // are gone, so its verdict line has no path.
    const long withoutPath = CountVerdictsWithoutPath(run.output);
    withoutPathTotal_ += withoutPath;
    std::cout << "[ RACE ] " << blinker.started() << " short-lived workers started; Total "
              << summary.total << ", Killed " << summary.killed << ", Failed " << summary.failed
              << ", Skipped " << summary.skipped << ", Exited " << summary.exited << "; "
              << withoutPath << " verdicts without a path";
    if (blinker.failed() > 0) std::cout << "; " << blinker.failed() << " starts failed";
    std::cout << std::endl;
    StopWorkers();
  }
}

TEST_F(RaceTest, AProcessThatEndsBetweenTheSnapshotAndItsTurnCountsAsExited) {
  // Two watched workers with fillers between them. When vexa has killed the first of the two, the
  // test holds vexa at its next log line, ends the second itself and lets vexa go on only once the
  // second's process ID names no process any more (Wine keeps the ID of an ended process for about
  // half a second): vexa has met it in its snapshot and finds it gone at its turn. The fillers
  // keep vexa from reaching the second before the test holds it.
  Worker& a = StartWorker(Place::kBin, L"pair_a.exe");
  std::vector<Worker*> fillers;
  for (const wchar_t* name : {L"filler_1.exe", L"filler_2.exe", L"filler_3.exe", L"filler_4.exe"}) {
    fillers.push_back(&StartWorker(Place::kBin, name));
  }
  Worker& b = StartWorker(Place::kBin, L"pair_b.exe");
  ASSERT_TRUE(a.process.IsAlive() && b.process.IsAlive());
  LogGate gate(tree_.logFile());
  ASSERT_TRUE(gate);

  struct Outcome {
    std::string error;
    DWORD endedPid = 0;
    std::wstring endedPath;
    bool pidFreed = false;
  } outcome;
  UniqueHandle runEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(runEnded);
  std::thread watcher([&a, &b, &gate, &outcome, &runEnded]() {
    const HANDLE handles[3] = {a.process.handle(), b.process.handle(), runEnded.get()};
    const DWORD first = WaitForMultipleObjects(3, handles, FALSE, 60000);
    if (first != WAIT_OBJECT_0 && first != WAIT_OBJECT_0 + 1) {
      outcome.error = "vexa ended neither of the watched workers";
      return;
    }
    if (!gate.Hold()) {
      outcome.error = "cannot lock the log: " + Decimal(GetLastError());
      return;
    }
    Worker& other = first == WAIT_OBJECT_0 ? b : a;
    outcome.endedPid = other.process.pid();
    outcome.endedPath = other.path;
    other.process.Kill();
    // Without a handle left, the ID is released once the system is done with the process.
    other.process = Process();
    for (int i = 0; i < 2000; ++i) {
      UniqueHandle handle(OpenProcess(SYNCHRONIZE, FALSE, outcome.endedPid));
      if (!handle) {
        outcome.pidFreed = GetLastError() == ERROR_INVALID_PARAMETER;
        break;
      }
      // Not held while waiting: a handle keeps the ID from being released.
      handle.reset();
      Sleep(5);
    }
    gate.LetGo();
  });
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-ak"}, kDebug);
  SetEvent(runEnded.get());
  watcher.join();

  ASSERT_EQ(outcome.error, "") << run.output;
  ASSERT_TRUE(outcome.pidFreed) << "process " << outcome.endedPid << " stayed openable";
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  AutoKillSummary summary;
  ASSERT_TRUE(ParseAutoKillSummary(run.output, true, &summary)) << run.output;
  // The two watched workers, the four fillers and vexa itself, which is skipped.
  EXPECT_EQ(summary.total, 7) << run.output;
  EXPECT_EQ(summary.killed, 5) << run.output;
  EXPECT_EQ(summary.failed, 0) << run.output;
  EXPECT_EQ(summary.skipped, 1) << run.output;
  EXPECT_EQ(summary.exited, 1) << run.output;
  // Gone at its turn: the line shows what the snapshot read of it.
  EXPECT_TRUE(
      Contains(run.output, ProcessLine(outcome.endedPid, outcome.endedPath) + "...EXITED.\r\n"))
      << run.output;
  const Worker& killed = outcome.endedPath == a.path ? b : a;
  EXPECT_TRUE(KilledByVexa(killed));
  EXPECT_TRUE(
      Contains(run.output, ProcessLine(killed.process.pid(), killed.path) + "...KILLED.\r\n"))
      << run.output;
  for (const Worker* filler : fillers) EXPECT_TRUE(KilledByVexa(*filler));
}

}  // namespace
}  // namespace vexa::e2e
