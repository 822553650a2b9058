#include "procinfo/install_dir_match.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/sim_run.h"

namespace vexa {
namespace {

const std::wstring kDir = L"C:\\Orvane\\Core";

TEST(ContainsInstallDirTest, MatchesTheFolderAtAPathBoundaryOnly) {
  struct Case {
    const char* what;
    std::wstring text;
    bool asPath;
    bool asCommandLine;
  };
  const Case cases[] = {
      {"a file inside", L"C:\\Orvane\\Core\\bin\\worker.exe", true, true},
      {"the folder itself", L"C:\\Orvane\\Core", true, true},
      {"a forward separator", L"C:\\Orvane\\Core/bin/worker.exe", true, true},
      {"letter case ignored", L"c:\\ORVANE\\core\\bin\\worker.exe", true, true},
      {"a neighbour whose name goes on", L"C:\\Orvane\\Core2\\worker.exe", false, false},
      {"a neighbour with an extension", L"C:\\Orvane\\Core.old\\worker.exe", false, false},
      {"a neighbour with a blank", L"C:\\Orvane\\Core Tools\\x.exe", false, true},
      {"quoted on a command line", L"\"C:\\Orvane\\Core\" --serve", false, true},
      {"single-quoted", L"x.exe 'C:\\Orvane\\Core'", false, true},
      {"a Java property", L"java -Dhome=C:\\Orvane\\Core -jar app.jar", false, true},
      {"a list of folders", L"x.exe --path=C:\\Orvane\\Core;D:\\Other", false, true},
      {"a comma list", L"x.exe C:\\Orvane\\Core,D:\\Other", false, true},
      {"a key before the value", L"x.exe --dir C:\\Orvane\\Core=1", false, true},
      {"a tab after it", L"x.exe C:\\Orvane\\Core\t-v", false, true},
      {"the neighbour first, the folder later", L"x.exe C:\\Orvane\\Core2 C:\\Orvane\\Core\\bin",
       true, true},
      {"only the neighbour on the command line", L"x.exe --home C:\\Orvane\\Core2", false, false},
      {"a longer prefix", L"C:\\Orvane\\Cor", false, false},
      {"an empty text", L"", false, false},
  };
  sim::SimRun run;  // letter case is folded by the machine's upcase table
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ContainsInstallDir(c.text, kDir, MatchIn::kPath), c.asPath);
    EXPECT_EQ(ContainsInstallDir(c.text, kDir, MatchIn::kCommandLine), c.asCommandLine);
  }
}

TEST(ContainsInstallDirTest, AnEmptyFolderMatchesNothingAndAClosingSeparatorIsItsBoundary) {
  sim::SimRun run;
  EXPECT_FALSE(ContainsInstallDir(L"C:\\Orvane\\Core\\x.exe", L"", MatchIn::kPath));
  EXPECT_FALSE(ContainsInstallDir(L"", L"", MatchIn::kCommandLine));
  EXPECT_TRUE(
      ContainsInstallDir(L"C:\\Orvane\\Core\\x.exe", L"C:\\Orvane\\Core\\", MatchIn::kPath));
  EXPECT_FALSE(
      ContainsInstallDir(L"C:\\Orvane\\Core2\\x.exe", L"C:\\Orvane\\Core\\", MatchIn::kPath));
  // Device form, as the kernel reports image paths.
  EXPECT_TRUE(ContainsInstallDir(L"\\Device\\HarddiskVolume3\\Orvane\\Core\\bin\\w.exe",
                                 L"\\Device\\HarddiskVolume3\\Orvane\\Core", MatchIn::kPath));
  EXPECT_FALSE(ContainsInstallDir(L"\\Device\\HarddiskVolume3\\Orvane\\Core2\\bin\\w.exe",
                                  L"\\Device\\HarddiskVolume3\\Orvane\\Core", MatchIn::kPath));
}

