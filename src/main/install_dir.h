#pragma once

#include <cstdint>
#include <string>

namespace vexa {

/// Sets the install dir from -d, from the product's environment variable, or from the parent of the
/// executable's folder. 0 when set, -1 when the product's variable is missing.
int32_t ResolveInstallDir();

/// True for a folder that is a whole drive or a root: "C:", "C:\", "\", "/", either separator,
/// trailing separators ignored.
bool IsDriveOrRoot(const std::wstring& folder);

}  // namespace vexa
