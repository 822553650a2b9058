#pragma once

#include <cstdint>
#include <string>

namespace vexa {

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

/// The one spelling of `folder` that processes are matched against: the full path as the system
/// reads it (relative paths against the current folder), without trailing separators, "." and
/// ".." resolved, every component without trailing dots and blanks, short (8.3) components in
/// their long form when the folder exists. Where a system call fails the rest is still done.
std::wstring CanonicalFolder(const std::wstring& folder);

/// Why the kill modes must not act on an install dir, or kNone.
enum class InstallDirRefusal { kNone, kDriveOrRoot, kNotFullPath, kSystemFolder };

/// Checks the install dir as given and in its canonical spelling against the drive roots, the
/// Windows folder (the folder itself, anything inside it or containing it) and the machine's
/// shared roots (the Program Files folders, ProgramData, the Users folder and each user profile
/// folder). An empty install dir names nothing and is not refused.
InstallDirRefusal CheckInstallDirForKilling(const std::wstring& given,
                                            const std::wstring& canonical);

/// The end of the refusal message: "is a drive or root folder." and so on; empty for kNone.
const wchar_t* RefusalText(InstallDirRefusal refusal);

}  // namespace vexa
