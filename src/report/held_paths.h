// What a holder holds of the install dir, as the reports name it.
#pragma once

#include <string>
#include <vector>

namespace vexa {

/// A loaded module, an open file, or a folder (a directory handle, which is also what a current
/// folder is).
enum class HeldKind { kModule, kFile, kFolder };

struct HeldPath {
  std::wstring path;
  HeldKind kind = HeldKind::kFile;
};

/// How many paths a holder's line names before it counts the rest.
constexpr std::size_t kHeldPathsShown = 3;

/// The paths of a holder's line: the first kHeldPathsShown, each file "(open file)" and folder
/// "(folder)" after it (a module stands alone, as it always has), then " and <n> more".
std::wstring HeldText(const std::vector<HeldPath>& held);

/// The JSON word of a kind: "module", "file", "folder".
const char* HeldKindWord(HeldKind kind);

/// Only folders are held: what a shell or installer sitting in the install dir holds.
bool OnlyFoldersHeld(const std::vector<HeldPath>& held);

}  // namespace vexa
