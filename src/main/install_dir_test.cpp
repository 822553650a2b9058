#include "main/install_dir.h"

#include <gtest/gtest.h>

#include <string>

#include "log/log_stream.h"
#include "main/run.h"
#include "sim/run_settings_for_tests.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

class InstallDirTest : public ::testing::Test {
 protected:
  // What the log file gained after the separator line that OpenLog wrote.
  std::string FileAfterSeparator() const {
    const std::string bytes = machine.ReadFileBytes(sim::kLogPath);
    const std::string separator = sim::LogLine(machine, std::string(66, '-'));
    return bytes.substr(std::min(bytes.size(), separator.size()));
  }

  sim::SimMachine machine;
  sim::SimRun run{machine};
};

TEST_F(InstallDirTest, DashDIsTakenCharacterForCharacter) {
  for (const wchar_t* dir :
       {L"C:\\Orvane\\Core\\", L"relative\\dir", L"Z:\\does\\not\\exist", L""}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(dir)));
    EditSettings() = RunSettings();
    EditSettings().installDirArg = dir;
    EditSettings().productInstallDirProvided = true;
    EditSettings().productString = L"OVNCORE";  // never set together with -d; -d would win anyway
    machine.SetEnv(L"OVNCORE", L"C:\\elsewhere");
    EXPECT_EQ(ResolveInstallDir(), 0);
    EXPECT_EQ(Settings().installDir, dir);
  }
  EXPECT_EQ(machine.ConsoleText(), L"");  // debug-only: nothing with the log off
}

TEST_F(InstallDirTest, DashDIsReportedWithTheLogOn) {
  run.LogOn();
  EditSettings().installDirArg = L"C:\\Orvane\\Core\\";
  EditSettings().productInstallDirProvided = true;
  ResolveInstallDir();
  EXPECT_EQ(machine.ConsoleText(),
            L"productInstallDirProvided = true, orvaneHome=C:\\Orvane\\Core\\\n");
  EXPECT_EQ(
      FileAfterSeparator(),
      sim::LogLine(machine, "productInstallDirProvided = true, orvaneHome=C:\\Orvane\\Core\\"));
}

TEST_F(InstallDirTest, ProductVariableGivesTheFolderSilently) {
  run.LogOn();
  machine.SetEnv(L"OVNCORE", L"C:\\Orvane\\Core");
  EditSettings().productString = L"OVNCORE";
  EXPECT_EQ(ResolveInstallDir(), 0);
  EXPECT_EQ(Settings().installDir, L"C:\\Orvane\\Core");
  EXPECT_EQ(machine.ConsoleText(), L"");
  EXPECT_EQ(FileAfterSeparator(), "");
}

TEST_F(InstallDirTest, ProductFolderIsReadWholeWhateverItsLength) {
  // 259, 260 and 261 characters straddle the size of a fixed MAX_PATH buffer.
  for (std::size_t length : {259u, 260u, 261u, 1000u}) {
    SCOPED_TRACE(length);
    const std::wstring folder = L"C:\\" + std::wstring(length - 3, L'v');
    machine.SetEnv(L"OVNVAULT", folder);
    EditSettings() = RunSettings();
    EditSettings().productString = L"OVNVAULT";
    EXPECT_EQ(ResolveInstallDir(), 0);
    EXPECT_EQ(Settings().installDir, folder);
  }
}

TEST_F(InstallDirTest, MissingOrEmptyProductVariableLeavesTheDirEmpty) {
  struct Case {
    const char* label;
    bool logOn;
    bool set;
    std::wstring console;
  } cases[] = {
      {"unset, log off", false, false, L""},
      {"empty, log off", false, true, L""},
      {"unset, log on", true, false, L"Error: Orvane installation not found.\n"},
      {"empty, log on", true, true, L"Error: Orvane installation not found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.StartCase(c.logOn);
    if (c.set) machine.SetEnv(L"OVNLAB", L"");
    EditSettings().productString = L"OVNLAB";
    EXPECT_EQ(ResolveInstallDir(), -1);
    EXPECT_EQ(Settings().installDir, L"");
    EXPECT_EQ(machine.ConsoleText(), c.console);
    if (c.logOn) {
      EXPECT_EQ(FileAfterSeparator(),
                sim::LogLine(machine, "Error: Orvane installation not found."));
    }
  }
}

TEST_F(InstallDirTest, WithoutDOrPTheParentOfTheExeFolderIsUsed) {
  struct Case {
    std::wstring exePath;
    std::wstring installDir;
  } cases[] = {
      {L"C:\\Orvane\\Core\\bin\\vexa.exe", L"C:\\Orvane\\Core"},
      {L"C:\\Tools\\vexa.exe", L"C:"},
      {L"C:\\vexa.exe", L"C:"},  // the folder C: holds no separator
      {L"C:/Orvane/Gate/bin/vexa.exe", L"C:/Orvane/Gate"},
      {L"D:\\Orvane/Lab\\bin/vexa.exe", L"D:\\Orvane/Lab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.exePath));
    EditSettings() = RunSettings();
    machine.exePath = c.exePath;
    EXPECT_EQ(ResolveInstallDir(), 0);
    EXPECT_EQ(Settings().installDir, c.installDir);
  }
}

TEST_F(InstallDirTest, FallbackIsReportedWithAnEmptyLineAfterIt) {
  run.LogOn();
  ResolveInstallDir();
  EXPECT_EQ(machine.ConsoleText(),
            L"NOTE: -p <product_string> was not passed. Using C:\\Orvane\\Core.\n\n");
  EXPECT_EQ(
      FileAfterSeparator(),
      sim::LogLine(machine, "NOTE: -p <product_string> was not passed. Using C:\\Orvane\\Core.") +
          "\r\n");
}

TEST_F(InstallDirTest, FallbackWithALongExePathUsesTheWholePath) {
  std::wstring root = L"C:";
  for (int i = 0; i < 40; ++i) root += L"\\level" + std::to_wstring(i);
  ASSERT_GT(root.size(), 261u);
  machine.exePath = root + L"\\bin\\vexa.exe";
  EXPECT_EQ(ResolveInstallDir(), 0);
  EXPECT_EQ(Settings().installDir, root);
}

TEST_F(InstallDirTest, FallbackWithoutTheModulePathIsEmpty) {
  machine.failModuleFileName = true;
  EXPECT_EQ(ResolveInstallDir(), 0);
  EXPECT_EQ(Settings().installDir, L"");
}

TEST(IsDriveOrRoot, DrivesAndRootsButNotFolders) {
  struct Case {
    std::wstring folder;
    bool driveOrRoot;
  } cases[] = {
      {L"C:", true},        {L"C:\\", true},  {L"c:/", true},         {L"C:\\\\", true},
      {L"z:", true},        {L"Q:/\\", true}, {L"\\", true},          {L"/", true},
      {L"\\\\", true},      {L"", false},     {L"C:\\Orvane", false}, {L"C:\\Orvane\\", false},
      {L"C", false},        {L"1:", false},   {L"CC:", false},        {L"C:x", false},
      {L"\\Orvane", false}, {L":", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDriveOrRoot(c.folder), c.driveOrRoot) << ::testing::PrintToString(c.folder);
  }
}

}  // namespace
}  // namespace vexa
