// Fuzzes the reading of the exclusion file.
//
// Input: one control byte, then the file's bytes. Control bit 0 puts a byte-order mark in front
// (bit 1: UTF-16LE instead of UTF-8), bits 2-4 cap the bytes one read returns (0: no cap), bit 5
// switches the diagnostic log on so that the debug listing of the entries is checked too.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "fuzz_check.h"
#include "fuzz_machine.h"
#include "log/log_stream.h"

namespace {

using vexa::fuzz::Printable;
using vexa::sim::kExcludePath;
using vexa::sim::kLogPath;

// Lines end at LF, a CR right before the LF is dropped, a last line without LF still counts.
std::vector<std::wstring> ReferenceLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  for (wchar_t c : text) {
    if (c != L'\n') {
      line.push_back(c);
      continue;
    }
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::wstring> Entries(const std::vector<std::wstring>& lines) {
  std::vector<std::wstring> entries;
  for (const auto& line : lines)
    if (!line.empty() && line[0] != L'#') entries.push_back(line);
  return entries;
}

std::wstring Widen(const std::string& bytes, std::size_t start) {
  std::wstring text;
  for (std::size_t i = start; i < bytes.size(); ++i)
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
  return text;
}

std::wstring AsciiOnly(const std::wstring& text) {
  std::wstring ascii;
  for (wchar_t c : text)
    if (static_cast<uint32_t>(c) < 0x80) ascii.push_back(c);
  return ascii;
}

// Strict UTF-8 to UTF-16 units; false for anything ill-formed (overlong forms, surrogates, cut
// sequences, values beyond U+10FFFF).
bool DecodeStrictUtf8(const std::string& bytes, std::size_t start, std::wstring* text) {
  for (std::size_t i = start; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    std::size_t more;
    uint32_t cp;
    if (b < 0x80) {
      more = 0, cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + more >= bytes.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const unsigned c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp >= 0x10000) {
      text->push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      text->push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      text->push_back(static_cast<wchar_t>(cp));
    }
    i += 1 + more;
  }
  return true;
}

std::string Describe(const std::vector<std::wstring>& list) {
  std::string text = "list:";
  for (const auto& entry : list) text += " [" + Printable(entry) + "]";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return -1;
  const uint8_t control = data[0];
  std::string bytes;
  if (control & 1) bytes = (control & 2) ? "\xFF\xFE" : "\xEF\xBB\xBF";
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);

  vexa::sim::SimMachine& sys = vexa::fuzz::StartInput();
  const std::size_t chunk = (control >> 2) & 7;
  if (chunk != 0) sys.maxReadChunk = chunk;
  const bool logOn = (control & 0x20) != 0;
  if (logOn) {
    sys.SetEnv(L"VEXA_DEBUG", L"1");
    vexa::OpenLog();
    FUZZ_CHECK(vexa::Log().IsFileOpen(), "the log did not open");
  }
  sys.WriteFileBytes(kExcludePath, bytes);
  sys.ClearConsole();

  vexa::LoadExcludeList();
  const std::vector<std::wstring>& list = vexa::ExcludeList();
  // Built only when a check fails, so passing inputs stay fast.
  auto what = [&] { return Describe(list); };

  // Reading never writes: the file keeps its bytes and nothing else appears but the log.
  FUZZ_CHECK(sys.ReadFileBytes(kExcludePath) == bytes, what());
  for (const auto& [path, count] : sys.calls.fileChanges)
    FUZZ_CHECK(logOn && path == kLogPath, "changed: " + Printable(path));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sys.HostPath(L""))) {
    if (!entry.is_regular_file()) continue;
    FUZZ_CHECK(entry.path() == sys.HostPath(kExcludePath) ||
                   (logOn && entry.path() == sys.HostPath(kLogPath)),
               "created: " + entry.path().string());
  }

  for (const auto& entry : list) {
    FUZZ_CHECK(!entry.empty() && entry[0] != L'#', what());
    FUZZ_CHECK(entry.find(L'\n') == std::wstring::npos, what());
  }

  // The list is exactly the entries of the decoded lines.
  const std::vector<std::wstring> lines = vexa::DecodeExcludeLines(bytes);
  for (const auto& line : lines) FUZZ_CHECK(line.find(L'\n') == std::wstring::npos, what());
  FUZZ_CHECK(list == Entries(lines), what());

  const bool utf8Bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const bool utf16Bom = !utf8Bom && bytes.compare(0, 2, "\xFF\xFE") == 0;
  if (!utf8Bom && !utf16Bom) {
    FUZZ_CHECK(lines == ReferenceLines(Widen(bytes, 0)), what());
  } else if (utf16Bom) {
    std::wstring text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    FUZZ_CHECK(lines == ReferenceLines(text), what());
  } else {
    std::wstring text;
    if (DecodeStrictUtf8(bytes, 3, &text)) FUZZ_CHECK(lines == ReferenceLines(text), what());
    // Whatever an ill-formed sequence becomes, it never becomes ASCII: the ASCII characters of
    // each line, line feeds and '#' among them, are exactly the ASCII bytes of that line.
    const std::vector<std::wstring> byteLines = ReferenceLines(Widen(bytes, 3));
    FUZZ_CHECK(lines.size() == byteLines.size(), what());
    for (std::size_t i = 0; i < lines.size(); ++i)
      FUZZ_CHECK(AsciiOnly(lines[i]) == AsciiOnly(byteLines[i]), what());
  }

  // Every message of the step is debug-only: silent with the log off, a listing with it on.
  std::wstring expected;
  if (logOn) {
    expected = L"Reading exclude list: " + kExcludePath + L"\n";
    for (const auto& entry : list) expected += L"  - " + entry + L"\n";
    expected += L"\n";
  }
  FUZZ_CHECK(sys.ConsoleText() == expected,
             what() + "\nconsole: [" + Printable(sys.ConsoleText()) + "]");
  return 0;
}
