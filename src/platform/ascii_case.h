// ASCII case folding: 'A' to 'Z' become 'a' to 'z' and every other character stays as it is, so
// that names and paths compare the same on every host, whatever its locale.
#pragma once

#include <string>

namespace vexa {

/// Only 'A' to 'Z' are folded.
inline wchar_t FoldAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

/// Only 'A' to 'Z' are folded.
inline std::wstring FoldAsciiCase(std::wstring text) {
  for (wchar_t& c : text) c = FoldAscii(c);
  return text;
}

}  // namespace vexa
