// Invariant checks for the fuzzers: a broken invariant prints what was expected and aborts, which
// libFuzzer reports as a crash and saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vexa::fuzz {

/// Printable form of a wide string: ASCII as is, everything else as \u{...}.
inline std::string Printable(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    const auto code = static_cast<unsigned long>(c);
    if (code >= 0x20 && code < 0x7F && c != L'\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%lx}", code);
      out += escaped;
    }
  }
  return out;
}

/// Whether the list holds exactly this text.
inline bool Contains(const std::vector<std::wstring>& list, const std::wstring& text) {
  for (const auto& item : list)
    if (item == text) return true;
  return false;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", file, line, condition, detail.c_str());
  std::abort();
}

}  // namespace vexa::fuzz

#define FUZZ_CHECK(condition, detail)                                               \
  do {                                                                              \
    if (!(condition)) ::vexa::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
