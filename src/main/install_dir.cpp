#include "main/install_dir.h"

#include <vector>

#include "log/log_stream.h"
#include "platform/environment.h"
#include "state/run_settings.h"

namespace vexa {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t FoldAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// `path` is `folder` or lies below it (both canonical).
bool SameOrInside(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (!SameText(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

// The length of the part of `path` that names its root: "C:", "\\server\share", or 0.
std::size_t RootLength(const std::wstring& path) {
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == L':') return 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t at = 2;
    while (at < path.size() && !IsSeparator(path[at])) ++at;  // the server
    ++at;
    while (at < path.size() && !IsSeparator(path[at])) ++at;  // the share
    return at < path.size() ? at : path.size();
  }
  return 0;
}

// The lexical part of canonicalisation: one kind of separator, "." and ".." resolved, trailing
// dots and blanks off every component (Windows ignores them: "Core." opens "Core"), no trailing
// separator.
std::wstring CleanComponents(const std::wstring& path) {
  const std::size_t rootLength = RootLength(path);
  std::wstring root = path.substr(0, rootLength);
  for (wchar_t& c : root)
    if (c == L'/') c = L'\\';
  std::vector<std::wstring> parts;
  std::wstring part;
  auto flush = [&] {
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != L".") {
      while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
      if (!part.empty()) parts.push_back(part);
    }
    part.clear();
  };
  for (std::size_t i = rootLength; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      flush();
    } else {
      part.push_back(path[i]);
    }
  }
  flush();
  std::wstring result = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || !result.empty()) result += L'\\';
    result += parts[i];
  }
  return result;
}

// The folder an environment variable names, canonical; empty when unset.
std::wstring FolderFromEnvironment(const wchar_t* name) {
  std::wstring value;
  if (!ReadEnvironmentVariable(name, &value) || !IsFullPath(value)) return std::wstring();
  return CanonicalFolder(value);
}

std::wstring WindowsFolder() {
  std::wstring folder;
  if (ReadWindowsFolder(&folder) && IsFullPath(folder)) return CanonicalFolder(folder);
  LogDebug() << L"GetWindowsDirectory failed; the Windows folder is taken from SystemRoot."
             << EndLine;
  folder = FolderFromEnvironment(L"SystemRoot");
  return folder.empty() ? FolderFromEnvironment(L"windir") : folder;
}

std::wstring ParentOf(const std::wstring& folder) {
  const std::size_t last = folder.find_last_of(L'\\');
  if (last == std::wstring::npos || last < RootLength(folder)) return std::wstring();
  return folder.substr(0, last);
}

// The machine's shared roots: a product never installs into one of them itself, and everything
// below them belongs to many.
bool IsSharedRoot(const std::wstring& canonical) {
  static const wchar_t* const kRoots[] = {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432",
                                          L"ProgramData",  L"ALLUSERSPROFILE",   L"PUBLIC",
                                          L"USERPROFILE"};
  std::vector<std::wstring> usersFolders;
  for (const wchar_t* name : kRoots) {
    const std::wstring root = FolderFromEnvironment(name);
    if (root.empty()) continue;
    if (SameText(canonical, root)) return true;
    const std::wstring name_ = name;
    if (name_ == L"PUBLIC" || name_ == L"USERPROFILE") usersFolders.push_back(ParentOf(root));
  }
  for (const std::wstring& users : usersFolders) {
    if (users.empty()) continue;
    // The Users folder, and every profile folder right below it.
    if (SameText(canonical, users) || SameText(ParentOf(canonical), users)) return true;
  }
  return false;
}

}  // namespace

