// One run at a time per installation: --stop runs started together on one install dir take turns,
// so that every member is reported once in all, and a run that cannot have the lock does nothing
// and says which run holds it.
#include <windows.h>

#include <sddl.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "concurrency_support.h"
#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

constexpr int kMembers = 12;

// "Process: (<pid>) <path>...KILLED." and "Service <name> (<display>)...STOPPED.", the verdicts
// that say a run ended something.
const std::regex kKilledLine(R"(^Process: \((\d+)\) .*\.\.\.KILLED\.$)");
const std::regex kStoppedLine(R"(^Service (\S+) .*\.\.\.STOPPED\.$)");
const std::regex kWaitingLine(R"(^Waiting for another vexa run on .* \(PID (\d+)\)\.\.\.$)");

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class OneRunAtATimeTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    keepAlive_ = std::make_unique<KeepAlive>(tree_.outside());
    service_ = tree_.bin() + L"\\orvane_svc.exe";
    ASSERT_TRUE(CopyFileTo(Helpers().service, service_)) << Utf8(Helpers().service);
  }

  void TearDown() override {
    services_.RemoveAll();
    VexaTest::TearDown();
  }

  // Members by their executable and by their command line, and a service of the install dir.
  void Arrange(const std::wstring& round) {
    members_.clear();
    for (int i = 1; i <= kMembers; ++i)
      members_.push_back(&StartWorker(i % 4 == 0 ? Place::kOutsideNamingInstall : Place::kBin,
                                      L"orvane_" + round + L"_" + std::to_wstring(i) + L".exe"));
    service_name_ = UniqueServiceName(L"vexa_turns_" + round);
    ASSERT_TRUE(services_.Create({service_name_, service_, {}, {}, L"Orvane Turns"}));
    ASSERT_TRUE(services_.Start(service_name_));
  }

  std::unique_ptr<KeepAlive> keepAlive_;
  InstalledServices services_;
  std::wstring service_;
  std::wstring service_name_;
  std::vector<Worker*> members_;
};

// Measured before the lock: two runs both reported 41 of 42 members killed, and both exited 0
// while the service was still stopping.
TEST_F(OneRunAtATimeTest, StopsStartedTogetherReportEveryMemberOnceInAllAndAllExitZero) {
  for (int runs : {2, 4}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    Arrange(std::to_wstring(runs));
    const std::vector<std::wstring> commandLines(
        runs,
        CommandLine(tree_.vexa(), {L"-d", tree_.installDir(), L"--stop", L"--timeout", L"60"}));
    const std::vector<CapturedRun> done = RunTogether(commandLines, {}, nullptr, 240000);
    ASSERT_EQ(done.size(), static_cast<std::size_t>(runs));

    std::map<std::string, int> killed;  // pid -> how many runs reported it killed
    int stopped = 0;
    std::map<DWORD, bool> sibling;
    for (const CapturedRun& run : done) sibling[run.pid] = true;
    for (const CapturedRun& run : done) {
      SCOPED_TRACE("run " + Decimal(run.pid) + ":\n" + run.output);
      EXPECT_TRUE(run.finished);
      EXPECT_EQ(run.exitCode, 0u) << "the installation is down after every run";
      for (const std::string& line : Lines(run.output)) {
        std::smatch match;
        if (std::regex_match(line, match, kKilledLine)) ++killed[match[1].str()];
        if (std::regex_match(line, match, kStoppedLine) && match[1].str() == Utf8(service_name_))
          ++stopped;
        if (std::regex_match(line, match, kWaitingLine)) {
          const DWORD holder = static_cast<DWORD>(std::stoul(match[1].str()));
          EXPECT_TRUE(sibling.count(holder) == 1 && holder != run.pid)
              << "a waiting run names the run that holds the lock: " << line;
        }
      }
    }
    for (const Worker* member : members_) {
      EXPECT_TRUE(KilledByVexa(*member));
      EXPECT_EQ(killed[Decimal(member->process.pid())], 1)
          << Utf8(member->path) << " reported killed by this many runs";
    }
    EXPECT_EQ(stopped, 1) << "runs that reported the service stopped";
    EXPECT_EQ(ScState(services_.Query(service_name_).output), static_cast<DWORD>(SERVICE_STOPPED));
    services_.RemoveAll();
    StopWorkers();
  }
}

