// A process that holds DLLs loaded, as a shell with a product's extension does, for the end-to-end
// tests of holders: run from outside the install dir, it loads every DLL named on its command line
// by its full path and then waits until it is killed. It exits with code 3 when a DLL does not
// load, so a test sees at once that the holder holds nothing. Environment variables in an
// argument (%NAME%) are expanded first: a holder whose command line named the install dir would
// belong to the installation, as a shell holding an extension does not.
#include <windows.h>

#include <vector>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    std::vector<wchar_t> path(32768);
    if (ExpandEnvironmentStringsW(argv[i], path.data(), static_cast<DWORD>(path.size())) == 0)
      return 3;
    if (LoadLibraryW(path.data()) == nullptr) return 3;
  }
  Sleep(INFINITE);
  return 0;
}
