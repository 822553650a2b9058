// Files of the real platform: CreateFileW handles behind the File interface.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace vexa::win32 {

/// Null when CreateFileW fails; the last error is then CreateFileW's.
std::unique_ptr<File> OpenWin32File(const std::wstring& path, FileMode mode);

/// CreateDirectoryW with a DACL for Administrators and SYSTEM only (Platform::CreateAdminFolder).
bool CreateAdminFolder(const std::wstring& path);

/// The owner and DACL of a file or folder (Platform::GetFileSecurity).
bool GetWin32FileSecurity(const std::wstring& path, FileSecurity* security);

}  // namespace vexa::win32
