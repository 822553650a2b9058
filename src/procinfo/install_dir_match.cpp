/*
 * Looks for the install dir at each position of a text, ignoring letter case, and accepts an
 * occurrence only when a boundary ends it; what stands before it is not checked.
 */
#include "procinfo/install_dir_match.h"

#include <cwctype>

#include "platform/ascii_case.h"

namespace vexa {

namespace {

wchar_t Fold(wchar_t c) {
  if (c < 0x80) return FoldAscii(c);
  return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

bool IsBoundary(wchar_t c, MatchIn where) {
  if (c == L'\\' || c == L'/') return true;
  if (where == MatchIn::kPath) return false;
  switch (c) {
    case L'"':
    case L'\'':
    case L' ':
    case L'\t':
    case L';':
    case L',':
    case L'=':
      return true;
    default:
      return false;
  }
}

// The caller guarantees that `at + part.size()` does not exceed `text.size()`.
bool SameAt(const std::wstring& text, std::size_t at, const std::wstring& part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (Fold(text[at + i]) != Fold(part[i])) return false;
  }
  return true;
}

}  // namespace

bool ContainsInstallDir(const std::wstring& text, const std::wstring& matchDir, MatchIn where) {
  // The empty check also protects `matchDir.back()` below.
  if (matchDir.empty() || text.size() < matchDir.size()) return false;
  // Every place where the folder occurs counts: "C:\Orvane\Core2;C:\Orvane\Core" names it once.
  for (std::size_t at = 0; at + matchDir.size() <= text.size(); ++at) {
    if (!SameAt(text, at, matchDir)) continue;
    // With C:\Orvane\Core at 0, `end` is 14; in C:\Orvane\Core2 that character is '2', so the
    // search goes on.
    const std::size_t end = at + matchDir.size();
    // A folder given with its closing separator carries its boundary with it.
    if (IsBoundary(matchDir.back(), MatchIn::kPath)) return true;
    if (end == text.size() || IsBoundary(text[end], where)) return true;
  }
  return false;
}

}  // namespace vexa
