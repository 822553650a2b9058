#include "services/service_program.h"

#include <string_view>
#include <vector>

#include "log/log_stream.h"
#include "platform/environment.h"
#include "platform/platform.h"

namespace vexa {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool StartsWithFolded(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A path that names the same place from whatever folder it is read: a drive with its root
// ("C:\") or a share ("\\server\share").
bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// %NAME% replaced by the variable's value, as the service manager expands an image path of type
// REG_EXPAND_SZ; a name that is not set keeps its percent signs.
std::wstring ExpandVariables(const std::wstring& text) {
  std::wstring expanded;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find(L'%', at);
    const std::size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
    if (close == std::wstring::npos) break;
    expanded.append(text, at, open - at);
    std::wstring value;
    if (close > open + 1 &&
        ReadEnvironmentVariable(text.substr(open + 1, close - open - 1), &value))
      expanded += value;
    else
      expanded.append(text, open, close - open + 1);
    at = close + 1;
  }
  expanded.append(text, at, std::wstring::npos);
  return expanded;
}

// The Win32 spelling of the forms the system also accepts: no "\??\" or "\\?\" before a drive
// ("\\?\UNC\" before a share), the Windows folder for "\SystemRoot\".
std::wstring Win32Form(const std::wstring& path) {
  for (const std::wstring_view prefix :
       {std::wstring_view(L"\\??\\"), std::wstring_view(L"\\\\?\\")}) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::wstring rest = path.substr(prefix.size());
    if (StartsWithFolded(rest, L"unc\\")) return L"\\\\" + rest.substr(4);
    if (IsFullPath(rest)) return rest;
  }
  std::wstring windows;
  if (StartsWithFolded(path, L"\\systemroot\\") && ReadWindowsFolder(&windows))
    return windows + path.substr(11);
  return path;
}

// The name the manager tries for one candidate: ".exe" added when its last component has none.
std::wstring WithExtension(const std::wstring& candidate) {
  const std::size_t last = candidate.find_last_of(L"\\/");
  const std::size_t dot = candidate.find(L'.', last == std::wstring::npos ? 0 : last + 1);
  return dot == std::wstring::npos ? candidate + L".exe" : candidate;
}

std::vector<std::wstring> Candidates(const std::wstring& text) {
  std::vector<std::wstring> candidates;
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size()) return candidates;
  if (text[start] == L'"') {
    const std::size_t close = text.find(L'"', start + 1);
    const std::wstring quoted = text.substr(
        start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1);
    if (!quoted.empty()) candidates.push_back(WithExtension(Win32Form(quoted)));
    return candidates;
  }
  for (std::size_t end = start + 1; end <= text.size(); ++end) {
    // A run of blanks ends one candidate only: the name before it is the same at each.
    if (end < text.size() && !IsBlank(text[end])) continue;
    if (IsBlank(text[end - 1])) continue;
    candidates.push_back(WithExtension(Win32Form(text.substr(start, end - start))));
  }
  return candidates;
}

}  // namespace

std::wstring ResolveServiceProgram(const std::wstring& imagePath) {
  const std::vector<std::wstring> candidates = Candidates(ExpandVariables(imagePath));
  if (candidates.size() <= 1) return candidates.empty() ? std::wstring() : candidates.front();
  Platform& sys = Sys();
  for (const std::wstring& candidate : candidates) {
    if (!IsFullPath(candidate)) {
      LogDebug() << L"The program of the image path " << imagePath << L" is looked for by the "
                 << L"system: " << candidate << L" is not a full path." << EndLine;
      return std::wstring();
    }
    const uint32_t attributes = sys.GetFileAttributes(candidate);
    if (attributes != win::kInvalidFileAttributes) {
      if ((attributes & win::kFileAttributeDirectory) == 0) return candidate;
      continue;
    }
    const uint32_t error = sys.GetLastError();
    if (error == win::kErrorFileNotFound || error == win::kErrorPathNotFound) continue;
    LogDebug() << L"Whether " << candidate << L" exists could not be told (" << error
               << L"): the program of the image path " << imagePath << L" is not known." << EndLine;
    return std::wstring();
  }
  LogDebug() << L"No program of the image path " << imagePath << L" exists." << EndLine;
  return std::wstring();
}

}  // namespace vexa
