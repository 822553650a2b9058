// Owners for kernel handles and system memory: the traits of UniqueResource for each kind. Plain
// Win32 without COM, so that the Windows test and bench programs can use them too.
#pragma once

#include "platform/unique_resource.h"
#include "platform/win32/windows_support.h"

namespace vexa::win32 {

/// The value a kind of handle takes when it holds nothing: OpenProcess and OpenProcessToken give
/// NULL, CreateFileW and CreateToolhelp32Snapshot give INVALID_HANDLE_VALUE.
enum class InvalidValue { kNull, kInvalidHandleValue };

template <InvalidValue kInvalid>
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept {
    return kInvalid == InvalidValue::kNull ? nullptr : INVALID_HANDLE_VALUE;
  }
  /// CloseHandle with its own last error, for a caller that reports a failed close.
  static bool CloseReportingError(Type handle) noexcept { return ::CloseHandle(handle) != FALSE; }
  /// The last error survives the close, so that an owner going out of scope after a failing call
  /// leaves that call's error to the caller.
  static void Close(Type handle) noexcept {
    const DWORD error = ::GetLastError();
    CloseReportingError(handle);
    ::SetLastError(error);
  }
};

using NullHandleTraits = KernelHandleTraits<InvalidValue::kNull>;
using FileHandleTraits = KernelHandleTraits<InvalidValue::kInvalidHandleValue>;
/// Processes, threads, tokens, events, pipes: handles that are NULL when the call failed.
using UniqueNullHandle = UniqueResource<NullHandleTraits>;
/// Files and snapshots: handles that are INVALID_HANDLE_VALUE when the call failed.
using UniqueFileHandle = UniqueResource<FileHandleTraits>;

/// A search of FindFirstFileW, ended once by FindClose.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type search) noexcept { ::FindClose(search); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

/// A module loaded by LoadLibraryExW, unloaded once.
struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type module) noexcept { ::FreeLibrary(module); }
};
using UniqueModule = UniqueResource<ModuleTraits>;

/// Memory from LocalAlloc (or allocated by FormatMessageW for its caller), freed once.
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type memory) noexcept { ::LocalFree(memory); }
};
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

}  // namespace vexa::win32
