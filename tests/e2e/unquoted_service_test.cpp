// A service whose unquoted image path starts an outside program and names a program of the install
// dir as an argument: the service manager runs the outside program, so the service is not the
// installation's: --stop neither stops it nor terminates its process, and --restore does not act
// on a journal entry that names it.
#include <windows.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

class UnquotedServiceTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    keepAlive_ = std::make_unique<KeepAlive>(tree_.outside());
    outsider_ = tree_.outside() + L"\\svcouter.exe";
    tool_ = tree_.bin() + L"\\tool.exe";
    ASSERT_TRUE(CopyFileTo(Helpers().service, outsider_));
    ASSERT_TRUE(CopyFileTo(Helpers().service, tool_));
    // Unquoted and without blanks of its own, the argument reads as one more candidate program.
    ASSERT_EQ(tool_.find(L' '), std::wstring::npos) << Utf8(tool_);
    name_ = UniqueServiceName(L"vexa_unq");
  }
  void TearDown() override {
    if (!journal_.empty()) DeleteFileW(journal_.c_str());
    VexaTest::TearDown();
  }

  // The image path that starts the outside program with the install dir's program and the
  // service's name as its arguments.
  std::wstring OutsideImagePath() const { return outsider_ + L" " + tool_ + L" " + name_; }

  std::unique_ptr<KeepAlive> keepAlive_;
  InstalledServices services_;
  std::wstring outsider_;
  std::wstring tool_;
  std::wstring name_;
  std::wstring journal_;  // left by a test's stop; deleted with the test
};

TEST_F(UnquotedServiceTest, AnOutsideProgramGivenAProgramOfTheInstallDirIsLeftRunning) {
  const std::wstring& name = name_;
  ServiceSpec outside{name, outsider_, {tool_, name}, {}, std::wstring()};
  outside.unquoted = true;
  ASSERT_TRUE(services_.Create(outside));
  ASSERT_TRUE(services_.Start(name));
  const ServiceState before = QueryState(name);
  ASSERT_NE(before.processId, 0u);

  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"--stop"});
  ASSERT_TRUE(run.finished);
  // Its process names the install dir on its command line, so it is listed, and kept as the host
  // of a service from outside, which leaves the installation down.
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(Contains(run.output, "(" + Decimal(before.processId) + ") "))
      << "its process is not listed:\n"
      << run.output;
  EXPECT_TRUE(Contains(run.output, "...SKIPPED (hosts services from outside the install dir)."))
      << run.output;
  EXPECT_FALSE(Contains(run.output, "Service " + Utf8(name))) << run.output;
  const ServiceState after = QueryState(name);
  EXPECT_EQ(after.state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(after.processId, before.processId);
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, before.processId));
  ASSERT_TRUE(process);
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The journal entry comes from a hold of the service while it ran the install dir's program; its
// image path has since been pointed at the outside program, as a planted one would be.
TEST_F(UnquotedServiceTest, ARestoreLeavesItStoppedAndDisabled) {
  ASSERT_TRUE(services_.Create({name_, tool_, {name_}, {}, std::wstring()}));
  ASSERT_TRUE(services_.Start(name_));
  const CapturedRun stop = RunVexa({L"-d", tree_.installDir(), L"--stop", L"--hold", L"--json"});
  ASSERT_EQ(stop.exitCode, 0u) << stop.output;
  const nlohmann::json doc = nlohmann::json::parse(stop.output, nullptr, false);
  ASSERT_TRUE(!doc.is_discarded() && doc["journal"]["path"].is_string()) << stop.output;
  journal_ = Widen(doc["journal"]["path"].get<std::string>());
  ASSERT_TRUE(services_.WaitForState(name_, SERVICE_STOPPED, 5000));
  ASSERT_TRUE(ReconfigureService(name_, SERVICE_DISABLED, OutsideImagePath()));

  const CapturedRun restore = RunVexa({L"-d", tree_.installDir(), L"--restore"});
  EXPECT_EQ(restore.exitCode, 2u) << restore.output;
  // Wine's manager gives a service made without a display name an empty one, which the report
  // leaves out.
  EXPECT_TRUE(Contains(restore.output, "Service " + Utf8(name_) +
                                           "...SKIPPED (its binary is not in the install dir)."))
      << restore.output;
  EXPECT_EQ(QueryState(name_).state, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(StartTypeOf(name_), static_cast<DWORD>(SERVICE_DISABLED));
  // The entry skipped stays for a run that may act on it.
  EXPECT_TRUE(FileExists(journal_));
}

}  // namespace
}  // namespace vexa::e2e
