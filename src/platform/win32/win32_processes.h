// The process list and a process's lineage, as the real platform reads them: through the NT layer
// where it can, through the documented calls otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/windows_support.h"

namespace vexa::win32 {

/// A function of a loaded module, null when the module or the export is missing.
template <typename Function>
Function LookUpFunction(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  const FARPROC address = ::GetProcAddress(module, name);
  // Through the generic function pointer type, which converts to any other without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

/// The NT layer has no import library in every toolchain, so its functions are looked up; each is
/// null where ntdll lacks it.
struct NtApi {
  LONG(NTAPI* NtQueryInformationProcess)
  (HANDLE process, ULONG infoClass, PVOID buffer, ULONG length, PULONG returned) = nullptr;
  ULONG(NTAPI* RtlNtStatusToDosError)(LONG status) = nullptr;
  LONG(NTAPI* NtQuerySystemInformation)
  (ULONG infoClass, PVOID buffer, ULONG length, PULONG returned) = nullptr;
};

/// ntdll's functions, looked up at the first call.
const NtApi& Nt();

/// PROCESS_BASIC_INFORMATION with the names of its published layout.
struct BasicInformation {
  LONG ExitStatus;
  PVOID PebBaseAddress;
  ULONG_PTR AffinityMask;
  LONG BasePriority;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR InheritedFromUniqueProcessId;
};
/// NtQueryInformationProcess(ProcessBasicInformation) into `basic`; its NT status. Only where
/// Nt() found the function.
LONG QueryBasicInformation(HANDLE process, BasicInformation* basic);

/// The IDs of the running processes, as EnumProcesses gives them. From one query of the process
/// information of the whole machine, in a buffer kept from one call to the next and sized by what
/// the last call needed; through K32EnumProcesses where ntdll lacks that query.
class ProcessList {
 public:
  bool Enumerate(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned);

 private:
  bool EnumerateFromSystemInformation(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned);

  std::vector<unsigned char> processInformation_;
};

/// The parent process ID and the creation time (100 ns units since 1601) of a process; false
/// when the process cannot be opened or asked.
bool GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime);

}  // namespace vexa::win32
