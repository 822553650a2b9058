#include "main/install_dir.h"

#include <algorithm>
#include <vector>

#include "log/log_stream.h"
#include "platform/environment.h"
#include "platform/path_case.h"
#include "state/run_settings.h"

namespace vexa {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool SameText(const std::wstring& a, const std::wstring& b) { return SamePathCase(a, b); }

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

// Where a path leaves the Win32 namespace: "\\?\" and "\??\" hand the rest to the system as it
// is, "\\.\" (or any of the four with a forward slash) is read as a device path, dots and ".."
// resolved.
enum class Namespace { kNone, kLiteral, kDevice };

Namespace PrefixOf(const std::wstring& path) {
  if (path.size() < 4) return Namespace::kNone;
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\??\\") == 0)
    return Namespace::kLiteral;
  if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
      IsSeparator(path[3]))
    return Namespace::kDevice;
  return Namespace::kNone;
}

// Whether the components after the root of `plain` (from `at` on) name, read as `kind` reads
// them, the folder they name in the plain spelling. `names` is how many leading components are
// the root's own (server and share) and must be plain names.
bool SameFolderInPlainSpelling(const std::wstring& plain, std::size_t at, std::size_t names,
                               Namespace kind) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (std::size_t i = at; i <= plain.size(); ++i) {
    if (i == plain.size() || IsSeparator(plain[i])) {
      if (i < plain.size() && plain[i] == L'/' && kind == Namespace::kLiteral) return false;
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(plain[i]);
    }
  }
  while (parts.size() > names && parts.back().empty()) parts.pop_back();  // trailing separators
  std::size_t depth = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::wstring& name = parts[i];
    const bool dots = name == L"." || name == L"..";
    if (i < names) {
      if (name.empty() || dots) return false;
      continue;
    }
    if (kind == Namespace::kLiteral) {
      // Taken literally: no such folder, or one that the plain spelling would not reach.
      if (name.empty() || dots || name.back() == L'.' || name.back() == L' ') return false;
    } else if (name == L"..") {
      // A device path's root is "\\.\" itself: this climbs out of the drive or share.
      if (depth == 0) return false;
      --depth;
    } else if (!name.empty() && name != L".") {
      ++depth;
    }
  }
  return true;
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

PlainSpelling ReadAsPlainFolder(const std::wstring& path) {
  const Namespace kind = PrefixOf(path);
  if (kind == Namespace::kNone) return {path, true, true};
  const std::wstring rest = path.substr(4);
  PlainSpelling result;
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == L':') {
    result.path = rest;
    const std::size_t below = rest.size() > 2 && IsSeparator(rest[2]) ? 3 : 2;
    result.exact = SameFolderInPlainSpelling(rest, below, 0, kind);
  } else if (rest.size() >= 3 && SameText(rest.substr(0, 3), L"UNC") &&
             (rest.size() == 3 || IsSeparator(rest[3]))) {
    result.path = L"\\\\" + rest.substr(std::min<std::size_t>(4, rest.size()));
    result.exact = SameFolderInPlainSpelling(result.path, 2, 2, kind);
  } else {
    // A volume, a device, the object namespace: nothing that a drive letter or a share names.
    return {path, false, false};
  }
  // "\\?\UNC\?\C:\..." names a share "?" that the plain spelling reads as a prefix again.
  if (PrefixOf(result.path) != Namespace::kNone) {
    result = ReadAsPlainFolder(result.path);
    result.exact = false;
  }
  return result;
}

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

std::wstring CanonicalFolder(const std::wstring& given) {
  if (given.empty()) return std::wstring();
  // The processes' paths are plain: "\\?\C:\Orvane\Core" is matched as "C:\Orvane\Core".
  const PlainSpelling plain = ReadAsPlainFolder(given);
  const std::wstring& folder = plain.mapped ? plain.path : given;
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
  if (given.empty()) return InstallDirRefusal::kEmpty;
  // "\\?\C:\" is "C:\" and "\\.\C:\Windows" is the Windows folder: the checks read the plain
  // spelling, and what has none is refused.
  const PlainSpelling plain = ReadAsPlainFolder(given);
  if (!plain.mapped) {
    LogDebug() << L"The install dir " << given << L" names no drive or share." << EndLine;
    return InstallDirRefusal::kNoPlainFolder;
  }
  // "C:\Windows\.." is the drive too, however it is spelled.
  if (IsDriveOrRoot(plain.path) || IsDriveOrRoot(canonical)) return InstallDirRefusal::kDriveOrRoot;
  // A part of a path, a typo or the next option taken as the value ("-d -ak") would match
  // whatever holds it anywhere.
  if (!IsFullPath(plain.path)) return InstallDirRefusal::kNotFullPath;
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
  // Matched as the plain folder, which is not the one the prefixed path names.
  if (!plain.exact) {
    LogDebug() << L"The install dir " << given << L" does not name the folder " << plain.path
               << EndLine;
    return InstallDirRefusal::kNoPlainFolder;
  }
  return InstallDirRefusal::kNone;
}

InstallDirRefusal CheckInstallDirForKilling(const RunSettings& settings) {
  if (settings.installDir.empty() && !settings.productInstallDirProvided &&
      !settings.productString.empty())
    return InstallDirRefusal::kProductVariableNotSet;
  return CheckInstallDirForKilling(settings.installDir, settings.matchDir);
}

const wchar_t* RefusalText(InstallDirRefusal refusal) {
  switch (refusal) {
    case InstallDirRefusal::kDriveOrRoot:
      return L"is a drive or root folder.";
    case InstallDirRefusal::kNotFullPath:
      return L"is not a full path.";
    case InstallDirRefusal::kSystemFolder:
      return L"is a system folder.";
    case InstallDirRefusal::kNoPlainFolder:
      return L"is not a folder of a drive or share.";
    case InstallDirRefusal::kEmpty:
      return L"is empty.";
    case InstallDirRefusal::kProductVariableNotSet:
      return L"is not set.";
    case InstallDirRefusal::kNone:
      break;
  }
  return L"";
}

std::wstring RefusalMessage(InstallDirRefusal refusal, const RunSettings& settings) {
  std::wstring subject;
  switch (refusal) {
    case InstallDirRefusal::kNone:
      return std::wstring();
    case InstallDirRefusal::kProductVariableNotSet:
      subject = L"the product variable " + settings.productString;
      break;
    case InstallDirRefusal::kEmpty:
      subject = L"the install dir";
      break;
    default:
      subject = L"the install dir " + settings.installDir;
      break;
  }
  return L"Refusing to kill processes: " + subject + L" " + RefusalText(refusal);
}

}  // namespace vexa
