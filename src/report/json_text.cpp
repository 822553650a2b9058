/*
 * Converts text in both directions between wide strings and UTF-8 and formats UTC times, keeping
 * no state between calls. Both converters work one code point at a time and put U+FFFD in place of
 * what they cannot read, so bad input neither stops them nor raises an error. The time functions
 * form a chain: the short run text is cut from the full ISO string.
 */
#include "report/json_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/utf8.h"

namespace vexa {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Where wchar_t has 16 bits, a code from 0x10000 up becomes a surrogate pair: 0x1F600 less 0x10000
// is 0xF600, giving 0xD83D and 0xDE00.
void AppendWide(uint32_t code, std::wstring* out) {
  if (code >= 0x10000 && sizeof(wchar_t) == 2) {
    code -= 0x10000;
    out->push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    out->push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out->push_back(static_cast<wchar_t>(code));
  }
}

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::string Utf8FromWide(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const uint32_t low = static_cast<uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Joins the halves: 0xD83D and 0xDE00 give 0x1F600. The extra ++i below keeps the low half
        // from being read again as a lone surrogate.
        AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    if (IsSurrogate(c) || c > 0x10FFFF) c = kReplacement;
    AppendUtf8(c, &out);
  }
  return out;
}

std::wstring WideFromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    std::size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
      least = 0x10000;
    }
    // The bounds test comes first, so the loop below never reads past the end of a truncated
    // sequence.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    if (valid && (code < least || IsSurrogate(code) || code > 0x10FFFF)) valid = false;
    if (!valid) {
      AppendWide(kReplacement, &out);
      // Skipping one byte, not the whole claimed length, keeps a good character that follows a
      // broken lead byte.
      ++i;
      continue;
    }
    AppendWide(code, &out);
    i += length;
  }
  return out;
}

std::string IsoUtcTime(std::time_t time) {
  // Days since 1970-01-01 to a civil date, without the C library's non-reentrant gmtime.
  int64_t seconds = static_cast<int64_t>(time);
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 borrows a day: -1 becomes day -1, second
  // 86399, or 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 0000-03-01, so a leap day ends its year. 2027-01-05 is day 20823, then
  // 740291: era 5, day of era 9806, year 26, day of year 310, mp 10, hence day 5, month 1.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they take the next year's number.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60));
  return buffer;
}

std::wstring RunTimeText(std::time_t time) {
  // "2027-01-05T10:42:13Z": the date and the minute.
  const std::string iso = IsoUtcTime(time);
  std::wstring text(iso.begin(), iso.begin() + std::min<std::size_t>(iso.size(), 16));
  if (text.size() > 10) text[10] = L' ';
  return text + L" UTC";
}

}  // namespace vexa
