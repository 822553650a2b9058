// The program: the run on the real machine.
#include "main/run.h"
#include "platform/win32/win32_platform.h"
#include "state/process_state.h"

int wmain(int argc, wchar_t** argv) {
  vexa::LoadDllsFromSystemFolderOnly();
  // Work the run abandoned at a deadline (a handle scan's threads, blocked in a call or told to
  // stop) may still call the platform while the process ends: the platform is never destroyed,
  // and goes with the process.
  vexa::Platform* platform = vexa::MakeWin32Platform().release();
  vexa::SetPlatform(platform);
  vexa::ResetProcessState();
  int result = vexa::Run(argc, argv);
  vexa::ResetProcessState();  // flushes and closes the log before the process ends
  return result;
}
