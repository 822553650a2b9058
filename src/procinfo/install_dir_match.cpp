#include "procinfo/install_dir_match.h"

#include "platform/path_case.h"
#include "platform/path_forms.h"

namespace vexa {

namespace {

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

}  // namespace

bool ContainsInstallDir(const std::wstring& given, const std::wstring& matchDir, MatchIn where) {
  if (matchDir.empty()) return false;
  // A path is compared as the system opens it: "C:\PROGRA~1\Orvane\Core\x.exe" lies in
  // "C:\Program Files\Orvane\Core".
  const std::wstring text = where == MatchIn::kPath ? LongPathForm(given) : given;
  if (text.size() < matchDir.size()) return false;
  // The file system's folding keeps every unit in its place, so the keys line up with the text.
  const std::wstring textKey = PathCaseKey(text);
  const std::wstring dirKey = PathCaseKey(matchDir);
  // Every place where the folder occurs counts: "C:\Orvane\Core2;C:\Orvane\Core" names it once.
  for (std::size_t at = textKey.find(dirKey); at != std::wstring::npos;
       at = textKey.find(dirKey, at + 1)) {
    const std::size_t end = at + matchDir.size();
    // A folder given with its closing separator carries its boundary with it.
    if (IsBoundary(matchDir.back(), MatchIn::kPath)) return true;
    if (end == text.size() || IsBoundary(text[end], where)) return true;
  }
  return false;
}

}  // namespace vexa
