#include "exclude/exclude_list.h"

#include "log/log_stream.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "state/process_state.h"

namespace vexa {

const std::vector<std::wstring> kBuiltInExcludes = {L"vexa.exe",   L"fixwatch", L"siteconfigtool",
                                                    L"tallyclerk", L"python",   L"MsiExec",
                                                    L"Setup.exe"};

std::vector<std::wstring>& ExcludeList() {
  // The process state starts without a list: the built-in entries come in on first use.
  std::optional<std::vector<std::wstring>>& list = State().excludeList;
  if (!list) list = kBuiltInExcludes;
  return *list;
}

const wchar_t kExcludeFileHeader[] =
    L"# This is an exclusion list of process names/tokens that is used\n"
    L"# by vexa. It will search the command lines of processes run from\n"
    L"# the <installDir> for these strings. If the command line contains\n"
    L"# one of these values then it it will NOT be killed.\n";

namespace {

// Appends one UTF-16 code unit sequence for a code point.
void AppendCodePoint(std::wstring* out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<wchar_t>(cp));
  }
}

std::wstring DecodeUtf8(const std::string& bytes, std::size_t start) {
  std::wstring out;
  std::size_t i = start;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < bytes.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The shortest form only: an overlong sequence could smuggle in a '\n' or a '#'.
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (ok && cp < kMinimum[extra]) ok = false;
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);  // an ill-formed sequence stands for one replacement character
      ++i;
      continue;
    }
    AppendCodePoint(&out, cp);
    i += 1 + extra;
  }
  return out;
}

std::wstring DecodeUtf16Le(const std::string& bytes, std::size_t start) {
  std::wstring out;
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    const uint32_t unit = static_cast<unsigned char>(bytes[i]) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    out.push_back(static_cast<wchar_t>(unit));
  }
  return out;
}

std::wstring DecodeSingleByte(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

// The bytes of the file as written: the header, an empty line, each entry, CR LF line ends, every
// character one byte.
std::string EncodeExcludeFile(const std::vector<std::wstring>& entries) {
  std::wstring text = kExcludeFileHeader;
  text += L"\n";
  for (const auto& entry : entries) text += entry + L"\n";
  std::string bytes;
  for (wchar_t c : text) {
    if (c == L'\n') {
      bytes += "\r\n";
    } else {
      const uint32_t code = static_cast<uint32_t>(c);
      bytes.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    }
  }
  return bytes;
}

}  // namespace

std::wstring DecodeExcludeText(const std::string& bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return DecodeUtf8(bytes, 3);
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) return DecodeUtf16Le(bytes, 2);
  return DecodeSingleByte(bytes);
}

std::vector<std::wstring> SplitExcludeLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    std::size_t next = end == std::wstring::npos ? text.size() : end + 1;
    std::size_t stop = end == std::wstring::npos ? text.size() : end;
    // Text mode drops a CR that stands right before the line feed.
    if (end != std::wstring::npos && stop > start && text[stop - 1] == L'\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return lines;
}

std::vector<std::wstring> DecodeExcludeLines(const std::string& bytes) {
  return SplitExcludeLines(DecodeExcludeText(bytes));
}

