#include "platform/win32/win32_platform.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "platform/win32/win32_com_api.h"
#include "platform/win32/win32_console.h"
#include "platform/win32/win32_file.h"
#include "platform/win32/win32_resources.h"
#include "platform/win32/win32_windows.h"
#include "platform/win32/win32_wmi.h"
#include "platform/win32/windows_support.h"

namespace vexa {

namespace {

using win32::UniqueFileHandle;
using win32::UniqueLocalMemory;
using win32::UniqueNullHandle;

static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD buffers are passed as uint32_t");
static_assert(sizeof(HANDLE) == sizeof(Handle), "handles cross the seam as integers");

// The NT layer has no import library in every toolchain, so its two functions are looked up.
using NtQueryInformationProcessFunction = LONG(NTAPI*)(HANDLE process, ULONG infoClass,
                                                       PVOID buffer, ULONG length, PULONG returned);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(LONG status);
using NtQuerySystemInformationFunction = LONG(NTAPI*)(ULONG infoClass, PVOID buffer, ULONG length,
                                                      PULONG returned);

constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr ULONG kErrorMrMidNotFound = 317;

template <typename Function>
Function LookUpNtFunction(HMODULE ntdll, const char* name) {
  if (ntdll == nullptr) return nullptr;
  const FARPROC address = ::GetProcAddress(ntdll, name);
  // Through the generic function pointer type, which converts to any other without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

using StrStrIFunction = PCWSTR(WINAPI*)(PCWSTR text, PCWSTR pattern);

// StrStrIW from kernelbase, where it has lived since Windows 8 (shlwapi's export forwards there),
// else from shlwapi. Importing shlwapi would load user32 and gdi32 into every run, which costs a
// short run more than the rest of its work (tens of milliseconds under Wine).
StrStrIFunction LookUpStrStrI() {
  if (const HMODULE kernelbase = ::GetModuleHandleW(L"kernelbase.dll")) {
    if (const auto function = LookUpNtFunction<StrStrIFunction>(kernelbase, "StrStrIW"))
      return function;
  }
  HMODULE shlwapi = ::LoadLibraryExW(L"shlwapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shlwapi == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
    shlwapi = ::LoadLibraryW(L"shlwapi.dll");
  return LookUpNtFunction<StrStrIFunction>(shlwapi, "StrStrIW");
}

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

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

class Win32Platform : public Platform {
 public:
  Win32Platform() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    ntQueryInformationProcess_ =
        LookUpNtFunction<NtQueryInformationProcessFunction>(ntdll, "NtQueryInformationProcess");
    rtlNtStatusToDosError_ =
        LookUpNtFunction<RtlNtStatusToDosErrorFunction>(ntdll, "RtlNtStatusToDosError");
    ntQuerySystemInformation_ =
        LookUpNtFunction<NtQuerySystemInformationFunction>(ntdll, "NtQuerySystemInformation");
  }

  // --- environment, module, user -------------------------------------------------------------
  uint32_t GetEnvironmentVariable(const std::wstring& name, wchar_t* buffer,
                                  uint32_t size) override {
    return ::GetEnvironmentVariableW(name.c_str(), buffer, size);
  }

  uint32_t GetModuleFileName(wchar_t* buffer, uint32_t size) override {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
    // Windows 7 and later terminate a cut path; some implementations (Wine among them) leave the
    // last character in place, which would leave the caller without a terminator.
    if (size != 0 && length == size) buffer[size - 1] = L'\0';
    return length;
  }

  bool GetUserName(wchar_t* buffer, uint32_t* size) override {
    DWORD length = *size;
    const BOOL ok = ::GetUserNameW(buffer, &length);
    *size = length;
    return ok != FALSE;
  }

  uint32_t GetCurrentProcessId() override { return ::GetCurrentProcessId(); }
  uint32_t GetLastError() override { return ::GetLastError(); }
  void SetLastError(uint32_t code) override { ::SetLastError(code); }
  std::time_t Now() override { return std::time(nullptr); }

  // --- token and privilege ---------------------------------------------------------------------
  bool OpenProcessToken(uint32_t access, Handle* token) override {
    HANDLE opened = nullptr;
    const BOOL ok = ::OpenProcessToken(::GetCurrentProcess(), access, &opened);
    *token = ok ? FromHandle(opened) : 0;
    return ok != FALSE;
  }

  bool LookupPrivilegeValue(const std::wstring& name, uint64_t* luid) override {
    LUID value{};
    if (!::LookupPrivilegeValueW(nullptr, name.c_str(), &value)) return false;
    *luid = (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
    return true;
  }

  bool AdjustTokenPrivileges(Handle token, uint64_t luid, uint32_t attributes) override {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid.LowPart = static_cast<DWORD>(luid & 0xFFFFFFFFu);
    privileges.Privileges[0].Luid.HighPart = static_cast<LONG>(static_cast<uint32_t>(luid >> 32));
    privileges.Privileges[0].Attributes = attributes;
    return ::AdjustTokenPrivileges(ToHandle(token), FALSE, &privileges, 0, nullptr, nullptr) !=
           FALSE;
  }

  // --- processes -------------------------------------------------------------------------------
  bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) override {
    if (ntQuerySystemInformation_ != nullptr && rtlNtStatusToDosError_ != nullptr)
      return EnumProcessesFromSystemInformation(ids, bytes, bytesReturned);
    DWORD returned = 0;
    // DWORD and uint32_t are both 32-bit unsigned; the system writes the IDs straight in place.
    const BOOL ok = ::K32EnumProcesses(reinterpret_cast<DWORD*>(ids), bytes, &returned);
    *bytesReturned = returned;
    return ok != FALSE;
  }

  Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    return FromHandle(::OpenProcess(access, inherit ? TRUE : FALSE, pid));
  }

  bool CloseHandle(Handle handle) override { return ::CloseHandle(ToHandle(handle)) != FALSE; }

  bool TerminateProcess(Handle process, uint32_t exitCode) override {
    return ::TerminateProcess(ToHandle(process), exitCode) != FALSE;
  }

  uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) override {
    return ::WaitForSingleObject(ToHandle(handle), milliseconds);
  }

