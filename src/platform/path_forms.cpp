#include "platform/path_forms.h"

#include "platform/environment.h"

namespace vexa {

namespace {

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\?\C:\x" and "\??\C:\x" as "C:\x", "\\?\UNC\s\x" as "\\s\x"; anything else as it is.
std::wstring WithoutNamespacePrefix(const std::wstring& path) {
  if (path.size() < 4) return path;
  if (path.compare(0, 4, L"\\\\?\\") != 0 && path.compare(0, 4, L"\\??\\") != 0) return path;
  const std::wstring rest = path.substr(4);
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == L':') return rest;
  if (rest.size() > 4 && (rest[0] == L'U' || rest[0] == L'u') &&
      (rest[1] == L'N' || rest[1] == L'n') && (rest[2] == L'C' || rest[2] == L'c') &&
      (rest[3] == L'\\' || rest[3] == L'/'))
    return L"\\\\" + rest.substr(4);
  return path;
}

}  // namespace

std::wstring LongPathForm(const std::wstring& path) {
  std::wstring plain = WithoutNamespacePrefix(path);
  for (wchar_t& c : plain) {
    if (c == L'/') c = L'\\';
  }
  // A short name is made of the name's first letters, a '~' and a number.
  if (plain.find(L'~') == std::wstring::npos) return plain;
  // The file itself may be gone or be a name the system never had: the folders above it still
  // have their long names.
  std::size_t end = plain.size();
  while (end > 0) {
    const std::wstring head = plain.substr(0, end);
    if (head.find(L'~') == std::wstring::npos) break;
    std::wstring longHead;
    if (ReadLongPathName(head, &longHead) && !longHead.empty())
      return WithoutNamespacePrefix(longHead) + plain.substr(end);
    const std::size_t cut = plain.rfind(L'\\', end - 1);
    if (cut == std::wstring::npos || cut == 0) break;
    end = cut;
  }
  return plain;
}

}  // namespace vexa
