#include "platform/win32/win32_windows.h"

#include <new>

#include "platform/win32/windows_support.h"

namespace vexa::win32 {

namespace {

struct User32Api {
  decltype(&::EnumWindows) EnumWindows;
  decltype(&::GetWindowThreadProcessId) GetWindowThreadProcessId;
  decltype(&::IsWindowVisible) IsWindowVisible;
  decltype(&::PostMessageW) PostMessageW;
};

HMODULE LoadUser32() {
  // From the system folder only; systems without that flag (Windows 7 before KB2533623) refuse it
  // with ERROR_INVALID_PARAMETER and get the plain search, which finds the known DLLs there too.
  HMODULE module = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
    module = ::LoadLibraryW(L"user32.dll");
  return module;
}

template <typename Function>
bool LookUp(HMODULE module, const char* name, Function* function) {
  // Through the generic function pointer type, which converts to any other without a warning.
  *function =
      reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  return *function != nullptr;
}

struct LoadedUser32 {
  User32Api api{};
  bool found = false;
  DWORD error = ERROR_SUCCESS;
};

// The library stays loaded for the rest of the process, as an imported one would.
LoadedUser32 Load() {
  LoadedUser32 loaded;
  const HMODULE user32 = LoadUser32();
  loaded.found = user32 != nullptr && LookUp(user32, "EnumWindows", &loaded.api.EnumWindows) &&
                 LookUp(user32, "GetWindowThreadProcessId", &loaded.api.GetWindowThreadProcessId) &&
                 LookUp(user32, "IsWindowVisible", &loaded.api.IsWindowVisible) &&
                 LookUp(user32, "PostMessageW", &loaded.api.PostMessageW);
  if (!loaded.found) {
    loaded.error = ::GetLastError();
    if (loaded.error == ERROR_SUCCESS) loaded.error = ERROR_MOD_NOT_FOUND;
  }
  return loaded;
}

/// The calls, loaded on first use; null with the last error of the failed look-up set.
const User32Api* User32() {
  static const LoadedUser32 loaded = Load();
  if (!loaded.found) {
    ::SetLastError(loaded.error);
    return nullptr;
  }
  return &loaded.api;
}

struct Collection {
  const User32Api* api;
  std::vector<TopLevelWindow>* windows;
  bool outOfMemory;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  Collection& collection = *reinterpret_cast<Collection*>(context);
  DWORD pid = 0;
  // A window destroyed since the system listed it has no thread any more: it is no longer there.
  if (collection.api->GetWindowThreadProcessId(window, &pid) == 0) return TRUE;
  TopLevelWindow entry;
  entry.handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
  entry.processId = pid;
  entry.visible = collection.api->IsWindowVisible(window) != FALSE;
  // No exception may unwind through the system's frames.
  try {
    collection.windows->push_back(entry);
  } catch (const std::bad_alloc&) {
    collection.outOfMemory = true;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK StopAtFirstWindow(HWND, LPARAM) { return FALSE; }

DWORD WINAPI PrepareWindowList(LPVOID) {
  // The first enumeration of the process is what connects it to the desktop; one window is
  // enough for that.
  if (const User32Api* api = User32()) api->EnumWindows(StopAtFirstWindow, 0);
  return 0;
}

}  // namespace

void WindowListPreparation::Start() {
  if (started_) return;
  started_ = true;
  thread_.reset(::CreateThread(nullptr, 0, PrepareWindowList, nullptr, 0, nullptr));
}

void WindowListPreparation::Wait() {
  if (!thread_) return;
  ::WaitForSingleObject(thread_.get(), INFINITE);
  thread_.reset();
}

bool EnumWin32TopLevelWindows(std::vector<TopLevelWindow>* windows) {
  windows->clear();
  const User32Api* api = User32();
  if (api == nullptr) return false;
  Collection collection{api, windows, false};
  // EnumWindows may return FALSE without a failure (some systems do so for an empty list), so a
  // failure is a FALSE with an error the call itself set.
  ::SetLastError(ERROR_SUCCESS);
  const BOOL ok = api->EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&collection));
  if (collection.outOfMemory) {
    windows->clear();
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!ok && ::GetLastError() != ERROR_SUCCESS) {
    windows->clear();
    return false;
  }
  return true;
}

bool PostWin32CloseMessage(uint64_t window) {
  const User32Api* api = User32();
  if (api == nullptr) return false;
  return api->PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), WM_CLOSE, 0,
                           0) != FALSE;
}

}  // namespace vexa::win32
