// The hostile test programs' way into their own process parameters: the block the process
// environment block points to, which holds the image path and the command line that other
// processes read from outside.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <winternl.h>
// clang-format on

namespace vexa::hostile {

/// The process's own PEB, found as other processes find it.
inline PEB* OwnPeb() {
  PROCESS_BASIC_INFORMATION basic = {};
  ULONG returned = 0;
  NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic,
                            &returned);
  return basic.PebBaseAddress;
}

/// The slot in the PEB that holds the parameters pointer, written through a volatile pointer so
/// that a flip is one plain 8-byte store.
inline RTL_USER_PROCESS_PARAMETERS* volatile* ParametersSlot() {
  return reinterpret_cast<RTL_USER_PROCESS_PARAMETERS* volatile*>(&OwnPeb()->ProcessParameters);
}

/// Committed, readable and writable memory of its own, page aligned.
inline void* NewPages(SIZE_T bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

/// An address where nothing is mapped any more: pages allocated and released again.
inline void* ReleasedAddress() {
  void* pages = NewPages(0x10000);
  VirtualFree(pages, 0, MEM_RELEASE);
  return pages;
}

/// Sleeps until the process is killed.
[[noreturn]] inline void SleepForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace vexa::hostile
