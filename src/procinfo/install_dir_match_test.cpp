/*
 * Checks ContainsInstallDir with a table of texts, each tried both as a path and as a command
 * line, and then with folders of special form: empty, with a closing separator, and in device
 * form. The table's rows all search for the same folder. Their two expectations differ just where
 * a blank, tab, quote or one of ";,=" follows the folder.
 */
#include "procinfo/install_dir_match.h"

#include <gtest/gtest.h>

#include <string>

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
  // In the row with the neighbour first, the match at 6 is followed by '2' and rejected; the one
  // at 22 is followed by a separator and counts.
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
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the two expectations below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ContainsInstallDir(c.text, kDir, MatchIn::kPath), c.asPath);
    EXPECT_EQ(ContainsInstallDir(c.text, kDir, MatchIn::kCommandLine), c.asCommandLine);
  }
}

TEST(ContainsInstallDirTest, AnEmptyFolderMatchesNothingAndAClosingSeparatorIsItsBoundary) {
  EXPECT_FALSE(ContainsInstallDir(L"C:\\Orvane\\Core\\x.exe", L"", MatchIn::kPath));
  // Two empty strings pass the length comparison, so only the check for an empty folder gives
  // false here.
  EXPECT_FALSE(ContainsInstallDir(L"", L"", MatchIn::kCommandLine));
  EXPECT_TRUE(
      ContainsInstallDir(L"C:\\Orvane\\Core\\x.exe", L"C:\\Orvane\\Core\\", MatchIn::kPath));
  // The folder's closing separator is compared with the '2' of the neighbour, so the text already
  // differs before a boundary is looked at.
  EXPECT_FALSE(
      ContainsInstallDir(L"C:\\Orvane\\Core2\\x.exe", L"C:\\Orvane\\Core\\", MatchIn::kPath));
  // Device form, as the kernel reports image paths.
  EXPECT_TRUE(ContainsInstallDir(L"\\Device\\HarddiskVolume3\\Orvane\\Core\\bin\\w.exe",
                                 L"\\Device\\HarddiskVolume3\\Orvane\\Core", MatchIn::kPath));
  EXPECT_FALSE(ContainsInstallDir(L"\\Device\\HarddiskVolume3\\Orvane\\Core2\\bin\\w.exe",
                                  L"\\Device\\HarddiskVolume3\\Orvane\\Core", MatchIn::kPath));
}

}  // namespace
}  // namespace vexa