  uint32_t GetProcessImageFileName(Handle process, wchar_t* buffer, uint32_t size) override {
    return ::K32GetProcessImageFileNameW(ToHandle(process), buffer, size);
  }

  uint32_t QueryDosDevice(const std::wstring& drive, wchar_t* buffer, uint32_t size) override {
    return ::QueryDosDeviceW(drive.c_str(), buffer, size);
  }

  bool GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime) override {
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

  // EnumProcesses as the system implements it, over the process information of the whole machine,
  // but in a buffer kept from one call to the next and sized by what the last call needed. The
  // system's own starts small and doubles, asking for the whole list again each time: under Wine,
  // with a few hundred processes, that is five full queries for one list.
  bool EnumProcessesFromSystemInformation(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) {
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
        status = ntQuerySystemInformation_(kSystemProcessInformation, processInformation_.data(),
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
      ::SetLastError(rtlNtStatusToDosError_(status));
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

  // --- the NT layer ----------------------------------------------------------------------------
  bool ParentFromBasicInformation(HANDLE process, uint32_t* parentPid) {
    if (ntQueryInformationProcess_ == nullptr) return false;
    // PROCESS_BASIC_INFORMATION with the names of its published layout.
    struct {
      LONG ExitStatus;
      PVOID PebBaseAddress;
      ULONG_PTR AffinityMask;
      LONG BasePriority;
      ULONG_PTR UniqueProcessId;
      ULONG_PTR InheritedFromUniqueProcessId;
    } basic{};
    ULONG got = 0;
    const DWORD error = ::GetLastError();
    const LONG status = ntQueryInformationProcess_(process, 0, &basic, sizeof basic, &got);
    ::SetLastError(error);
    if (status < 0) return false;
    *parentPid = static_cast<uint32_t>(basic.InheritedFromUniqueProcessId);
    return true;
  }

  bool HasNtFunction(const char* name) override {
    if (name == nullptr) return false;
    if (std::strcmp(name, "NtQueryInformationProcess") == 0)
      return ntQueryInformationProcess_ != nullptr;
    if (std::strcmp(name, "RtlNtStatusToDosError") == 0) return rtlNtStatusToDosError_ != nullptr;
    return false;
  }

  int32_t NtQueryInformationProcess(Handle process, uint32_t infoClass, void* buffer,
                                    uint32_t length, uint32_t* returned) override {
    if (ntQueryInformationProcess_ == nullptr) return kStatusNotImplemented;
    ULONG got = 0;
    const LONG status =
        ntQueryInformationProcess_(ToHandle(process), infoClass, buffer, length, &got);
    if (returned) *returned = got;
    return static_cast<int32_t>(status);
  }

  uint32_t RtlNtStatusToDosError(int32_t status) override {
    if (rtlNtStatusToDosError_ == nullptr) return kErrorMrMidNotFound;
    return rtlNtStatusToDosError_(status);
  }

  bool ReadProcessMemory(Handle process, uint64_t address, void* buffer, std::size_t size,
                         std::size_t* read) override {
    SIZE_T got = 0;
    const BOOL ok = ::ReadProcessMemory(ToHandle(process),
                                        reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                                        buffer, size, &got);
    if (read) *read = got;
    return ok != FALSE;
  }

  // --- strings ---------------------------------------------------------------------------------
  bool StrStrI(const std::wstring& text, const std::wstring& pattern) override {
    static const StrStrIFunction strStrI = [] {
      // Finding the function is no failure of the search: the last error stays as it was.
      const DWORD error = ::GetLastError();
      const StrStrIFunction function = LookUpStrStrI();
      ::SetLastError(error);
      return function;
    }();
    return strStrI != nullptr && strStrI(text.c_str(), pattern.c_str()) != nullptr;
  }

  // --- console ---------------------------------------------------------------------------------
  void ConsoleWrite(std::wstring_view text) override { console_.Write(text); }
  void ConsoleWriteNarrow(std::string_view text) override { console_.WriteNarrow(text); }
  void ConsoleFlush() override { console_.Flush(); }

  // --- files -----------------------------------------------------------------------------------
  std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) override {
    return win32::OpenWin32File(path, mode);
  }

  bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to) override {
    return ::MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE;
  }

  bool DeleteFile(const std::wstring& path) override {
    return ::DeleteFileW(path.c_str()) != FALSE;
  }

  // --- COM and WMI -----------------------------------------------------------------------------
  int32_t CoInitializeEx(uint32_t coinit) override {
    const win32::ComApi* com = win32::Com();
    if (com == nullptr) return static_cast<int32_t>(win32::ComUnavailable());
    return static_cast<int32_t>(com->CoInitializeEx(nullptr, coinit));
  }

  int32_t CoInitializeSecurity() override {
    const win32::ComApi* com = win32::Com();
    if (com == nullptr) return static_cast<int32_t>(win32::ComUnavailable());
    return static_cast<int32_t>(
        com->CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr));
  }

