// An installation reached by its short (8.3) names: a service registered and a worker started by
// the short spelling of a folder whose long name has blanks. The system keeps each name as it was
// opened, so the service's image path, the worker's image path and its command line all name the
// short folder; --stop on the long folder must stop both and exit 0 only then.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

class ShortNameTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    longDir_ = tree_.outside() + L"\\Long Folder Name";
    ASSERT_TRUE(CreateDirectoryW(longDir_.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW((longDir_ + L"\\bin").c_str(), nullptr)) << GetLastError();
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetShortPathNameW(longDir_.c_str(), buffer, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH) << GetLastError();
    shortDir_.assign(buffer, n);
    if (shortDir_ == longDir_) GTEST_SKIP() << "the volume makes no short names";
    name_ = UniqueServiceName(L"vexa_short");
  }

  InstalledServices services_;
  std::wstring longDir_;
  std::wstring shortDir_;
  std::wstring name_;
};

TEST_F(ShortNameTest, AServiceAndAWorkerStartedByTheShortNameAreStopped) {
  const std::wstring service = longDir_ + L"\\bin\\svc.exe";
  ASSERT_TRUE(CopyFileTo(Helpers().service, service));
  ASSERT_TRUE(services_.Create({name_, shortDir_ + L"\\bin\\svc.exe", {name_}, {}, L""}));
  ASSERT_TRUE(services_.Start(name_));
  const ServiceState before = QueryState(name_);
  ASSERT_NE(before.processId, 0u);
  Worker& worker = StartProgramAt(Programs().worker, shortDir_ + L"\\bin\\w.exe");

  const CapturedRun run = RunVexa({L"-d", longDir_, L"--stop"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_FALSE(Contains(run.output, "hosts services from outside")) << run.output;
  EXPECT_TRUE(services_.WaitForState(name_, SERVICE_STOPPED, 5000)) << run.output;
  EXPECT_TRUE(KilledByVexa(worker)) << run.output;
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, before.processId));
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the service's process still runs:\n"
        << run.output;
  }
}

}  // namespace
}  // namespace vexa::e2e
