// Words of a command line or path ("tokens") and the matching of names and exclusion entries
// against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ascii_case.h"

namespace vexa {

/// A token character: '_', '.', '|', or a letter or digit by the default locale's classification.
bool IsTokenChar(wchar_t c);
/// The tokens of `text`, left to right: its maximal runs of token characters.
std::vector<std::wstring> Tokenize(const std::wstring& text);
/// True when one of the tokens of `text` equals `name` exactly.
bool FindToken(const std::wstring& name, const std::wstring& text);
/// 1 when both are non-empty and `name` equals a token of `text`, ignoring ASCII case.
int32_t MatchNameToken(const std::wstring& name, const std::wstring& text);
/// 1 when an exclusion entry token-matches the executable path or the command line.
int32_t IsExcluded(const std::wstring& exePath, const std::wstring& commandLine);
/// As IsExcluded, against the given entries instead of the run's exclusion list.
int32_t IsExcludedBy(const std::vector<std::wstring>& entries, const std::wstring& exePath,
                     const std::wstring& commandLine);

}  // namespace vexa
