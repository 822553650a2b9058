#include "log/printable_text.h"

#include <cstdint>

namespace vexa {

namespace {

bool CanForgeLines(uint32_t c) {
  if (c < 0x20) return c != L'\t';
  if (c >= 0x7F && c <= 0x9F) return true;  // DEL and the C1 controls (0x9B opens an escape)
  if (c == 0x2028 || c == 0x2029) return true;
  if (c >= 0x202A && c <= 0x202E) return true;
  if (c >= 0x2066 && c <= 0x2069) return true;
  // The direction marks reorder neutral characters around them just as well, and show nothing
  // of themselves: a path that holds one is not the path the reader believes it sees.
  return c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

std::wstring PrintableText(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (CanForgeLines(static_cast<uint32_t>(c))) c = L'?';
  }
  return out;
}

}  // namespace vexa
