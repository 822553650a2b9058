#pragma once

#include <cstdint>
#include <string>

namespace vexa {

struct RunSettings;

/// Sets the install dir from -d, from the product's environment variable, or from the parent of the
/// executable's folder, and its canonical spelling for matching beside it. 0 when set, -1 when the
/// product's variable is missing.
int32_t ResolveInstallDir();

/// True for a folder that is a whole drive or a root: "C:", "C:\", "\", "/", either separator,
/// trailing separators ignored.
bool IsDriveOrRoot(const std::wstring& folder);

/// True for a path that names its root itself: a drive letter with a root ("C:\...") or a UNC
/// share ("\\server\share..."), either separator.
bool IsFullPath(const std::wstring& path);

/// A path given in one of the system's namespace spellings ("\\?\C:\...", "\\.\C:\...",
/// "\??\C:\...", "\\?\UNC\server\share\...") as the plain folder of a drive or share it names.
struct PlainSpelling {
  /// The plain spelling ("C:\...", "\\server\share\..."); the path itself when it has no such
  /// prefix or names no drive or share.
  std::wstring path;
  /// False for a volume, a device or the object namespace ("\\?\Volume{...}",
  /// "\\.\GLOBALROOT\..."): no drive or share.
  bool mapped = true;
  /// False when the system reads the prefixed path as another folder than `path`, or as none:
  /// "\\?\" takes dots, blanks and forward slashes literally, and ".." in "\\.\C:\..\x"
  /// climbs above the drive.
  bool exact = true;
};
PlainSpelling ReadAsPlainFolder(const std::wstring& path);

/// The one spelling of `folder` that processes are matched against: the full path as the system
/// reads it (relative paths against the current folder), without trailing separators, "." and
/// ".." resolved, every component without trailing dots and blanks, short (8.3) components in
/// their long form when the folder exists, a namespace prefix that maps to a drive or share
/// taken off first. Where a system call fails the rest is still done.
std::wstring CanonicalFolder(const std::wstring& folder);

/// Why the kill modes, --stop and --restore must not act on an install dir, or kNone.
enum class InstallDirRefusal {
  kNone,
  kDriveOrRoot,
  kNotFullPath,
  kSystemFolder,
  kNoPlainFolder,
  kEmpty,
  kProductVariableNotSet
};

/// Checks the install dir as given (in its plain spelling) and in its canonical spelling against
/// the drive roots, the Windows folder (the folder itself, anything inside it or containing it)
/// and the machine's shared roots (the Program Files folders, ProgramData, the Users folder and
/// each user profile folder). An empty install dir is refused: it names no installation, so a
/// run against it would find nothing and report the product down.
InstallDirRefusal CheckInstallDirForKilling(const std::wstring& given,
                                            const std::wstring& canonical);

/// The check of this run's install dir; an empty one read from the product's variable is
/// kProductVariableNotSet.
InstallDirRefusal CheckInstallDirForKilling(const RunSettings& settings);

/// The end of the refusal message: "is a drive or root folder." and so on; empty for kNone.
const wchar_t* RefusalText(InstallDirRefusal refusal);

/// The whole refusal line: "Refusing to kill processes: the install dir C:\ is a drive or root
/// folder.", "... the product variable OVNCORE is not set."; empty for kNone.
std::wstring RefusalMessage(InstallDirRefusal refusal, const RunSettings& settings);

}  // namespace vexa
