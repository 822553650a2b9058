// Files of the real platform: CreateFileW handles behind the File interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa::win32 {

/// Null when CreateFileW fails; the last error is then CreateFileW's.
std::unique_ptr<File> OpenWin32File(const std::wstring& path, FileMode mode);

/// CreateDirectoryW with a DACL for Administrators and SYSTEM only (Platform::CreateAdminFolder).
bool CreateAdminFolder(const std::wstring& path);

/// The owner and DACL of a file or folder (Platform::GetFileSecurity).
bool GetWin32FileSecurity(const std::wstring& path, FileSecurity* security);

/// The entries of a folder with their attributes (Platform::ListFolder).
bool ListWin32Folder(const std::wstring& folder, std::vector<FolderEntry>* entries);

/// Opens a file as its replacement would and closes it at once (Platform::OpenForReplacement).
bool OpenWin32ForReplacement(const std::wstring& path, ReplacementOpen how);

}  // namespace vexa::win32
