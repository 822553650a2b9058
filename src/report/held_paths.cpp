/*
 * Turns a holder's list of held paths into report words: a capped text line, a JSON word for a
 * kind and a folders-only test. The functions share no state and read only their arguments.
 */
#include "report/held_paths.h"

namespace vexa {

std::wstring HeldText(const std::vector<HeldPath>& held) {
  std::wstring text;
  for (std::size_t i = 0; i < held.size() && i < kHeldPathsShown; ++i) {
    if (i > 0) text += L", ";
    text += held[i].path;
    if (held[i].kind == HeldKind::kFile) text += L" (open file)";
    if (held[i].kind == HeldKind::kFolder) text += L" (folder)";
  }
  // Five paths give three names and " and 2 more"; exactly three add nothing.
  if (held.size() > kHeldPathsShown)
    text += L" and " + std::to_wstring(held.size() - kHeldPathsShown) + L" more";
  return text;
}

const char* HeldKindWord(HeldKind kind) {
  switch (kind) {
    case HeldKind::kModule:
      return "module";
    case HeldKind::kFolder:
      return "folder";
    case HeldKind::kFile:
      break;
  }
  return "file";
}

bool OnlyFoldersHeld(const std::vector<HeldPath>& held) {
  // Without this, an empty list would pass the loop and count as folders only.
  if (held.empty()) return false;
  for (const HeldPath& path : held)
    if (path.kind != HeldKind::kFolder) return false;
  return true;
}

}  // namespace vexa