int32_t ResolveInstallDir() {
  RunSettings& settings = RunSettingsWriter::Settings();
  if (settings.productInstallDirProvided) {
    settings.installDir = settings.installDirArg;
    LogDebug() << L"productInstallDirProvided = true, orvaneHome=" << settings.installDir
               << EndLine;
  } else if (settings.productString.empty()) {
    settings.installDir = StripLastComponent(GetExeFolder());
    LogDebug() << L"NOTE: -p <product_string> was not passed. Using " << settings.installDir
               << L".\n"
               << EndLine;
  } else {
    // The value is read whole: a product folder longer than MAX_PATH is still a product folder.
    std::wstring value;
    if (!ReadEnvironmentVariable(settings.productString, &value)) {
      LogDebug() << L"Error: Orvane installation not found." << EndLine;
      return -1;
    }
    // Up to the first zero character, as the platform's buffer would hold it.
    std::size_t zero = value.find(L'\0');
    settings.installDir = zero == std::wstring::npos ? value : value.substr(0, zero);
  }
  settings.matchDir = CanonicalFolder(settings.installDir);
  return 0;
}

bool IsDriveOrRoot(const std::wstring& folder) {
  std::wstring text = folder;
  while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  if (text.empty()) return !folder.empty();  // only separators: a root
  if (text.size() == 2 && text[1] == L':') {
    wchar_t c = text[0];
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  }
  return false;
}

bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) return true;
  if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  const std::size_t serverEnd = path.find_first_of(L"\\/", 2);
  if (serverEnd == std::wstring::npos || serverEnd == 2) return false;
  const std::size_t shareEnd = path.find_first_of(L"\\/", serverEnd + 1);
  return (shareEnd == std::wstring::npos ? path.size() : shareEnd) > serverEnd + 1;
}

std::wstring CanonicalFolder(const std::wstring& folder) {
  if (folder.empty()) return std::wstring();
  // A drive on its own ("C:", as the executable in a drive's root gives it) is that drive, not the
  // current folder on it that Windows would read.
  if (folder.size() >= 2 && IsLetter(folder[0]) && folder[1] == L':' &&
      folder.find_first_not_of(L"\\/", 2) == std::wstring::npos)
    return folder.substr(0, 2);
  std::wstring full;
  if (!ReadFullPathName(folder, &full)) {
    LogDebug() << L"GetFullPathName failed for the install dir; it is matched as given." << EndLine;
    full = folder;
  }
  full = CleanComponents(full);
  std::wstring longPath;
  if (!full.empty() && ReadLongPathName(full, &longPath)) full = CleanComponents(longPath);
  return full;
}

InstallDirRefusal CheckInstallDirForKilling(const std::wstring& given,
                                            const std::wstring& canonical) {
  if (given.empty()) return InstallDirRefusal::kNone;
  // "C:\Windows\.." is the drive too, however it is spelled.
  if (IsDriveOrRoot(given) || IsDriveOrRoot(canonical)) return InstallDirRefusal::kDriveOrRoot;
  // A part of a path, a typo or the next option taken as the value ("-d -ak") would match
  // whatever holds it anywhere.
  if (!IsFullPath(given)) return InstallDirRefusal::kNotFullPath;
  const std::wstring windows = WindowsFolder();
  if (SameOrInside(canonical, windows) || SameOrInside(windows, canonical)) {
    LogDebug() << L"The install dir " << canonical << L" meets the Windows folder " << windows
               << EndLine;
    return InstallDirRefusal::kSystemFolder;
  }
  if (IsSharedRoot(canonical)) {
    LogDebug() << L"The install dir " << canonical << L" is one of the machine's shared folders."
               << EndLine;
    return InstallDirRefusal::kSystemFolder;
  }
  return InstallDirRefusal::kNone;
}

const wchar_t* RefusalText(InstallDirRefusal refusal) {
  switch (refusal) {
    case InstallDirRefusal::kDriveOrRoot:
      return L"is a drive or root folder.";
    case InstallDirRefusal::kNotFullPath:
      return L"is not a full path.";
    case InstallDirRefusal::kSystemFolder:
      return L"is a system folder.";
    case InstallDirRefusal::kNone:
      break;
  }
  return L"";
}

}  // namespace vexa
