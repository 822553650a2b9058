// UTF-8 both ways and the UTC time of the JSON documents and the journal.
#include "report/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa {
namespace {

// One code point as the platform's wide string holds it: a surrogate pair where wchar_t is 16 bits.
std::wstring Wide(uint32_t code) {
  std::wstring text;
  if (code >= 0x10000 && sizeof(wchar_t) == 2) {
    text.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
    text.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
  } else {
    text.push_back(static_cast<wchar_t>(code));
  }
  return text;
}

TEST(JsonTextTable, EveryCharacterComesOutExactlyAndBack) {
  struct Case {
    const char* what;
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {"plain text", L"C:\\Orvane\\bin", "C:\\Orvane\\bin"},
      {"control characters stay", std::wstring(L"a\x01\tb\n", 5), "a\x01\tb\n"},
      {"two bytes", L"\u00e9", "\xc3\xa9"},
      {"Cyrillic and CJK", L"\u0416\u4e2d", "\xd0\x96\xe4\xb8\xad"},
      {"beyond the basic plane", Wide(0x1F600), "\xf0\x9f\x98\x80"},
  };
  // Each row is checked in both directions, so its two sides must be exact counterparts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
  }
}

TEST(JsonTextTable, WhatUtf8CannotCarryBecomesTheReplacementCharacter) {
  if (sizeof(wchar_t) == 2) {
    // A high surrogate before a letter and a low one at the end each give one U+FFFD, and the
    // letter beside it survives.
    EXPECT_EQ(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x"), "\xef\xbf\xbdx");
    EXPECT_EQ(Utf8FromWide(L"x" + std::wstring(1, static_cast<wchar_t>(0xDC00))), "x\xef\xbf\xbd");
  }
  const struct {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"a lone continuation byte", "\x80"},
      {"a cut sequence", "\xe4\xb8"},
      {"an overlong slash", "\xc0\xaf"},
      {"an encoded surrogate", "\xed\xa0\x80"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    // The added z shows that decoding resumes after the damage. Only the ends are compared because
    // the number of replacements differs: ED A0 80 gives three, one for each byte.
    const std::wstring wide = WideFromUtf8(b.bytes + "z");
    // Stops the test here on an empty result, since back() needs at least one character.
    ASSERT_FALSE(wide.empty());
    EXPECT_EQ(wide[0], static_cast<wchar_t>(0xFFFD));
    EXPECT_EQ(wide.back(), L'z');
  }
}

TEST(JsonTextTable, TimesAreUtcInIsoForm) {
  EXPECT_EQ(IsoUtcTime(0), "1970-01-01T00:00:00Z");
  // 18801 whole days leave 70833 seconds, which is 19:40:33.
  EXPECT_EQ(IsoUtcTime(1624477233), "2021-06-23T19:40:33Z");
  // Also the last day of a 400-year cycle, where the year formula needs its final correction to
  // stay at 399.
  EXPECT_EQ(IsoUtcTime(951782400), "2000-02-29T00:00:00Z");  // a leap day of a century year
}

}  // namespace
}  // namespace vexa
