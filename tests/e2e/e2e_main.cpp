// The end-to-end test program:
//
//   vexa_e2e.exe [gtest flags] <path of vexa.exe> <path of the worker program>
//
// The two paths may also come from VEXA_E2E_VEXA and VEXA_E2E_WORKER.
#include <gtest/gtest.h>

#include <cstdio>

#include "win_support.h"

namespace {

std::wstring FromEnvironment(const wchar_t* name) {
  wchar_t value[MAX_PATH * 4] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 4);
  return n > 0 && n < MAX_PATH * 4 ? value : L"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vexa::e2e::ProgramPaths& paths = vexa::e2e::Programs();
  paths.vexa = argc > 1 ? argv[1] : FromEnvironment(L"VEXA_E2E_VEXA");
  paths.worker = argc > 2 ? argv[2] : FromEnvironment(L"VEXA_E2E_WORKER");
  if (paths.vexa.empty() || paths.worker.empty()) {
    std::fprintf(stderr, "usage: vexa_e2e [gtest flags] <vexa.exe> <worker.exe>\n");
    return 2;
  }
  // The build may pass paths with forward slashes (or, under Wine, host paths): make them whole
  // Windows paths before the tests copy them.
  paths.vexa = vexa::e2e::CanonicalPath(paths.vexa);
  paths.worker = vexa::e2e::CanonicalPath(paths.worker);
  return RUN_ALL_TESTS();
}
