// Fuzzes token matching against a reference built on the regular expression that defines a token.
//
// Input: UTF-16LE code units (pairs of bytes), split at zero units into: the name, the executable
// path, the command line, then up to five more exclusion entries (the name is always the first).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "exclude/token_match.h"
#include "fuzz_check.h"
#include "fuzz_machine.h"

namespace {

using vexa::fuzz::Contains;
using vexa::fuzz::Printable;

const std::wregex& TokenPattern() {
  static const std::wregex pattern(L"([\\w|\\.]+)", std::regex_constants::ECMAScript);
  return pattern;
}

// The tokens as the regular expression finds them, each search going on where the last ended.
std::vector<std::wstring> ReferenceTokens(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  for (std::wsregex_iterator it(text.begin(), text.end(), TokenPattern()), end; it != end; ++it)
    tokens.push_back(it->str());
  return tokens;
}

bool IsReferenceTokenChar(wchar_t c) {
  static std::vector<int8_t> known(0x10000, -1);
  static const std::wregex one(L"[\\w|\\.]", std::regex_constants::ECMAScript);
  int8_t& slot = known[static_cast<std::size_t>(c) & 0xFFFF];
  if (slot < 0) slot = std::regex_match(std::wstring(1, c), one) ? 1 : 0;
  return slot == 1;
}

std::wstring Fold(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return text;
}

std::string Describe(const std::vector<std::wstring>& pieces) {
  std::string text = "pieces:";
  for (const auto& piece : pieces) text += " [" + Printable(piece) + "]";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The reference engine recurses once per character of a token: keep the texts short.
  if (size > 4096) return -1;
  std::vector<std::wstring> pieces(1);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      if (pieces.size() == 8) break;
      pieces.emplace_back();
    } else {
      pieces.back().push_back(unit);
    }
  }
  pieces.resize(std::max<std::size_t>(pieces.size(), 3));
  const std::wstring& name = pieces[0];
  const std::wstring& exePath = pieces[1];
  const std::wstring& commandLine = pieces[2];
  // Built only when a check fails, so passing inputs stay fast.
  auto what = [&] { return Describe(pieces); };

  bool nameHasOther = false;
  for (wchar_t c : name) nameHasOther = nameHasOther || !IsReferenceTokenChar(c);

  const std::wstring foldedName = Fold(name);
  for (const std::wstring* text : {&exePath, &commandLine}) {
    const std::vector<std::wstring> tokens = ReferenceTokens(*text);
    FUZZ_CHECK(vexa::FindToken(name, *text) == Contains(tokens, name), what());

    const std::vector<std::wstring> folded = ReferenceTokens(Fold(*text));
    const bool expected = !name.empty() && !text->empty() && Contains(folded, foldedName);
    FUZZ_CHECK(vexa::MatchNameToken(name, *text) == (expected ? 1 : 0), what());
    if (nameHasOther) FUZZ_CHECK(vexa::MatchNameToken(name, *text) == 0, what());

    // Every token matches its own text whatever the case of its ASCII letters.
    for (std::size_t i = 0; i < tokens.size() && i < 8; ++i) {
      FUZZ_CHECK(vexa::FindToken(tokens[i], *text), what() + "\ntoken " + Printable(tokens[i]));
      FUZZ_CHECK(vexa::MatchNameToken(Upper(tokens[i]), *text) == 1,
                 what() + "\ntoken " + Printable(tokens[i]));
    }
  }

  // A small exclusion list from the input: the name first, then the extra pieces.
  vexa::fuzz::StartInput();
  std::vector<std::wstring> entries(pieces.begin() + 3, pieces.end());
  entries.insert(entries.begin(), name);
  vexa::ExcludeList() = entries;
  const std::vector<std::wstring> exeTokens = ReferenceTokens(Fold(exePath));
  const std::vector<std::wstring> commandTokens = ReferenceTokens(Fold(commandLine));
  bool excluded = false;
  for (const auto& entry : entries) {
    const std::wstring folded = Fold(entry);
    excluded = excluded || Contains(exeTokens, folded) || Contains(commandTokens, folded);
  }
  FUZZ_CHECK(vexa::IsExcluded(exePath, commandLine) == (excluded ? 1 : 0), what());
  FUZZ_CHECK(vexa::ExcludeList() == entries, what());  // read, never changed

  vexa::ExcludeList().clear();
  FUZZ_CHECK(vexa::IsExcluded(exePath, commandLine) == 0, what());
  return 0;
}
