// A product process that is readable only part of the time: every couple of milliseconds it
// swaps the PEB's parameters pointer between the real block and null, so that a reader of its
// image path and command line sometimes gets them and sometimes fails. It runs until it is killed;
// its arguments are ignored, so a test can give it whatever command line it needs.
#include "own_parameters.h"
// clang-format off
#include <mmsystem.h>
// clang-format on

int wmain(int, wchar_t**) {
  RTL_USER_PROCESS_PARAMETERS* const real = *vexa::hostile::ParametersSlot();
  // Finer sleeps than the default tick, so the flips come every few milliseconds.
  timeBeginPeriod(1);
  for (bool readable = false;; readable = !readable) {
    *vexa::hostile::ParametersSlot() = readable ? real : nullptr;
    Sleep(2);
  }
}