// NTFS folds every letter through its upcase table: a folder named with a capital outside 'A' to
// 'Z' is the folder named with its small letter, and a letter without a one-unit capital is only
// itself.
TEST(ContainsInstallDirTest, EveryLetterIsFoldedAsTheFileSystemFoldsIt) {
  struct Case {
    const char* what;
    std::wstring dir;
    std::wstring text;
    bool matches;
  };
  const Case cases[] = {
      {"Latin-1", L"C:\\\u00d6rvane\\Core", L"c:\\\u00f6rvane\\core\\w.exe", true},
      {"Latin Extended-A", L"C:\\\u0141\u00f3d\u017a", L"C:\\\u0142\u00d3D\u0179\\w.exe", true},
      {"Greek", L"C:\\\u03a3\u03bf\u03c6\u03af\u03b1", L"C:\\\u03c3\u039f\u03a6\u038a\u0391\\w.exe",
       true},
      {"Cyrillic", L"D:\\\u041e\u0440\u0432\u0430\u043d",
       L"d:\\\u043e\u0420\u0412\u0410\u041d\\w.exe", true},
      {"fullwidth", L"C:\\\uff2f\uff52", L"C:\\\uff4f\uff32\\w.exe", true},
      {"another letter", L"C:\\\u00d6rvane", L"C:\\Orvane\\w.exe", false},
      {"a neighbour in another case", L"C:\\\u00d6rvane", L"C:\\\u00f6rvane2\\w.exe", false},
      {"sharp s is not SS", L"C:\\Stra\u00dfe", L"C:\\STRASSE\\w.exe", false},
  };
  sim::SimRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ContainsInstallDir(c.text, c.dir, MatchIn::kPath), c.matches);
    EXPECT_EQ(ContainsInstallDir(L"x.exe --home=" + c.text, c.dir, MatchIn::kCommandLine),
              c.matches);
  }
}

// Names keep the spelling they were opened with: a process started, a service registered or a
// file held by a short name lies in the install dir all the same, and a neighbour's short name
// does not.
TEST(ContainsInstallDirTest, APathInShortNamesIsReadInItsLongForm) {
  struct Case {
    const char* what;
    std::wstring path;
    bool matches;
  };
  const Case cases[] = {
      {"a short first folder", L"C:\\PROGRA~1\\Orvane\\Core\\bin\\svc.exe", true},
      {"a short folder inside", L"C:\\Program Files\\ORVANE~1\\Core\\bin\\w.exe", true},
      {"short, another letter case", L"c:\\progra~1\\ORVANE\\cORE\\bin\\w.exe", true},
      {"short, behind the literal prefix", L"\\\\?\\C:\\PROGRA~1\\Orvane\\Core\\w.exe", true},
      {"the neighbour by its short name", L"C:\\PROGRA~2\\Orvane\\Core\\w.exe", false},
      {"a neighbour inside by a short name", L"C:\\PROGRA~1\\Orvane\\CORE~1\\w.exe", false},
  };
  sim::SimRun run;
  sim::SimMachine& m = run.machine;
  m.MakeFolder(L"C:\\Program Files\\Orvane\\Core\\bin");
  m.MakeFolder(L"C:\\Program Files\\Orvane\\Core Tools");
  m.MakeFolder(L"C:\\Program Files (x86)\\Orvane\\Core");
  m.longNames[L"C:\\PROGRA~1"] = L"C:\\Program Files";
  m.longNames[L"C:\\PROGRA~2"] = L"C:\\Program Files (x86)";
  m.longNames[L"C:\\Program Files\\ORVANE~1"] = L"C:\\Program Files\\Orvane";
  m.longNames[L"C:\\Program Files\\Orvane\\CORE~1"] = L"C:\\Program Files\\Orvane\\Core Tools";
  const std::wstring dir = L"C:\\Program Files\\Orvane\\Core";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ContainsInstallDir(c.path, dir, MatchIn::kPath), c.matches);
  }
}

}  // namespace
}  // namespace vexa
