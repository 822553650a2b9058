// The program of an image path, found on the simulated machine's files as the service manager
// finds it.
#include "services/service_program.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/service_manager.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::Narrow;
// Checks the program found and also how many files were looked at, which shows where the search
// ended. A search that went on past the right answer would return the same program but fail on the
// count.
TEST(ResolveServiceProgramTable, TheProgramIsTheOneTheServiceManagerWouldStart) {
  struct Case {
    const char* what;
    std::wstring imagePath;
    std::vector<std::wstring> files;  // files on the machine
    std::wstring program;             // empty: not known
    // 0 when a lone candidate is returned unchecked, or when the first of several is not a full
    // path. For `C:\Program Files\Orvane\svc.exe -k run` it is 2: `C:\Program.exe` is missing, the
    // full name exists, and the longer candidates are never tried.
    int queries;                      // file queries made
    // Folders on the machine, for candidates that exist but cannot be started. This member and the
    // two after it have defaults, so rows that don't need them leave them out.
    std::vector<std::wstring> folders = {};
    // The error a file query fails with, by path. The key must be spelled as the finished
    // candidate, after any ".exe" has been added.
    std::map<std::wstring, uint32_t> attributeErrors = {};
    std::map<std::wstring, std::wstring> env = {};
  };
  const std::wstring kOutside = L"C:\\outside\\svc.exe";
  const std::wstring kTool = L"C:\\Orvane\\Core\\bin\\tool.exe";
  // The blank in the folder name makes this path yield several candidates when unquoted;
  // `kOutside` and `kTool` have none and yield one each.
  const std::wstring kSpaced = L"C:\\Program Files\\Orvane\\svc.exe";
  const std::wstring kSvchost = L"C:\\Windows\\System32\\svchost.exe";
  // Two counts traced: `C:\a b.exe\c d.EXE x` tries `C:\a.exe`, then `C:\a b.exe\c.exe`, since the
  // dot in the folder name is no extension, then finds `C:\a b.exe\c d.EXE`, so 3. `C:\outside\my
  // svc.exe` followed by a tab tries `C:\outside\my.exe` once for both blanks and then the full
  // name, so 2.
  const Case cases[] = {
      // Quoted or without a blank: the one name the manager can start, whether or not it exists.
      {"quoted, with arguments", L"\"" + kSpaced + L"\" -k run", {}, kSpaced, 0},
      {"quoted, never closed", L"\"" + kSpaced, {}, kSpaced, 0},
      {"quoted around a name without extension",
       L"\"C:\\Program Files\\Orvane\\svc\" -a",
       {},
       kSpaced,
       0},
      {"one name", kTool, {}, kTool, 0},
      {"one name without extension", L"C:\\Orvane\\Core\\bin\\tool", {}, kTool, 0},
      {"leading blanks", L"  " + kTool, {}, kTool, 0},
      {"nothing", L"", {}, L"", 0},
      {"blanks only", L"  \t", {}, L"", 0},
      // Unquoted with blanks: the shortest name that exists, not the last that ends in .exe.
      {"an outside program given a program of the install dir",
       kOutside + L" svc " + kTool,
       {kOutside, kTool},
       kOutside,
       1},
      {"the same when the outside program names no extension",
       L"C:\\outside\\svc svc " + kTool,
       {kOutside, kTool},
       kOutside,
       1},
      {"blanks in the folder", kSpaced + L" -k run", {kSpaced}, kSpaced, 2},
      {"a program planted where the first blank cuts the path",
       kSpaced + L" -k run",
       {L"C:\\Program.exe", kSpaced},
       L"C:\\Program.exe",
       1},
      // A run of blanks cuts once; a tab cuts like a blank.
      {"a run of blanks and a tab",
       L"C:\\outside\\my  svc.exe\t-a",
       {L"C:\\outside\\my  svc.exe"},
       L"C:\\outside\\my  svc.exe",
       2},
      {"a dot in a folder name, the last name in upper case",
       L"C:\\a b.exe\\c d.EXE x",
       {L"C:\\a b.exe\\c d.EXE"},
       L"C:\\a b.exe\\c d.EXE",
       3},
      {"a folder by a candidate's name is passed over",
       L"C:\\Tools\\a.b c\\svc.exe -x",
       {L"C:\\Tools\\a.b c\\svc.exe"},
       L"C:\\Tools\\a.b c\\svc.exe",
       2,
       {L"C:\\Tools\\a.b"}},
      // Not known: the caller counts it as no folder's.
      {"no candidate exists", kOutside + L" svc " + kTool, {}, L"", 3},
      {"the first candidate cannot be looked at",
       kOutside + L" svc " + kTool,
       {kTool},
       L"",
       1,
       {},
       {{kOutside, win::kErrorAccessDenied}}},
      {"a failure past the program found is never met",
       kOutside + L" svc " + kTool,
       {kOutside},
       kOutside,
       1,
       {},
       {{kOutside + L" svc", win::kErrorAccessDenied}}},
      {"a name the system would search for", L"svc.exe -k " + kTool, {kTool}, L"", 0},
      // Other spellings of the same paths.
      {"a variable the service manager expands",
       L"%SystemRoot%\\System32\\svchost.exe -k netsvcs",
       {kSvchost},
       kSvchost,
       1,
       {},
       {},
       {{L"SystemRoot", L"C:\\Windows"}}},
      {"a variable that is not set stays", L"%ORV_UNSET%\\svc.exe", {}, L"%ORV_UNSET%\\svc.exe", 0},
      {"a variable that is not set hides no program",
       L"%ORV_UNSET%\\svc.exe " + kTool,
       {kTool},
       L"",
       0},
      {"the NT prefix", L"\\??\\" + kTool + L" -a", {kTool}, kTool, 1},
      {"the long-path prefix", L"\\\\?\\" + kTool, {}, kTool, 0},
      {"the long-path prefix of a share",
       L"\\\\?\\UNC\\srv\\share\\svc.exe",
       {},
       L"\\\\srv\\share\\svc.exe",
       0},
      {"the Windows folder by its kernel name",
       L"\\SystemRoot\\System32\\svchost.exe -k netsvcs",
       {kSvchost},
       kSvchost,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each row, so that files, variables and the query count of one row cannot
    // reach the next.
    sim::SimRun run;
    sim::SimMachine& m = run.machine;
    // The content does not matter, because the search reads attributes only.
    for (const std::wstring& file : c.files) m.WriteFileBytes(file, "MZ");
    for (const std::wstring& folder : c.folders) m.MakeFolder(folder);
    m.attributeErrors = c.attributeErrors;
    for (const auto& [name, value] : c.env) m.SetEnv(name, value);
    EXPECT_EQ(Narrow(ResolveServiceProgram(c.imagePath)), Narrow(c.program));
    // EXPECT rather than ASSERT, so one failing row does not hide the results of those after it.
    EXPECT_EQ(m.calls.attributeQueries, c.queries);
  }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// A stopped service's registry key and its configuration give the same program and DLL: the
// registry's view is read through the code that reads the configuration, for each kind of image
// path; a key whose ImagePath cannot be read gives nothing and leaves the facts alone.
TEST(ReadRegisteredProgramTable, TheRegistryGivesTheProgramAndDllTheConfigurationGives) {
  struct Case {
    const char* what;
    std::wstring imagePath;
    std::vector<std::wstring> files;  // files on the machine
    std::wstring dll;                 // its ServiceDll; empty: none
    uint32_t registryError;           // reading ImagePath from the key fails with this
    std::wstring program;             // what both find; empty: not known
  };
  const std::wstring kSpaced = L"C:\\Program Files\\Orvane\\svc.exe";
  const std::wstring kSvchost = L"C:\\Windows\\System32\\svchost.exe";
  const std::wstring kDll = L"C:\\Orvane\\Core\\bin\\coresvc.dll";
  const Case cases[] = {
      {"quoted, with arguments", L"\"" + kSpaced + L"\" -k run", {}, L"", 0, kSpaced},
      {"unquoted, blanks in the folder", kSpaced + L" -k run", {kSpaced}, L"", 0, kSpaced},
      {"a shared host with its DLL", kSvchost + L" -k netsvcs", {kSvchost}, kDll, 0, kSvchost},
      {"a key whose ImagePath cannot be read",
       kSpaced,
       {kSpaced},
       kDll,
       win::kErrorAccessDenied,
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimRun run;
    sim::SimMachine& m = run.machine;
    for (const std::wstring& file : c.files) m.WriteFileBytes(file, "MZ");
    sim::SimService& service = m.scm.Add(L"OrvCore", c.imagePath);
    service.serviceDll = c.dll;
    service.registryImagePathError = c.registryError;
    ServiceFacts configured;
    configured.name = L"OrvCore";
    ServiceManager manager;
    uint32_t error = 0;
    ASSERT_TRUE(manager.Open(&error));
    ASSERT_TRUE(manager.ReadConfig(&configured));
    ServiceFacts registered;
    registered.name = L"OrvCore";
    EXPECT_EQ(ReadRegisteredProgram(&registered), c.registryError == 0);
    EXPECT_FALSE(registered.configRead);
    EXPECT_EQ(Narrow(registered.program), Narrow(c.program));
    if (c.registryError != 0) {
      EXPECT_TRUE(registered.serviceDll.empty());
      continue;
    }
    EXPECT_EQ(Narrow(configured.program), Narrow(c.program));
    EXPECT_EQ(Narrow(registered.serviceDll), Narrow(configured.serviceDll));
    EXPECT_EQ(Narrow(registered.serviceDll), Narrow(c.dll));
  }
}

}  // namespace
}  // namespace vexa
