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

namespace vexa {
namespace {

// --- the canonical spelling -------------------------------------------------------------------

TEST(CanonicalFolderTest, EveryWindowsSpellingOfAFolderGivesTheSameOne) {
  struct Case {
    const char* what;
    std::wstring given;
    std::wstring canonical;
  };
  const Case cases[] = {
      {"as it is", L"C:\\Orvane\\Core", L"C:\\Orvane\\Core"},
      {"a trailing separator", L"C:\\Orvane\\Core\\", L"C:\\Orvane\\Core"},
      {"trailing separators of both kinds", L"C:\\Orvane\\Core/\\", L"C:\\Orvane\\Core"},
      {"a trailing dot", L"C:\\Orvane\\Core.", L"C:\\Orvane\\Core"},
      {"a trailing blank", L"C:\\Orvane\\Core ", L"C:\\Orvane\\Core"},
      {"dots and blanks", L"C:\\Orvane\\Core. . ", L"C:\\Orvane\\Core"},
      {"a dot folder", L"C:\\Orvane\\.\\Core", L"C:\\Orvane\\Core"},
      {"a trailing dot folder", L"C:\\Orvane\\Core\\.", L"C:\\Orvane\\Core"},
      {"up and down again", L"C:\\Orvane\\Core\\bin\\..", L"C:\\Orvane\\Core"},
      {"a dotted middle component", L"C:\\Orvane.\\Core", L"C:\\Orvane\\Core"},
      {"forward separators", L"C:/Orvane/Core", L"C:\\Orvane\\Core"},
      {"relative to the current folder", L"Orvane\\Core", L"C:\\Work\\Orvane\\Core"},
      {"the current folder", L".", L"C:\\Work"},
      {"relative to the drive's root", L"\\Orvane\\Core", L"C:\\Orvane\\Core"},
      {"a short folder name", L"C:\\ORVANE~1\\Core", L"C:\\Orvane\\Core"},
      {"two short names", L"c:\\ORVANE~1\\CORE~1\\", L"C:\\Orvane\\Core"},
      {"a short name of a missing folder stays", L"C:\\MISSIN~1\\Core", L"C:\\MISSIN~1\\Core"},
      {"an extension is kept", L"C:\\Orvane\\Core.old", L"C:\\Orvane\\Core.old"},
      {"a share", L"\\\\server\\share\\Core\\", L"\\\\server\\share\\Core"},
      {"a long-path prefix", L"\\\\?\\C:\\Orvane\\Core", L"C:\\Orvane\\Core"},
      {"a device prefix, resolved", L"\\\\.\\c:/Orvane/Core/bin/..", L"c:\\Orvane\\Core"},
      {"an object-namespace prefix and a short name", L"\\??\\C:\\ORVANE~1\\Core\\",
       L"C:\\Orvane\\Core"},
      {"a share with a long-path prefix", L"\\\\?\\UNC\\server\\share\\Core",
       L"\\\\server\\share\\Core"},
      {"a drive with a long-path prefix", L"\\\\?\\C:\\", L"C:"},
      {"a drive alone is the drive", L"C:", L"C:"},
      {"a drive's root", L"C:\\", L"C:"},
      {"nothing", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    machine.longNames[L"C:\\ORVANE~1"] = L"C:\\Orvane";
    machine.longNames[L"C:\\Orvane\\CORE~1"] = L"C:\\Orvane\\Core";
    EXPECT_EQ(CanonicalFolder(c.given), c.canonical);
  }
}

TEST(CanonicalFolderTest, AFailedSystemCallLeavesTheRestOfTheWorkDone) {
  struct Case {
    const char* what;
    bool failFullPath;
    bool failLongPath;
    std::wstring given;
    std::wstring canonical;
  };
  const Case cases[] = {
      {"no full path: dots and separators still go", true, false, L"C:\\Orvane\\bin\\..\\Core. \\",
       L"C:\\Orvane\\Core"},
      {"no full path: a relative path stays relative", true, false, L"Orvane\\Core",
       L"Orvane\\Core"},
      {"no long path: the short name stays", false, true, L"C:\\ORVANE~1\\Core.",
       L"C:\\ORVANE~1\\Core"},
      {"neither", true, true, L"C:\\ORVANE~1\\.\\Core", L"C:\\ORVANE~1\\Core"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimMachine machine;
    sim::SimRun run(machine);
    machine.longNames[L"C:\\ORVANE~1"] = L"C:\\Orvane";
    machine.failFullPathName = c.failFullPath;
    machine.failLongPathName = c.failLongPath;
    EXPECT_EQ(CanonicalFolder(c.given), c.canonical);
  }
}

TEST(CanonicalFolderTest, ResolutionWritesTheCanonicalFormBesideTheGivenOne) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  EditSettings().installDirArg = L"C:\\Orvane\\Core.";
  EditSettings().productInstallDirProvided = true;
  EXPECT_EQ(ResolveInstallDir(), 0);
  EXPECT_EQ(Settings().installDir, L"C:\\Orvane\\Core.");
  EXPECT_EQ(Settings().matchDir, L"C:\\Orvane\\Core");

  // Found from the executable's place: the canonical form of its folder's parent.
  EditSettings() = RunSettings();
  machine.longNames[L"C:\\ORVANE~1"] = L"C:\\Orvane";
  machine.SetExePath(L"C:\\ORVANE~1\\Core\\bin\\vexa.exe");
  EXPECT_EQ(ResolveInstallDir(), 0);
  EXPECT_EQ(Settings().installDir, L"C:\\ORVANE~1\\Core");
  EXPECT_EQ(Settings().matchDir, L"C:\\Orvane\\Core");
}

// --- refused install dirs ---------------------------------------------------------------------

void SetSharedRoots(sim::SimMachine& machine) {
  machine.SetEnv(L"ProgramFiles", L"C:\\Program Files");
  machine.SetEnv(L"ProgramFiles(x86)", L"C:\\Program Files (x86)");
  machine.SetEnv(L"ProgramW6432", L"C:\\Program Files");
  machine.SetEnv(L"ProgramData", L"C:\\ProgramData");
  machine.SetEnv(L"ALLUSERSPROFILE", L"C:\\ProgramData");
  machine.SetEnv(L"PUBLIC", L"C:\\Users\\Public");
  machine.SetEnv(L"USERPROFILE", L"C:\\Users\\svc_admin");
}

TEST(InstallDirRefusalTest, TheKillModesRefuseWhatWouldHitTheSystem) {
  using R = InstallDirRefusal;
  struct Case {
    std::wstring given;
    R refusal;
  };
  const Case cases[] = {
      {L"C:\\Orvane\\Core", R::kNone},
      {L"C:\\Program Files\\Orvane\\Core", R::kNone},
      {L"C:\\Users\\svc_admin\\AppData\\Local\\Orvane", R::kNone},
      {L"\\\\server\\share\\Orvane", R::kNone},
      {L"C:\\WindowsApps\\Orvane", R::kNone},  // a name that only starts like it
      {L"", R::kEmpty},                        // names nothing: nothing would be found
      {L"C:\\", R::kDriveOrRoot},
      {L"C:", R::kDriveOrRoot},
      {L"\\", R::kDriveOrRoot},
      {L"C:\\Windows\\..", R::kDriveOrRoot},
      {L"C:\\Orvane\\..\\.", R::kDriveOrRoot},
      {L"exe", R::kNotFullPath},
      {L".", R::kNotFullPath},
      {L":", R::kNotFullPath},
      {L"-ak", R::kNotFullPath},
      {L"windows", R::kNotFullPath},
      {L"\\windows", R::kNotFullPath},
      {L"Orvane\\Core", R::kNotFullPath},
      {L"C:Orvane\\Core", R::kNotFullPath},
      {L"\\\\server", R::kNotFullPath},
      {L"\\\\server\\", R::kNotFullPath},
      {L"C:\\Windows", R::kSystemFolder},
      {L"c:\\windows\\", R::kSystemFolder},
      {L"C:\\Windows.", R::kSystemFolder},
      {L"C:\\WINDOW~1", R::kSystemFolder},
      {L"C:\\Windows\\System32", R::kSystemFolder},
      {L"C:\\Windows\\Temp\\Orvane", R::kSystemFolder},
      {L"C:\\Program Files", R::kSystemFolder},
      {L"C:\\Program Files (x86)\\", R::kSystemFolder},
      {L"C:\\ProgramData", R::kSystemFolder},
      {L"C:\\Users", R::kSystemFolder},
      {L"C:\\Users\\Public", R::kSystemFolder},
      {L"C:\\Users\\svc_admin", R::kSystemFolder},
      {L"C:\\Users\\someone else", R::kSystemFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    sim::SimMachine machine;
    sim::SimRun run(machine);
    SetSharedRoots(machine);
    machine.longNames[L"C:\\WINDOW~1"] = L"C:\\Windows";
    machine.MakeFolder(L"C:\\Windows");
    EXPECT_EQ(CheckInstallDirForKilling(c.given, CanonicalFolder(c.given)), c.refusal);
  }
}

TEST(InstallDirRefusalTest, EverySpellingOfARefusedFolderIsRefused) {
  using R = InstallDirRefusal;
  struct Case {
    std::wstring given;
    R refusal;
  };
  const Case cases[] = {
      // A normal product folder with a prefix is that folder.
      {L"\\\\?\\C:\\Orvane\\Core", R::kNone},
      {L"\\\\.\\C:\\Orvane\\Core\\bin\\..", R::kNone},
      {L"\\??\\c:\\Orvane\\Core\\", R::kNone},
      {L"\\\\?\\UNC\\server\\share\\Orvane", R::kNone},
      // The drive and the system's folders, however they are prefixed.
      {L"\\\\?\\C:\\", R::kDriveOrRoot},
      {L"\\\\?\\C:", R::kDriveOrRoot},
      {L"\\\\.\\C:\\", R::kDriveOrRoot},
      {L"\\??\\C:\\", R::kDriveOrRoot},
      {L"//?/c:/", R::kDriveOrRoot},
      {L"\\\\?\\C:\\Windows\\..", R::kDriveOrRoot},
      {L"\\\\?\\UNC\\", R::kDriveOrRoot},
      {L"\\\\?\\C:\\Windows", R::kSystemFolder},
      {L"\\\\?\\c:\\Windows\\", R::kSystemFolder},
      {L"\\\\?\\C:\\WINDOWS. ", R::kSystemFolder},
      {L"\\\\.\\C:/windows/System32", R::kSystemFolder},
      {L"\\??\\C:\\Windows\\Temp", R::kSystemFolder},
      {L"\\\\?\\C:\\Program Files", R::kSystemFolder},
      {L"\\\\?\\C:\\Users\\svc_admin\\", R::kSystemFolder},
      {L"\\\\?\\UNC\\?\\C:\\Windows", R::kSystemFolder},  // a prefix inside a prefix
      {L"\\\\?\\C:Orvane", R::kNotFullPath},
      {L"\\\\?\\UNC\\server", R::kNotFullPath},
      // No drive or share: a volume, a device, the object namespace.
      {L"\\\\?\\", R::kNoPlainFolder},
      {L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume3\\Windows", R::kNoPlainFolder},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\Orvane", R::kNoPlainFolder},
      {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\Orvane", R::kNoPlainFolder},
      {L"\\\\.\\PhysicalDrive0", R::kNoPlainFolder},
      {L"\\\\.\\pipe\\Orvane", R::kNoPlainFolder},
      // A prefixed path that names another folder than its plain spelling, or none.
      {L"\\\\?\\C:\\Orvane\\Core.", R::kNoPlainFolder},
      {L"\\\\?\\C:\\Orvane\\Core ", R::kNoPlainFolder},
      {L"\\\\?\\C:\\Orvane\\.\\Core", R::kNoPlainFolder},
      {L"\\\\?\\C:/Orvane/Core", R::kNoPlainFolder},
      {L"\\\\?\\C:\\Orvane\\\\Core", R::kNoPlainFolder},
      {L"\\\\.\\C:\\..\\Orvane\\Core", R::kNoPlainFolder},  // the device "Orvane"
      {L"\\\\?\\UNC\\server\\..\\Orvane", R::kNoPlainFolder},
      {L"\\\\?\\UNC\\?\\C:\\Orvane", R::kNoPlainFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    sim::SimMachine machine;
    sim::SimRun run(machine);
    SetSharedRoots(machine);
    machine.MakeFolder(L"C:\\Windows");
    EXPECT_EQ(CheckInstallDirForKilling(c.given, CanonicalFolder(c.given)), c.refusal);
  }
}

TEST(InstallDirRefusalTest, ASystemFolderIsFoundWhenItsNameCannotBeAsked) {
  // Inside the Windows folder that the environment names, and one that contains it.
  for (const wchar_t* dir : {L"D:\\WinNT\\System32", L"D:\\"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(dir)));
    sim::SimMachine machine;
    sim::SimRun run(machine);
    machine.failWindowsDirectory = true;
    machine.SetEnv(L"SystemRoot", L"D:\\WinNT");
    EXPECT_NE(CheckInstallDirForKilling(dir, CanonicalFolder(dir)), InstallDirRefusal::kNone);
  }
  sim::SimMachine machine;
  sim::SimRun run(machine);
  machine.windowsFolder = L"D:\\WinNT";
  EXPECT_EQ(CheckInstallDirForKilling(L"D:\\Orvane\\WinNT", L"D:\\Orvane\\WinNT"),
            InstallDirRefusal::kNone);
  EXPECT_EQ(CheckInstallDirForKilling(L"D:\\", L"D:"), InstallDirRefusal::kDriveOrRoot);
  EXPECT_EQ(CheckInstallDirForKilling(L"D:\\winnt", L"D:\\winnt"),
            InstallDirRefusal::kSystemFolder);
}

// --- refusals of whole runs ---------------------------------------------------------------------

// A product process in the default installation C:\Orvane\Core and one of the system's, each of
// which a run against the wrong install dir, or against none, would miss or hit.
void AddProductAndSystem(sim::SimMachine& machine) {
  machine.AddProcess(100, L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe");
  machine.AddProcess(103, L"C:\\Windows\\System32\\services.exe", L"services.exe");
}

const std::vector<std::vector<std::wstring>> kActingModes = {
    {L"-ak"},    {L"-f", L"worker"},        {L"-P", L"100"},
    {L"--stop"}, {L"--stop", L"--dry-run"}, {L"--restore"}};

TEST(InstallDirRefusalRun, AnEmptyInstallDirIsNeverReportedDown) {
  struct Case {
    const char* what;
    std::vector<std::wstring> source;  // the options that give the install dir
    const wchar_t* ovncore;            // the product variable, nullptr for unset
    bool moduleFileName;
    std::wstring message;
  };
  const Case cases[] = {
      {"-p, the variable unset",
       {L"-p", L"OVNCORE"},
       nullptr,
       true,
       L"Refusing to kill processes: the product variable OVNCORE is not set.\n"},
      {"-p, the variable empty",
       {L"-p", L"OVNCORE"},
       L"",
       true,
       L"Refusing to kill processes: the product variable OVNCORE is not set.\n"},
      {"-d \"\"",
       {L"-d", L""},
       L"C:\\Orvane\\Core",
       true,
       L"Refusing to kill processes: the install dir is empty.\n"},
      {"neither, the executable's path unknown",
       {},
       nullptr,
       false,
       L"Refusing to kill processes: the install dir is empty.\n"},
  };
  for (const Case& c : cases) {
    for (const auto& mode : kActingModes) {
      SCOPED_TRACE(std::string(c.what) + " " + ::testing::PrintToString(mode));
      sim::SimMachine machine;
      sim::SimRun run(machine);
      AddProductAndSystem(machine);
      if (c.ovncore != nullptr) machine.SetEnv(L"OVNCORE", c.ovncore);
      machine.failModuleFileName = !c.moduleFileName;
      machine.forbidTerminate = true;
      std::vector<std::wstring> args = c.source;
      args.insert(args.end(), mode.begin(), mode.end());
      EXPECT_EQ(run.RunVexa(args), -1);
      EXPECT_EQ(machine.ConsoleText(), c.message);
      EXPECT_EQ(machine.calls.enumerations, 0);
      EXPECT_TRUE(machine.IsAlive(100));
    }
    // The list keeps its output: nothing runs from an empty folder.
    SCOPED_TRACE(std::string(c.what) + " -l");
    sim::SimMachine machine;
    sim::SimRun run(machine);
    AddProductAndSystem(machine);
    if (c.ovncore != nullptr) machine.SetEnv(L"OVNCORE", c.ovncore);
    machine.failModuleFileName = !c.moduleFileName;
    std::vector<std::wstring> args = c.source;
    args.push_back(L"-l");
    EXPECT_EQ(run.RunVexa(args), 0);
    EXPECT_EQ(machine.ConsoleText(), L"\nA total of 0 processes are running from .\n\n");
  }
}

TEST(InstallDirRefusalRun, APrefixedSpellingIsRefusedAsItsPlainOneAndNamedAsGiven) {
  struct Case {
    std::wstring dir;
    std::wstring why;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\", L"is a drive or root folder."},
      {L"\\\\.\\C:\\", L"is a drive or root folder."},
      {L"\\\\?\\c:\\Windows\\", L"is a system folder."},
      {L"\\??\\C:\\Windows\\System32", L"is a system folder."},
      {L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows",
       L"is not a folder of a drive or share."},
      {L"\\\\?\\C:\\Orvane\\Core.", L"is not a folder of a drive or share."},
  };
  for (const Case& c : cases) {
    for (const auto& mode : kActingModes) {
      SCOPED_TRACE(::testing::PrintToString(c.dir) + " " + ::testing::PrintToString(mode));
      sim::SimMachine machine;
      sim::SimRun run(machine);
      AddProductAndSystem(machine);
      machine.forbidTerminate = true;
      std::vector<std::wstring> args = {L"-d", c.dir};
      args.insert(args.end(), mode.begin(), mode.end());
      EXPECT_EQ(run.RunVexa(args), -1);
      EXPECT_EQ(machine.ConsoleText(),
                L"Refusing to kill processes: the install dir " + c.dir + L" " + c.why + L"\n");
      EXPECT_EQ(machine.calls.enumerations, 0);
    }
  }
}

TEST(InstallDirRefusalRun, AProductFolderWithALongPathPrefixReachesItsProcesses) {
  for (const wchar_t* dir : {L"\\\\?\\C:\\Orvane\\Core", L"\\??\\C:\\Orvane\\Core\\"}) {
    for (const wchar_t* mode : {L"-ak", L"--stop"}) {
      SCOPED_TRACE(::testing::PrintToString(std::wstring(dir) + L" " + mode));
      sim::SimMachine machine;
      sim::SimRun run(machine);
      run.WriteEmptyExcludeFile();
      AddProductAndSystem(machine);
      machine.AddProcess(101, L"C:\\Orvane\\Core2\\bin\\worker.exe", L"worker.exe");
      EXPECT_EQ(run.RunVexa({L"-d", dir, mode}), 0) << machine.ConsoleText();
      EXPECT_EQ(machine.calls.terminated, (std::vector<uint32_t>{100}));
    }
  }
}

}  // namespace
}  // namespace vexa
