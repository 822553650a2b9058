// VEXA_USE_WMI=1 against the machine's WMI service.
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

using WmiTest = VexaTest;

TEST_F(WmiTest, ListingThroughWmiGoesThroughCom) {
  Worker& inBin = StartWorker(Place::kBin, L"worker.exe");
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-l"}, {{L"VEXA_USE_WMI", L"1"}});
  if (RunningUnderWine()) {
    // Wine's service connects but rejects the LIKE query on Win32_Process (WBEM_E_FAILED): the
    // whole COM path up to a failed snapshot.
    EXPECT_NE(run.output.find("Query for processes failed. Error code = 0x80041001\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu) << run.output;
    EXPECT_EQ(run.output.find("A total of "), std::string::npos) << run.output;
  } else {
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find(ProcessLine(inBin.process.pid(), inBin.path) + "\r\n"),
              std::string::npos)
        << run.output;
  }
  EXPECT_TRUE(StillRunning(inBin));
}

}  // namespace
}  // namespace vexa::e2e
