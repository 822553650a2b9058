// The processes that are never stopped: the exclusion list and its file beside the executable.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vexa {

/// The seven entries in force until the exclusion file is read.
extern const std::vector<std::wstring> kBuiltInExcludes;

/// The exclusion entries of this run, in order.
std::vector<std::wstring>& ExcludeList();

/// The header lines that open the exclusion file.
extern const wchar_t kExcludeFileHeader[];

/// Decodes the bytes of an exclusion file: a UTF-8 or UTF-16LE byte-order mark is honoured;
/// otherwise each byte is one character.
std::wstring DecodeExcludeText(const std::string& bytes);
/// Splits decoded text into lines: a line ends at LF; a CR before it is dropped.
std::vector<std::wstring> SplitExcludeLines(const std::wstring& text);
/// Decodes the bytes of an exclusion file into its lines: a UTF-8 or UTF-16LE byte-order mark is
/// honoured; otherwise each byte is one character. A line ends at LF; a CR before it is dropped.
std::vector<std::wstring> DecodeExcludeLines(const std::string& bytes);

/// The longest line of the exclusion file, in bytes before its line feed (a CR before it counts),
/// that the file may hold and still be used.
constexpr std::size_t kMaxExcludeLineBytes = 1024 * 1024;
/// The most the whole exclusion file may hold, in bytes (its byte-order mark included), and in
/// entries, and still be used: every entry is kept and matched against every process, so a file
/// past either is damaged or hostile, not a list an administrator wrote.
constexpr std::size_t kMaxExcludeFileBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxExcludeEntries = 65536;

/// Creates the exclusion file from the built-in entries, or reads it into ExcludeList.
void LoadExcludeList();

}  // namespace vexa
