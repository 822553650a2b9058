// A process that holds DLLs loaded, as a shell with a product's extension does, for the end-to-end
// tests of holders: run from outside the install dir, it loads every DLL named on its command line
// by its full path and then waits until it is killed. It exits with code 3 when a DLL does not
// load, so a test sees at once that the holder holds nothing.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (LoadLibraryW(argv[i]) == nullptr) return 3;
  }
  Sleep(INFINITE);
  return 0;
}
