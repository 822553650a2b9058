#include "platform/win32/win32_named_objects.h"

#include <atomic>
#include <cstring>

#include "platform/win32/win32_handles.h"
#include "platform/win32/windows_support.h"

#include <sddl.h>

namespace vexa::win32 {

namespace {

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle.value()); }
Handle FromHandle(HANDLE handle) { return Handle(reinterpret_cast<std::uintptr_t>(handle)); }

// Protected (P) so that no inherited entry reaches the object; all access (GA) for the built-in
// Administrators (BA) and SYSTEM (SY), nothing for anyone else.
constexpr wchar_t kAdminOnly[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

// Runs `make` with security attributes that carry the administrators' DACL; the last error is
// the one `make` left.
template <typename Make>
HANDLE WithAdminAttributes(Make make) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  HANDLE made = make(&attributes);
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  ::SetLastError(error);
  return made;
}

// Maps the first `size` bytes of a section for one copy.
template <typename Copy>
bool WithView(Handle section, DWORD access, uint32_t size, Copy copy) {
  void* view = ::MapViewOfFile(ToHandle(section), access, 0, 0, size);
  if (view == nullptr) return false;
  copy(view);
  if (!::UnmapViewOfFile(view)) return false;
  return true;
}

}  // namespace

Handle CreateAdminMutex(const std::wstring& name) {
  return FromHandle(WithAdminAttributes([&name](SECURITY_ATTRIBUTES* attributes) {
    return ::CreateMutexW(attributes, FALSE, name.c_str());
  }));
}

Handle CreateAdminSection(const std::wstring& name, uint32_t size) {
  return FromHandle(WithAdminAttributes([&name, size](SECURITY_ATTRIBUTES* attributes) {
    return ::CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, size,
                                name.c_str());
  }));
}

bool ReadSection(Handle section, void* buffer, uint32_t size) {
  // A 4-byte value is read with one aligned load, so that a writer meanwhile cannot tear it.
  return WithView(section, FILE_MAP_READ, size, [buffer, size](const void* view) {
    if (size == sizeof(uint32_t)) {
      const uint32_t value =
          reinterpret_cast<const std::atomic<uint32_t>*>(view)->load(std::memory_order_acquire);
      std::memcpy(buffer, &value, sizeof value);
    } else {
      std::memcpy(buffer, view, size);
    }
  });
}

bool WriteSection(Handle section, const void* bytes, uint32_t size) {
  return WithView(section, FILE_MAP_WRITE, size, [bytes, size](void* view) {
    if (size == sizeof(uint32_t)) {
      uint32_t value = 0;
      std::memcpy(&value, bytes, sizeof value);
      reinterpret_cast<std::atomic<uint32_t>*>(view)->store(value, std::memory_order_release);
    } else {
      std::memcpy(view, bytes, size);
    }
  });
}

namespace {

std::atomic<uint32_t> received{win::kNoConsoleControl};
// Set once the run has written what it did: a held close handler may return then. Made before
// the handler is installed and never closed, since a handler thread may still wait on it while
// the process ends.
HANDLE watchEnded = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  uint32_t none = win::kNoConsoleControl;
  received.compare_exchange_strong(none, type);
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends once this returns: the run gets until the system stops waiting.
      if (watchEnded != nullptr) ::WaitForSingleObject(watchEnded, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool WatchConsoleControl() {
  if (watchEnded == nullptr) watchEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watchEnded == nullptr) return false;
  ::ResetEvent(watchEnded);
  received.store(win::kNoConsoleControl);
  return ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

uint32_t ConsoleControlReceived() { return received.load(); }

void EndConsoleControlWatch() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  if (watchEnded != nullptr) ::SetEvent(watchEnded);
}

}  // namespace vexa::win32
