#include "platform/path_case.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/sim_run.h"

namespace vexa {
namespace {

// Pairs of spellings and whether NTFS takes them for one name; the simulated machine folds as its
// upcase table does.
TEST(PathCaseTest, TwoSpellingsAreOneNameWhereTheFileSystemFoldsThem) {
  struct Case {
    const char* what;
    std::wstring a;
    std::wstring b;
    bool same;
  };
  const Case cases[] = {
      {"ASCII letters", L"C:\\Orvane\\Core", L"c:\\ORVANE\\core", true},
      {"Latin-1 o with diaeresis", L"C:\\\u00d6rvane", L"C:\\\u00f6rvane", true},
      {"Latin Extended-A", L"C:\\\u0141\u00f3d\u017a", L"C:\\\u0142\u00d3D\u0179", true},
      {"Greek, final sigma as sigma", L"C:\\\u03a3\u03bf\u03c6\u03b9\u03b1\u03c2",
       L"C:\\\u03c3\u039f\u03a6\u0399\u0391\u03a3", true},
      {"Cyrillic", L"C:\\\u041e\u0440\u0432\u0430\u043d", L"C:\\\u043e\u0420\u0412\u0410\u041d",
       true},
      {"Cyrillic beyond the basic block", L"C:\\\u0451\u0457", L"C:\\\u0401\u0407", true},
      {"y with diaeresis and its capital elsewhere", L"\u00ff", L"\u0178", true},
      {"fullwidth letters", L"\uff41\uff42", L"\uff21\uff22", true},
      {"sharp s has no one-unit capital", L"Stra\u00dfe", L"STRASSE", false},
      {"different letters", L"C:\\\u00d6rvane", L"C:\\Orvane", false},
      {"different lengths", L"C:\\Orvane", L"C:\\Orvane\\", false},
  };
  sim::SimRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SamePathCase(c.a, c.b), c.same);
    EXPECT_EQ(PathCaseKey(c.a) == PathCaseKey(c.b), c.same);
    EXPECT_EQ(PathCaseKey(c.a).size(), c.a.size());
  }
}

TEST(PathCaseTest, AnAsciiPathKeepsItsLowerCaseKey) {
  sim::SimRun run;
  EXPECT_EQ(PathCaseKey(L"C:\\Orvane\\Core 2\\Bin.EXE"), L"c:\\orvane\\core 2\\bin.exe");
}

}  // namespace
}  // namespace vexa