  void CoUninitialize() override {
    if (const win32::ComApi* com = win32::Com()) com->CoUninitialize();
  }

  int32_t CreateWbemLocator(std::unique_ptr<WmiLocator>* locator) override {
    return win32::CreateWin32WbemLocator(locator);
  }

  bool FormatSystemMessage(int32_t hr, std::wstring* text) override {
    UniqueLocalMemory message;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the text's address goes.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, static_cast<DWORD>(hr), 0x0400, reinterpret_cast<LPWSTR>(message.put()), 0,
        nullptr);
    if (length == 0 || !message) return false;
    text->assign(static_cast<const wchar_t*>(message.get()), length);
    return true;
  }

  bool CanAllocateErrorText() override {
    const UniqueLocalMemory memory(::LocalAlloc(LMEM_FIXED, 32 * sizeof(wchar_t)));
    return static_cast<bool>(memory);
  }

  // --- windows ---------------------------------------------------------------------------------
  bool EnumTopLevelWindows(std::vector<TopLevelWindow>* windows) override {
    return win32::EnumWin32TopLevelWindows(windows);
  }

  bool PostCloseMessage(uint64_t window) override { return win32::PostWin32CloseMessage(window); }

 private:
  NtQueryInformationProcessFunction ntQueryInformationProcess_ = nullptr;
  RtlNtStatusToDosErrorFunction rtlNtStatusToDosError_ = nullptr;
  NtQuerySystemInformationFunction ntQuerySystemInformation_ = nullptr;
  std::vector<unsigned char> processInformation_;
  win32::Console console_;
};

}  // namespace

std::unique_ptr<Platform> MakeWin32Platform() { return std::make_unique<Win32Platform>(); }

}  // namespace vexa