// Another run holds the lock past the deadline: nothing is stopped, the run says whose lock it
// is, also in the JSON error document; once the lock is let go the same stop goes through.
TEST_F(OneRunAtATimeTest, ALockHeldPastTheDeadlineStopsNothingAndNamesItsHolder) {
  Worker& member = StartWorker(Place::kBin, L"orvane_member.exe");
  const DWORD holder = GetCurrentProcessId();
  HeldLock lock(tree_.installDir(), holder);
  ASSERT_TRUE(lock) << GetLastError();
  const std::string dir = Utf8(tree_.installDir());
  const std::string said = "Another vexa run on " + dir + " (PID " + Decimal(holder) +
                           ") still holds its lock at the deadline: nothing was done.";

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"--stop", L"--timeout", L"2"});
  EXPECT_EQ(run.exitCode, 5u) << run.output;
  EXPECT_TRUE(Contains(run.output, "Waiting for another vexa run on " + dir + " (PID " +
                                       Decimal(holder) + ")...\r\n"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, said + "\r\n")) << run.output;
  EXPECT_TRUE(StillRunning(member));

  const CapturedRun json = RunCapturedApart(CommandLine(
      tree_.vexa(), {L"-d", tree_.installDir(), L"--stop", L"--json", L"--timeout", L"1"}));
  EXPECT_EQ(json.exitCode, 5u) << json.errors;
  KeepJsonDocument("install-dir-locked", json.output);
  const nlohmann::json document = nlohmann::json::parse(json.output, nullptr, false);
  ASSERT_TRUE(document.is_object() && document.contains("error") && document["error"].is_object())
      << json.output;
  EXPECT_EQ(document["mode"], "error");
  EXPECT_EQ(document["error"]["code"], "install-dir-locked");
  EXPECT_EQ(document["error"]["message"], said);
  EXPECT_EQ(document["exitStatus"], 5);
  EXPECT_TRUE(Contains(json.errors, said)) << json.errors;
  EXPECT_TRUE(StillRunning(member));

  lock.Release();
  const CapturedRun after = RunVexa({L"-d", tree_.installDir(), L"--stop"});
  EXPECT_EQ(after.exitCode, 0u) << after.output;
  EXPECT_TRUE(KilledByVexa(member));
}

// A run that ended while it held the lock (here a thread that took it and ended) keeps no later
// run out: the lock is taken, and the run says it was left.
TEST_F(OneRunAtATimeTest, ALockLeftByARunThatEndedIsTakenAndSaidToBeLeft) {
  Worker& member = StartWorker(Place::kBin, L"orvane_member.exe");
  // Owned by the thread that made it and never released: abandoned when that thread ends.
  struct Left {
    std::wstring installDir;
    std::unique_ptr<HeldLock> lock;
  } left{tree_.installDir(), nullptr};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* context) -> DWORD {
        Left* left = static_cast<Left*>(context);
        left->lock = std::make_unique<HeldLock>(left->installDir, 4711);
        return *left->lock ? 0 : 1;
      },
      &left, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  ASSERT_EQ(code, 0u);

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"--stop"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(Contains(run.output, "The last vexa run on " + Utf8(tree_.installDir()) +
                                       " (PID 4711) ended without letting its lock go; its work "
                                       "may be half done.\r\n"))
      << run.output;
  EXPECT_TRUE(KilledByVexa(member));
}

// A lock of that name that this run may not open (made for no one) is never gone around.
TEST_F(OneRunAtATimeTest, ALockThatCannotBeOpenedStopsNothing) {
  Worker& member = StartWorker(Place::kBin, L"orvane_member.exe");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  const UniqueHandle mutex(
      CreateMutexW(&attributes, FALSE, LockNameOf(CanonicalPath(tree_.installDir())).c_str()));
  LocalFree(descriptor);
  ASSERT_TRUE(mutex) << GetLastError();

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"--stop"});
  EXPECT_EQ(run.exitCode, 1u) << run.output;
  EXPECT_TRUE(Contains(run.output, "The lock of " + Utf8(tree_.installDir()) +
                                       " cannot be taken (error 5): nothing was done.\r\n"))
      << run.output;
  EXPECT_TRUE(StillRunning(member));
}

}  // namespace
}  // namespace vexa::e2e
