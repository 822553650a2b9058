#include "exclude/token_match.h"

#include <array>
#include <locale>

#include "exclude/exclude_list.h"

namespace vexa {

namespace {

// The classification that the regular expression [\w|\.] uses: the default locale's alnum, plus
// '_', '|' and '.'. The first 256 characters are looked up once; the rest ask the locale.
class TokenClass {
 public:
  // The locale is kept so that its facet outlives any later change of the global locale.
  TokenClass() : locale_(), ctype_(std::use_facet<std::ctype<wchar_t>>(locale_)) {
    for (unsigned c = 0; c < table_.size(); ++c) table_[c] = Classify(static_cast<wchar_t>(c));
  }
  bool Is(wchar_t c) const {
    const uint32_t code = static_cast<uint32_t>(c);
    return code < table_.size() ? table_[code] : Classify(c);
  }

 private:
  bool Classify(wchar_t c) const {
    return c == L'_' || c == L'|' || c == L'.' || ctype_.is(std::ctype_base::alnum, c);
  }
  std::locale locale_;
  const std::ctype<wchar_t>& ctype_;
  std::array<bool, 256> table_{};
};

const TokenClass& Tokens() {
  static const TokenClass tokens;
  return tokens;
}

// Finds the next maximal run of token characters at or after `*pos`; false when there is none.
bool NextToken(const std::wstring& text, std::size_t* pos, std::size_t* start,
               std::size_t* length) {
  const TokenClass& tokens = Tokens();
  const std::size_t n = text.size();
  std::size_t i = *pos;
  while (i < n && !tokens.Is(text[i])) ++i;
  if (i == n) {
    *pos = n;
    return false;
  }
  *start = i;
  while (i < n && tokens.Is(text[i])) ++i;
  *length = i - *start;
  *pos = i;
  return true;
}

}  // namespace

bool IsTokenChar(wchar_t c) { return Tokens().Is(c); }

bool FindToken(const std::wstring& name, const std::wstring& text) {
  std::size_t pos = 0, start = 0, length = 0;
  while (NextToken(text, &pos, &start, &length))
    if (length == name.size() && text.compare(start, length, name) == 0) return true;
  return false;
}

std::vector<std::wstring> Tokenize(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  std::size_t pos = 0, start = 0, length = 0;
  while (NextToken(text, &pos, &start, &length)) tokens.push_back(text.substr(start, length));
  return tokens;
}

int32_t MatchNameToken(const std::wstring& name, const std::wstring& text) {
  if (name.empty() || text.empty()) return 0;
  return FindToken(FoldAsciiCase(name), FoldAsciiCase(text)) ? 1 : 0;
}

int32_t IsExcluded(const std::wstring& exePath, const std::wstring& commandLine) {
  return IsExcludedBy(ExcludeList(), exePath, commandLine);
}

int32_t IsExcludedBy(const std::vector<std::wstring>& entries, const std::wstring& exePath,
                     const std::wstring& commandLine) {
  for (const auto& entry : entries) {
    if (MatchNameToken(entry, exePath) == 1) return 1;
    if (MatchNameToken(entry, commandLine) == 1) return 1;
  }
  return 0;
}

}  // namespace vexa
