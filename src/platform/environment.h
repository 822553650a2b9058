// The environment and the path of the running executable, read through the platform.
#pragma once

#include <string>

namespace vexa {

/// The folder of the running executable, without a trailing separator; empty when unknown.
std::wstring GetExeFolder();
/// The full path of the running executable, read whole however long it is; empty when unknown.
std::wstring GetExePath();
/// The text before the last '\' or '/', or the whole text when it has neither.
std::wstring StripLastComponent(const std::wstring& path);

/// Reads an environment variable whole. False when it is unset or empty.
bool ReadEnvironmentVariable(const std::wstring& name, std::wstring* value);
/// The full path of `path` as the system reads it (GetFullPathName). False on failure.
bool ReadFullPathName(const std::wstring& path, std::wstring* full);
/// `path` with its short (8.3) components in their long form (GetLongPathName). False on failure,
/// which includes a path that does not exist.
bool ReadLongPathName(const std::wstring& path, std::wstring* longPath);
/// The Windows folder (GetWindowsDirectory). False on failure.
bool ReadWindowsFolder(std::wstring* folder);
/// True when the variable holds exactly "1".
bool IsSwitchOn(const std::wstring& name);

}  // namespace vexa
