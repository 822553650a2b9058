// Text between the tool's wide strings and the UTF-8 of JSON documents and the journal.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vexa {

/// UTF-8 of a wide string. A lone surrogate (which UTF-8 cannot carry) becomes U+FFFD; every other
/// character comes out exactly.
std::string Utf8FromWide(const std::wstring& text);

/// The wide string of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

/// "2021-06-23T19:40:33Z": a time in UTC as ISO 8601 gives it.
std::string IsoUtcTime(std::time_t time);
/// A run's start as the texts name it: "2027-01-05 10:42 UTC".
std::wstring RunTimeText(std::time_t time);

}  // namespace vexa
