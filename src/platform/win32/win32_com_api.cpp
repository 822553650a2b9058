#include "platform/win32/win32_com_api.h"

namespace vexa::win32 {

namespace {

HMODULE LoadSystemLibrary(const wchar_t* name) {
  // From the system folder only; systems without that flag (Windows 7 before KB2533623) refuse it
  // with ERROR_INVALID_PARAMETER and get the plain search, which finds the known DLLs there too.
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
    module = ::LoadLibraryW(name);
  return module;
}

template <typename Function>
bool LookUp(HMODULE module, const char* name, Function* function) {
  // Through the generic function pointer type, which converts to any other without a warning.
  *function =
      reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  return *function != nullptr;
}

DWORD& LoadError() {
  static DWORD error = ERROR_SUCCESS;
  return error;
}

// The libraries stay loaded for the rest of the process, as imported ones would.
const ComApi* Load() {
  static ComApi api;
  const HMODULE ole32 = LoadSystemLibrary(L"ole32.dll");
  const HMODULE oleaut32 = ole32 ? LoadSystemLibrary(L"oleaut32.dll") : nullptr;
  const bool found = oleaut32 != nullptr && LookUp(ole32, "CoInitializeEx", &api.CoInitializeEx) &&
                     LookUp(ole32, "CoInitializeSecurity", &api.CoInitializeSecurity) &&
                     LookUp(ole32, "CoUninitialize", &api.CoUninitialize) &&
                     LookUp(ole32, "CoCreateInstance", &api.CoCreateInstance) &&
                     LookUp(ole32, "CoSetProxyBlanket", &api.CoSetProxyBlanket) &&
                     LookUp(oleaut32, "SysAllocString", &api.SysAllocString) &&
                     LookUp(oleaut32, "SysFreeString", &api.SysFreeString) &&
                     LookUp(oleaut32, "SysStringLen", &api.SysStringLen) &&
                     LookUp(oleaut32, "VariantInit", &api.VariantInit) &&
                     LookUp(oleaut32, "VariantClear", &api.VariantClear);
  if (found) return &api;
  LoadError() = ::GetLastError();
  return nullptr;
}

}  // namespace

const ComApi* Com() {
  static const ComApi* const api = Load();
  if (api == nullptr) ::SetLastError(LoadError());
  return api;
}

HRESULT ComUnavailable() {
  const DWORD error = LoadError();
  return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
}

}  // namespace vexa::win32
