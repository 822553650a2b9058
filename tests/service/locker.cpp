// A process outside the install dir that keeps files of it open without sharing them, as a log
// viewer or a scanner does, for the end-to-end tests of the proof that the install dir can be
// replaced: it opens every file named on its command line for reading and writing with no
// sharing, loads every argument that ends in ".dll" instead, and then waits until it is killed.
// It exits with code 3 when one of them cannot be opened or loaded, so a test sees at once that it
// holds nothing. Environment variables in an argument (%NAME%) are expanded first, so that its
// command line need not name the install dir.
#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  std::vector<HANDLE> held;
  for (int i = 1; i < argc; ++i) {
    std::vector<wchar_t> expanded(32768);
    if (ExpandEnvironmentStringsW(argv[i], expanded.data(), static_cast<DWORD>(expanded.size())) ==
        0)
      return 3;
    const std::wstring path(expanded.data());
    const bool dll = path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".dll") == 0;
    if (dll) {
      if (LoadLibraryW(path.c_str()) == nullptr) return 3;
      continue;
    }
    // The test looks whether the file is held yet by opening it itself: an open that meets its
    // look is tried again, for a few seconds.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 500 && file == INVALID_HANDLE_VALUE; ++attempt) {
      file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
      Sleep(10);
    }
    if (file == INVALID_HANDLE_VALUE) return 3;
    held.push_back(file);
  }
  Sleep(INFINITE);
  return 0;
}
