// --stop against restarters that no parent shows, under the real system: Run and RunOnce values
// written with the system's reg.exe (HKLM, the user's own and the 32-bit key) are found by what
// they run, each named on its own line, and warn without changing the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {

namespace {

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kWowRun = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kUserRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

std::wstring RegProgram() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return L"reg.exe";
  return std::wstring(folder) + L"\\reg.exe";
}

CapturedRun RunReg(const std::vector<std::wstring>& arguments) {
  return RunCaptured(CommandLine(RegProgram(), arguments), {}, 60000);
}

class RestarterTest : public VexaTest {
 protected:
  void TearDown() override {
    for (const auto& [key, name] : written_) RunReg({L"delete", key, L"/v", name, L"/f"});
    VexaTest::TearDown();
  }

  // Writes a string value with reg.exe; it is deleted when the test ends.
  void AddValue(const std::wstring& key, const std::wstring& name, const std::wstring& data) {
    const CapturedRun reg =
        RunReg({L"add", key, L"/v", name, L"/t", L"REG_SZ", L"/d", data, L"/f"});
    ASSERT_TRUE(reg.finished);
    ASSERT_EQ(reg.exitCode, 0u) << reg.output;
    written_.push_back({key, name});
  }

  std::vector<std::pair<std::wstring, std::wstring>> written_;
};

TEST_F(RestarterTest, RunValuesOfTheInstallDirAreNamedAndLeaveTheStopDown) {
  const std::wstring stem = UniqueServiceName(L"Ovn");
  const std::wstring tray = tree_.bin() + L"\\tray.exe";
  ASSERT_NO_FATAL_FAILURE(AddValue(L"HKLM\\" + kRun, stem + L"Tray", L"\"" + tray + L"\" /min"));
  ASSERT_NO_FATAL_FAILURE(
      AddValue(L"HKLM\\" + kWowRun, stem + L"Tray32", tree_.bin() + L"\\tray32.exe"));
  ASSERT_NO_FATAL_FAILURE(AddValue(L"HKCU\\" + kUserRunOnce, stem + L"Finish",
                                   tree_.outside() + L"\\finish.exe --home " + tree_.installDir()));
  // One outside that does not name the install dir is no restarter of it.
  ASSERT_NO_FATAL_FAILURE(
      AddValue(L"HKLM\\" + kRun, stem + L"Other", tree_.outside() + L"\\other.exe"));
  StartWorker(Place::kBin, L"orvane_core.exe");

  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "stop");
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"--stop"};
    if (dry) arguments.push_back(L"--dry-run");
    const CapturedRun run = RunVexa(arguments);
    ASSERT_TRUE(run.finished);
    // A Run value waits for a logon: a warning, and the stop is down.
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const std::string tail = " at the next logon...LEFT AS IT IS (it waits for a logon).";
    EXPECT_NE(run.output.find("Restarter: Run value HKLM\\" + Utf8(kRun) + "\\" + Utf8(stem) +
                              "Tray starts " + Utf8(tray) + tail),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Restarter: Run value HKLM\\" + Utf8(kWowRun) + "\\" + Utf8(stem) +
                              "Tray32 starts " + Utf8(tree_.bin()) + "\\tray32.exe" + tail),
              std::string::npos)
        << run.output;
    // The user's own key is read through the loaded profile it belongs to.
    const std::size_t user = run.output.find("Restarter: Run value HKU\\");
    ASSERT_NE(user, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\\" + Utf8(kUserRunOnce) + "\\" + Utf8(stem) + "Finish starts " +
                                  Utf8(tree_.outside()) + "\\finish.exe" + tail,
                              user),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(Utf8(stem) + "Other"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Restarters left: 3"), std::string::npos) << run.output;
  }
  // The values are reported, never changed.
  const CapturedRun query = RunReg({L"query", L"HKLM\\" + kRun, L"/v", stem + L"Tray"});
  EXPECT_EQ(query.exitCode, 0u) << query.output;
}

}  // namespace

}  // namespace vexa::e2e