namespace {

// A name beside the exclusion file that no one can guess before the run makes it: 128 bits from
// the system's random source. Empty when the source fails, and then no file is made.
std::wstring UnpredictableTempPath(const std::wstring& path) {
  unsigned char random[16];
  if (!Sys().GenerateRandom(random, sizeof random)) return std::wstring();
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring name = path + L".";
  for (unsigned char b : random) {
    name.push_back(kDigits[b >> 4]);
    name.push_back(kDigits[b & 0xF]);
  }
  return name + L".tmp";
}

void CreateExcludeFile(const std::wstring& path) {
  Platform& sys = Sys();
  LogDebug() << L"Creating exclude list: " << path << EndLine;
  // Written beside it first and moved into place, so that a run starting at the same moment
  // never reads a half-written list, and a list another run has just made is kept. The
  // temporary file is created new under a name no one could prepare: whatever another user put
  // beside the list is never opened, let alone overwritten.
  const std::wstring temp = UnpredictableTempPath(path);
  if (temp.empty()) {
    LogDebug() << L"No random name for the new exclude list: it is not created." << EndLine;
    return;
  }
  std::unique_ptr<File> out = sys.OpenFile(temp, FileMode::kCreateNew);
  if (!out) return;
  const bool written = out->Write(EncodeExcludeFile(ExcludeList()));
  const bool closed = out->Close();
  out.reset();
  if (!written || !closed || !sys.MoveFileNoReplace(temp, path)) sys.DeleteFile(temp);
}

// Reads the entries of the exclusion file line by line, holding one line at a time. False, with
// `why` set, when a line is too long to be an entry, or the file too large or too many entries to
// be a list: the file is then not used at all.
bool ReadExcludeLines(File* in, std::vector<std::wstring>* lines, std::wstring* why) {
  enum class Encoding { kUnknown, kSingleByte, kUtf8, kUtf16Le };
  Encoding encoding = Encoding::kUnknown;
  std::string line;   // the bytes of the current line, byte-order mark excluded
  std::string start;  // the first bytes, until the encoding is known
  uint64_t lineNumber = 1;
  bool readError = false;

  auto decode = [&](const std::string& bytes) {
    switch (encoding) {
      case Encoding::kUtf8:
        return DecodeUtf8(bytes, 0);
      case Encoding::kUtf16Le:
        return DecodeUtf16Le(bytes, 0);
      default:
        return DecodeSingleByte(bytes);
    }
  };
  // A line ends at LF, in UTF-16 at the unit 0x000A; a CR before it is dropped.
  auto finishLine = [&](bool ended) {
    std::wstring text = decode(line);
    if (ended && !text.empty() && text.back() == L'\r') text.pop_back();
    // Only entries are kept; blank lines and comments are dropped as they come.
    if (!text.empty() && text[0] != L'#') lines->push_back(std::move(text));
    line.clear();
    ++lineNumber;
    if (lines->size() > kMaxExcludeEntries) {
      *why = L"Exclude list holds more than " + std::to_wstring(kMaxExcludeEntries) + L" entries.";
      return false;
    }
    return true;
  };
  auto take = [&](char c) -> bool {
    line.push_back(c);
    const bool unitEnd = encoding != Encoding::kUtf16Le || line.size() % 2 == 0;
    const bool lineFeed = encoding == Encoding::kUtf16Le
                              ? unitEnd && line[line.size() - 2] == '\n' && line.back() == '\0'
                              : c == '\n';
    if (lineFeed) {
      line.resize(line.size() - (encoding == Encoding::kUtf16Le ? 2 : 1));
      return finishLine(true);
    }
    if (line.size() > kMaxExcludeLineBytes) {
      *why = L"Exclude list line " + std::to_wstring(lineNumber) + L" is longer than " +
             std::to_wstring(kMaxExcludeLineBytes) + L" bytes.";
      return false;
    }
    return true;
  };
  auto settleEncoding = [&]() {
    if (start.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      encoding = Encoding::kUtf8;
      start.erase(0, 3);
    } else if (start.compare(0, 2, "\xFF\xFE") == 0) {
      encoding = Encoding::kUtf16Le;
      start.erase(0, 2);
    } else {
      encoding = Encoding::kSingleByte;
    }
    std::string rest;
    rest.swap(start);
    for (char c : rest)
      if (!take(c)) return false;
    return true;
  };

  char chunk[4096];
  std::size_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (!in->Read(chunk, sizeof chunk, &got)) {
      readError = true;
      break;
    }
    if (got == 0) break;
    total += got;
    if (total > kMaxExcludeFileBytes) {
      *why = L"Exclude list is longer than " + std::to_wstring(kMaxExcludeFileBytes) + L" bytes.";
      return false;
    }
    for (std::size_t i = 0; i < got; ++i) {
      if (encoding == Encoding::kUnknown) {
        start.push_back(chunk[i]);
        if (start.size() < 3) continue;
        if (!settleEncoding()) return false;
        continue;
      }
      if (!take(chunk[i])) return false;
    }
  }
  if (encoding == Encoding::kUnknown && !settleEncoding()) return false;
  // After a read error the last line may be cut short: only whole lines count. A UTF-16 file's
  // odd last byte is no character.
  if (encoding == Encoding::kUtf16Le && line.size() % 2 != 0) line.pop_back();
  if (!line.empty() && !readError) return finishLine(false);
  return true;
}

}  // namespace

void LoadExcludeList() {
  const std::wstring path = GetExeFolder() + L"\\vexa_exclude.dat";
  Platform& sys = Sys();

  std::unique_ptr<File> in = sys.OpenFile(path, FileMode::kReadShared);
  if (!in) {
    const uint32_t error = sys.GetLastError();
    if (error != win::kErrorFileNotFound && error != 3 /* ERROR_PATH_NOT_FOUND */) {
      // The file is there but cannot be read: never overwrite what an administrator wrote.
      LogAlways() << L"Could not read exclude list: " << path << L". Using the built-in entries."
                  << EndLine;
      return;
    }
    CreateExcludeFile(path);
    return;
  }

  LogDebug() << L"Reading exclude list: " << path << EndLine;
  std::vector<std::wstring> lines;
  std::wstring why;
  const bool usable = ReadExcludeLines(in.get(), &lines, &why);
  in->Close();
  if (!usable) {
    // A line this long, or a file this large, is no list of process names: the file is damaged
    // or hostile, and none of it is trusted; reading stopped there, so memory stays bounded
    // whatever its size.
    LogDebug() << why << EndLine;
    LogAlways() << L"Could not read exclude list: " << path << L". Using the built-in entries."
                << EndLine;
    return;
  }

  std::vector<std::wstring>& list = ExcludeList();
  list.clear();
  for (const auto& line : lines) {
    LogDebug() << L"  - " << line << EndLine;
    list.push_back(line);
  }
  LogDebug() << L"" << EndLine;
}

}  // namespace vexa
