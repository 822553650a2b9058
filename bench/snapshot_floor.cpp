// The floor for a snapshot: the least a program must do to know the executable path and the
// command line of every process, and nothing else. It lists the processes, and for each one opens
// it, asks the NT layer for its environment block, reads the block's parameters pointer, the
// parameters and the two strings, and closes it (through the owner the tool uses). It prints
// nothing; the bench times it from start to exit against `vexa -l`.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <psapi.h>
#include <winternl.h>

#include <cstdint>

#include "platform/win32/win32_handles.h"

namespace {

using QueryFunction = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// Offsets in the 64-bit PEB and RTL_USER_PROCESS_PARAMETERS.
constexpr std::size_t kProcessParametersOffset = 0x20;
constexpr std::size_t kImagePathNameOffset = 0x60;
constexpr std::size_t kCommandLineOffset = 0x70;

struct CountedString {
  uint16_t length;
  uint16_t maximumLength;
  uint32_t padding;
  uint64_t buffer;
};

// 64 KB holds the longest UNICODE_STRING there is.
wchar_t text[32768 + 1];

void ReadProcess(QueryFunction query, DWORD pid) {
  const vexa::win32::UniqueNullHandle owner(
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!owner) return;
  const HANDLE process = owner.get();
  PROCESS_BASIC_INFORMATION basic = {};
  ULONG returned = 0;
  SIZE_T read = 0;
  uint64_t parametersAddress = 0;
  unsigned char parameters[128];
  if (query(process, 0, &basic, sizeof basic, &returned) >= 0 && basic.PebBaseAddress != nullptr &&
      ::ReadProcessMemory(
          process, reinterpret_cast<const char*>(basic.PebBaseAddress) + kProcessParametersOffset,
          &parametersAddress, sizeof parametersAddress, &read) &&
      ::ReadProcessMemory(process, reinterpret_cast<const void*>(parametersAddress), parameters,
                          sizeof parameters, &read)) {
    CountedString image;
    CountedString commandLine;
    __builtin_memcpy(&image, parameters + kImagePathNameOffset, sizeof image);
    __builtin_memcpy(&commandLine, parameters + kCommandLineOffset, sizeof commandLine);
    if (image.length != 0 && commandLine.length != 0 &&
        ::ReadProcessMemory(process, reinterpret_cast<const void*>(image.buffer), text,
                            image.length, &read)) {
      ::ReadProcessMemory(process, reinterpret_cast<const void*>(commandLine.buffer), text,
                          commandLine.length, &read);
    }
  }
}

}  // namespace

int main() {
  const QueryFunction query = reinterpret_cast<QueryFunction>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr) return 1;
  static DWORD ids[4096];
  DWORD bytes = 0;
  if (!::K32EnumProcesses(ids, sizeof ids, &bytes)) return 1;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    if (ids[i] != 0) ReadProcess(query, ids[i]);
  }
  return 0;
}
