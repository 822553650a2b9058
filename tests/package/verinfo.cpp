// Prints what Explorer's properties and inventory tools read from an executable: its version
// resource strings, its fixed file version, and whether it carries an application manifest.
//
//   vexa_verinfo.exe path\to\vexa.exe
#include <windows.h>

#include "platform/win32/win32_handles.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Converts in two calls: the first, given no buffer, returns the byte count, and the second fills
// a string of that size. The length of -1 makes the count include the terminating zero, where
// fputs stops.
void PrintUtf8(const wchar_t* label, const std::wstring& value) {
  std::wstring line = std::wstring(label) + L"=" + value + L"\n";
  int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &bytes[0], n, nullptr, nullptr);
  std::fputs(bytes.c_str(), stdout);
}

// One call proves that a resource of the type exists, so it sets the caller's flag and returns
// FALSE to end the enumeration.
BOOL CALLBACK FoundManifest(HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) {
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: vexa_verinfo.exe file.exe\n", stderr);
    return 2;
  }
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    std::fprintf(stderr, "no version resource (%lu)\n", GetLastError());
    return 1;
  }
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) return 1;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  // The root block yields a pointer into `data`, not a copy, so the buffer has to outlive its use.
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed) {
    wchar_t text[64];
    // Each DWORD packs two 16-bit parts, high word first: 0x00010002 and 0x00030004 print as
    // 1.2.3.4.
    swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
             LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
             LOWORD(fixed->dwFileVersionLS));
    PrintUtf8(L"FixedFileVersion", text);
  }
  for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"ProductName", L"ProductVersion",
                              L"OriginalFilename"}) {
    // Only strings stored under this language and code page block are found; a missing one prints
    // no line.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value)
      PrintUtf8(name, value);
  }

  bool manifest = false;
  // Mapped as data, the executable's resources can be listed without running its code.
  const vexa::win32::UniqueModule module(
      LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (module) {
    // Type 24 is RT_MANIFEST.
    EnumResourceNamesW(module.get(), MAKEINTRESOURCEW(24), FoundManifest,
                       reinterpret_cast<LONG_PTR>(&manifest));
  }
  PrintUtf8(L"Manifest", manifest ? L"yes" : L"no");
  return 0;
}
