// A stand-in for a product process in the end-to-end tests: it does nothing until it is killed.
//
// An argument made only of digits makes it exit by itself after that many milliseconds, for tests
// that need a process to vanish on its own; every other argument is ignored, so a test can give it
// whatever command line it needs. It prints nothing.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  DWORD lifetime = INFINITE;
  for (int i = 1; i < argc; ++i) {
    if (IsNumber(argv[i])) lifetime = static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10));
  }
  Sleep(lifetime);
  return 0;
}
