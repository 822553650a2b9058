// The program: the run on the real machine.
#include "main/run.h"
#include "platform/win32/win32_platform.h"
#include "state/process_state.h"

int wmain(int argc, wchar_t** argv) {
  vexa::LoadDllsFromSystemFolderOnly();
  auto platform = vexa::MakeWin32Platform();
  vexa::SetPlatform(platform.get());
  vexa::ResetProcessState();
  int result = vexa::Run(argc, argv);
  vexa::ResetProcessState();  // flushes and closes the log before the platform goes away
  vexa::SetPlatform(nullptr);
  return result;
}
