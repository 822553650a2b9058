// The one way into the Windows headers. Every file of the real platform includes this instead of
// <windows.h>, so that all of them see the same target version and the same macros.
#pragma once

#ifndef _WIN32
#error "windows_support.h is for Windows builds only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Windows 7 is the oldest system the tool supports; from it on the process status functions live
// in kernel32 as K32*.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#elif _WIN32_WINNT < 0x0601
#error "_WIN32_WINNT must be 0x0601 or later"
#endif
// Declares the process status functions under their kernel32 names (K32EnumProcesses, ...).
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif

// windows.h must come before the others.
// clang-format off
#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>
#include <oleauto.h>
#include <psapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <wbemidl.h>
#include <winsvc.h>
// clang-format on

// These macros would rename the Platform operations that share their names with Win32 functions
// (GetUserName to GetUserNameW, EnumProcesses to K32EnumProcesses, ...) in this folder only, so the
// overrides would no longer match the interface. The code here calls the W and K32 names directly.
#undef DeleteFile
#undef EnumDependentServices
#undef EnumProcesses
#undef EnumServicesStatus
#undef GetEnvironmentVariable
#undef GetFileAttributes
#undef GetFileSecurity
#undef GetFinalPathNameByHandle
#undef GetFullPathName
#undef GetLongPathName
#undef GetModuleFileName
#undef GetProcessImageFileName
#undef GetSystemDirectory
#undef GetUserName
#undef GetWindowsDirectory
#undef LookupPrivilegeValue
#undef OpenSCManager
#undef OpenService
#undef QueryDosDevice
#undef QueryFullProcessImageName
#undef QueryServiceConfig
#undef StartService
#undef StrStrI
