// The one spelling in which a path is compared with the install dir: what the system opens for
// it, whatever spelling a process, the service manager or a handle kept.
#pragma once

#include <string>

namespace vexa {

/// The long form of `path` for comparison: a "\\?\" or "\??\" before a drive ("\\?\C:\...") or a
/// share ("\\?\UNC\server\share\...") taken off, '/' read as '\', and, where a component may be a
/// short (8.3) name (the path holds a '~'), the longest leading part of the path that exists in
/// its long form (GetLongPathName), the rest as given. A path in no other spelling comes back as
/// it is; letter case is kept (compare with PathCaseKey). Needs the platform to be set.
std::wstring LongPathForm(const std::wstring& path);

}  // namespace vexa
