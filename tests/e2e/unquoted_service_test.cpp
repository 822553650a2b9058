// A service whose unquoted image path starts an outside program and names a program of the install
// dir as an argument: the service manager runs the outside program, so the service is not the
// installation's, and --stop neither stops it nor terminates its process.
#include <windows.h>

#include <memory>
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
  }

  std::unique_ptr<KeepAlive> keepAlive_;
  InstalledServices services_;
};

TEST_F(UnquotedServiceTest, AnOutsideProgramGivenAProgramOfTheInstallDirIsLeftRunning) {
  const std::wstring outsider = tree_.outside() + L"\\svcouter.exe";
  const std::wstring tool = tree_.bin() + L"\\tool.exe";
  ASSERT_TRUE(CopyFileTo(Helpers().service, outsider));
  ASSERT_TRUE(CopyFileTo(Helpers().service, tool));
  // Unquoted and without blanks of its own, the argument reads as one more candidate program.
  ASSERT_EQ(tool.find(L' '), std::wstring::npos) << Utf8(tool);
  const std::wstring name = UniqueServiceName(L"vexa_unq");
  ServiceSpec spec{name, outsider, {tool, name}, {}, std::wstring()};
  spec.unquoted = true;
  ASSERT_TRUE(services_.Create(spec));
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

}  // namespace
}  // namespace vexa::e2e
