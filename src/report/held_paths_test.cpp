/*
 * Runs one table of held lists through HeldText and OnlyFoldersHeld, so that each row fixes both
 * the text and the folders-only answer for the same input.
 */
#include "report/held_paths.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

const HeldPath kDll = {L"C:\\Orvane\\Core\\bin\\hook.dll", HeldKind::kModule};
const HeldPath kDb = {L"C:\\Orvane\\Core\\data\\db.lck", HeldKind::kFile};
const HeldPath kData = {L"C:\\Orvane\\Core\\data", HeldKind::kFolder};
const HeldPath kBin = {L"C:\\Orvane\\Core\\bin", HeldKind::kFolder};

TEST(HeldPaths, TheLineNamesTheFirstFewWithTheirKindAndCountsTheRest) {
  // The rows hold one, two, three, five and no paths, which puts cases on both sides of the limit
  // of three.
  const struct {
    const char* what;
    std::vector<HeldPath> held;
    std::wstring text;
    bool onlyFolders;
  } cases[] = {
      {"a module alone, as before", {kDll}, L"C:\\Orvane\\Core\\bin\\hook.dll", false},
      {"a file and a folder",
       {kDb, kData},
       L"C:\\Orvane\\Core\\data\\db.lck (open file), C:\\Orvane\\Core\\data (folder)",
       false},
      {"three are named",
       {kDll, kDb, kData},
       L"C:\\Orvane\\Core\\bin\\hook.dll, C:\\Orvane\\Core\\data\\db.lck (open file), "
       L"C:\\Orvane\\Core\\data (folder)",
       false},
      {"the fourth and later are counted",
       {kData, kBin, kData, kBin, kData},
       L"C:\\Orvane\\Core\\data (folder), C:\\Orvane\\Core\\bin (folder), C:\\Orvane\\Core\\data "
       L"(folder) and 2 more",
       true},
      {"nothing held is not only folders", {}, L"", false},
  };
  // The row of five repeats two folders: duplicates are counted, not merged, so 5 - 3 gives "2
  // more".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HeldText(c.held), c.text);
    EXPECT_EQ(OnlyFoldersHeld(c.held), c.onlyFolders);
  }
}

}  // namespace
}  // namespace vexa
