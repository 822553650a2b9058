#include "platform/win32/win32_processes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/win32_handles.h"

namespace vexa::win32 {

namespace {

uint64_t FileTimeTo100ns(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The parent process ID as a snapshot of the process list records it.
bool FindParentProcessId(uint32_t pid, uint32_t* parentPid) {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry;
  std::memset(&entry, 0, sizeof entry);
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) {
      *parentPid = entry.th32ParentProcessID;
      return true;
    }
  }
  return false;
}

// The parent a process's own basic information names, as the process list does.
bool ParentFromBasicInformation(HANDLE process, uint32_t* parentPid) {
  if (Nt().NtQueryInformationProcess == nullptr) return false;
  BasicInformation basic{};
  const DWORD error = ::GetLastError();
  const LONG status = QueryBasicInformation(process, &basic);
  ::SetLastError(error);
  if (status < 0) return false;
  *parentPid = static_cast<uint32_t>(basic.InheritedFromUniqueProcessId);
  return true;
}

}  // namespace

LONG QueryBasicInformation(HANDLE process, BasicInformation* basic) {
  ULONG got = 0;
  return Nt().NtQueryInformationProcess(process, 0, basic, sizeof *basic, &got);
}

const NtApi& Nt() {
  static const NtApi api = [] {
    // Looking a function up is no failure of the caller's: the last error stays as it was.
    const DWORD error = ::GetLastError();
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    NtApi found;
    found.NtQueryInformationProcess = LookUpFunction<decltype(found.NtQueryInformationProcess)>(
        ntdll, "NtQueryInformationProcess");
    found.RtlNtStatusToDosError =
        LookUpFunction<decltype(found.RtlNtStatusToDosError)>(ntdll, "RtlNtStatusToDosError");
    found.NtQuerySystemInformation =
        LookUpFunction<decltype(found.NtQuerySystemInformation)>(ntdll, "NtQuerySystemInformation");
    ::SetLastError(error);
    return found;
  }();
  return api;
}

bool ProcessList::Enumerate(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) {
  if (Nt().NtQuerySystemInformation != nullptr && Nt().RtlNtStatusToDosError != nullptr)
    return EnumerateFromSystemInformation(ids, bytes, bytesReturned);
  DWORD returned = 0;
  // DWORD and uint32_t are both 32-bit unsigned; the system writes the IDs straight in place.
  const BOOL ok = ::K32EnumProcesses(reinterpret_cast<DWORD*>(ids), bytes, &returned);
  *bytesReturned = returned;
  return ok != FALSE;
}

// EnumProcesses as the system implements it, over the process information of the whole machine,
// but in a buffer kept from one call to the next and sized by what the last call needed. The
// system's own starts small and doubles, asking for the whole list again each time: under Wine,
// with a few hundred processes, that is five full queries for one list.
bool ProcessList::EnumerateFromSystemInformation(uint32_t* ids, uint32_t bytes,
                                                 uint32_t* bytesReturned) {
  constexpr ULONG kSystemProcessInformation = 5;
  constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
  // SYSTEM_PROCESS_INFORMATION: NextEntryOffset at 0, UniqueProcessId (a HANDLE) at 0x50.
  constexpr std::size_t kUniqueProcessIdOffset = 0x50;
  LONG status = 0;
  try {
    if (processInformation_.empty()) processInformation_.resize(256 * 1024);
    for (int attempt = 0; attempt < 16; ++attempt) {
      ULONG needed = 0;
      status =
          Nt().NtQuerySystemInformation(kSystemProcessInformation, processInformation_.data(),
                                        static_cast<ULONG>(processInformation_.size()), &needed);
      if (status != kStatusInfoLengthMismatch && status != kStatusBufferTooSmall) break;
      // Room for what was needed and for the processes that start before the next try.
      processInformation_.resize(std::max<std::size_t>(
          processInformation_.size() * 2, static_cast<std::size_t>(needed) + 64 * 1024));
    }
  } catch (const std::bad_alloc&) {
    processInformation_.clear();
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (status < 0) {
    ::SetLastError(Nt().RtlNtStatusToDosError(status));
    return false;
  }
  uint32_t count = 0;
  const unsigned char* entry = processInformation_.data();
  for (;;) {
    if (bytes / sizeof(uint32_t) <= count) break;
    ULONG_PTR pid = 0;
    std::memcpy(&pid, entry + kUniqueProcessIdOffset, sizeof pid);
    ids[count++] = static_cast<uint32_t>(pid);
    ULONG next = 0;
    std::memcpy(&next, entry, sizeof next);
    if (next == 0) break;
    entry += next;
  }
  *bytesReturned = count * static_cast<uint32_t>(sizeof(uint32_t));
  return true;
}

bool GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime) {
  UniqueNullHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return false;
  uint32_t parent = 0;
  // The process's own basic information names its parent, as the process list does; asking it
  // costs one call instead of a snapshot of every process of the machine.
  if (!ParentFromBasicInformation(process.get(), &parent) && !FindParentProcessId(pid, &parent))
    return false;
  *parentPid = parent;
  *creationTime = FileTimeTo100ns(created);
  return true;
}

}  // namespace vexa::win32
