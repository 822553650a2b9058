#include "platform/win32/win32_platform.h"

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/win32_com_api.h"
#include "platform/win32/win32_console.h"
#include "platform/win32/win32_file.h"
#include "platform/win32/win32_handle_table.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_named_objects.h"
#include "platform/win32/win32_processes.h"
#include "platform/win32/win32_recovery.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_resources.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_threads.h"
#include "platform/win32/win32_windows.h"
#include "platform/win32/win32_wmi.h"
#include "platform/win32/windows_support.h"

namespace vexa {

namespace {

using win32::UniqueLocalMemory;

static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD buffers are passed as uint32_t");
// ToHandle and FromHandle rely on this: a handle has to survive the trip to an integer and back
// unchanged.
static_assert(sizeof(HANDLE) == sizeof(std::uintptr_t), "handles cross the seam as integers");
// GetFileAttributes and ListFolder pass the system's values on without translating them, so a
// differing constant must stop the build rather than mislead callers at run time.
static_assert(win::kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES &&
                  win::kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY,
              "file attributes cross the seam as the system gives them");
// The wait functions return the system's code as it is, and the control handler stores the raw
// event type.
static_assert(win::kWaitAbandoned == WAIT_ABANDONED && win::kCtrlCEvent == CTRL_C_EVENT &&
                  win::kCtrlBreakEvent == CTRL_BREAK_EVENT &&
                  win::kCtrlCloseEvent == CTRL_CLOSE_EVENT &&
                  win::kCtrlLogoffEvent == CTRL_LOGOFF_EVENT &&
                  win::kCtrlShutdownEvent == CTRL_SHUTDOWN_EVENT,
              "waits and console control events cross the seam as the system gives them");
static_assert(win::kProcessDupHandle == PROCESS_DUP_HANDLE &&
                  win::kFileTypeDisk == FILE_TYPE_DISK && win::kFileTypePipe == FILE_TYPE_PIPE &&
                  win::kFileTypeChar == FILE_TYPE_CHAR &&
                  win::kFileTypeUnknown == FILE_TYPE_UNKNOWN,
              "the handle-table values cross the seam as the system gives them");

// Negative like any NT error status, so a caller that tests for a status below zero sees a
// failure.
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
// Also what the real RtlNtStatusToDosError answers for a status it has no translation for.
constexpr ULONG kErrorMrMidNotFound = 317;

using StrStrIFunction = PCWSTR(WINAPI*)(PCWSTR text, PCWSTR pattern);

// StrStrIW from kernelbase, where it has lived since Windows 8 (shlwapi's export forwards there),
// else from shlwapi. Importing shlwapi would load user32 and gdi32 into every run, which costs a
// short run more than the rest of its work (tens of milliseconds under Wine).
StrStrIFunction LookUpStrStrI() {
  // GetModuleHandleW takes no reference, so there is nothing to free on this path.
  if (const HMODULE kernelbase = ::GetModuleHandleW(L"kernelbase.dll")) {
    if (const auto function = win32::LookUpFunction<StrStrIFunction>(kernelbase, "StrStrIW"))
      return function;
  }
  // A system that does not know the search flag rejects it with ERROR_INVALID_PARAMETER, and only
  // then is the plain load tried; any other failure stands. The module is never unloaded, since
  // the returned pointer is kept for the life of the process.
  HMODULE shlwapi = ::LoadLibraryExW(L"shlwapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shlwapi == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
    shlwapi = ::LoadLibraryW(L"shlwapi.dll");
  return win32::LookUpFunction<StrStrIFunction>(shlwapi, "StrStrIW");
}

using UpcaseCharFunction = WCHAR(NTAPI*)(WCHAR c);

// RtlUpcaseUnicodeChar from ntdll, which every process has loaded: the system's upcase table.
UpcaseCharFunction LookUpUpcaseChar() {
  return win32::LookUpFunction<UpcaseCharFunction>(::GetModuleHandleW(L"ntdll.dll"),
                                                   "RtlUpcaseUnicodeChar");
}

using GenRandomFunction = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size,
                                            ULONG flags);

// BCryptGenRandom, looked up when a run first needs random bytes, so that vexa.exe imports only
// kernel32, advapi32 and msvcrt; null when it cannot be had.
GenRandomFunction GenRandom() {
  // The result is kept whatever it is: after a failed lookup every later call gets null without
  // another try.
  static const GenRandomFunction function = []() -> GenRandomFunction {
    HMODULE bcrypt = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (bcrypt == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
      bcrypt = ::LoadLibraryW(L"bcrypt.dll");
    if (bcrypt == nullptr) return nullptr;
    return win32::LookUpFunction<GenRandomFunction>(bcrypt, "BCryptGenRandom");
  }();
  return function;
}

// These two only change the type. Neither takes ownership, and a null HANDLE becomes the value 0.
HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle.value()); }
Handle FromHandle(HANDLE handle) { return Handle(reinterpret_cast<std::uintptr_t>(handle)); }

class Win32Platform : public Platform {
 public:
  // The NT layer is looked up once, before the first call needs it.
  Win32Platform() { win32::Nt(); }

  // --- environment, module, user -------------------------------------------------------------
  uint32_t GetEnvironmentVariable(const std::wstring& name, wchar_t* buffer,
                                  uint32_t size) override {
    // The result has two meanings: the length without the terminator when the value fitted, or the
    // size needed with the terminator when it did not. For the value "abc", a size of 4 gives 3
    // and a size of 3 gives 4. Zero means a failure or an empty value, which the last error tells
    // apart. The full path, long path and Windows folder calls below count the same way.
    return ::GetEnvironmentVariableW(name.c_str(), buffer, size);
  }

  uint32_t GetModuleFileName(wchar_t* buffer, uint32_t size) override {
    // The null module stands for the running executable.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
    // Windows 7 and later terminate a cut path; some implementations (Wine among them) leave the
    // last character in place, which would leave the caller without a terminator.
    if (size != 0 && length == size) buffer[size - 1] = L'\0';
    // A length equal to `size` tells the caller that the path was cut: with 260 for both, the last
    // character is at index 259 and has just become the terminator. The caller should then retry
    // with a larger buffer.
    return length;
  }

  bool GetUserName(wchar_t* buffer, uint32_t* size) override {
    // `*size` goes in as the capacity and comes out as the count with the terminator, or as the
    // size needed when the buffer was too small. It is therefore written back on failure too.
    DWORD length = *size;
    const BOOL ok = ::GetUserNameW(buffer, &length);
    *size = length;
    return ok != FALSE;
  }

  bool GetHostName(std::wstring* name) override {
    // The first call asks for the size, terminator included; a name that grows meanwhile is asked
    // for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      DWORD size = 0;
      ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
      // The size query is expected to fail with ERROR_MORE_DATA; anything else is a real failure.
      if (::GetLastError() != ERROR_MORE_DATA || size == 0) return false;
      std::wstring buffer(size, L'\0');
      if (::GetComputerNameExW(ComputerNameDnsHostname, &buffer[0], &size)) {
        // On success the size no longer counts the terminator: a host named "PC" asks for 3 and
        // then reports 2, so the resize drops the trailing null.
        buffer.resize(size);
        *name = buffer;
        return true;
      }
      if (::GetLastError() != ERROR_MORE_DATA) return false;
    }
    return false;
  }

  uint32_t GetFullPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) override {
    // This system call takes the size before the buffer, unlike its neighbours. It works on the
    // text alone, so the path need not exist.
    return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  }

  uint32_t GetLongPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) override {
    // The long form is read from the file system, so the path has to exist.
    return ::GetLongPathNameW(path.c_str(), buffer, size);
  }

  uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size) override {
    return ::GetWindowsDirectoryW(buffer, size);
  }

  uint32_t GetCurrentProcessId() override { return ::GetCurrentProcessId(); }
  // The last error belongs to the calling thread, and any system call in between may replace it.
  uint32_t GetLastError() override { return ::GetLastError(); }
  void SetLastError(uint32_t code) override { ::SetLastError(code); }
  // Wall clock time, which can jump when the clock is set; TickCount64 is the one to measure
  // durations with.
  std::time_t Now() override { return std::time(nullptr); }
  bool GenerateRandom(void* buffer, std::size_t size) override {
    const GenRandomFunction genRandom = GenRandom();
    if (genRandom == nullptr) return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      // The system call takes a 32-bit count, so a larger request goes in pieces of at most 256
      // MiB: 600 MiB becomes 256, 256 and 88.
      const ULONG count = static_cast<ULONG>(std::min<std::size_t>(size, 0x10000000));
      // The null algorithm handle is allowed only together with this flag. If a later piece fails,
      // the earlier part of the buffer is already filled, so the caller must discard all of it.
      if (!BCRYPT_SUCCESS(genRandom(nullptr, bytes, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
      bytes += count;
      size -= count;
    }
    return true;
  }

  // --- token and privilege ---------------------------------------------------------------------
  bool OpenProcessToken(uint32_t access, Handle* token) override {
    // The token is that of the current process, and the caller closes it.
    HANDLE opened = nullptr;
    const BOOL ok = ::OpenProcessToken(::GetCurrentProcess(), access, &opened);
    *token = ok ? FromHandle(opened) : Handle();
    return ok != FALSE;
  }

  bool LookupPrivilegeValue(const std::wstring& name, uint64_t* luid) override {
    // The high part goes into the upper 32 bits and the low part into the lower ones, so 1 and
    // 0x14 become 0x100000014. AdjustTokenPrivileges splits the number the same way.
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
    // The system reports success even when the token does not hold the privilege; the last error
    // is then ERROR_NOT_ALL_ASSIGNED. A caller has to check it after a true result as well.
    return ::AdjustTokenPrivileges(ToHandle(token), FALSE, &privileges, 0, nullptr, nullptr) !=
           FALSE;
  }

  // --- processes -------------------------------------------------------------------------------
  bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) override {
    return processList_.Enumerate(ids, bytes, bytesReturned);
  }

  Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    return FromHandle(::OpenProcess(access, inherit ? TRUE : FALSE, pid));
  }

  bool CloseHandle(Handle handle) override { return ::CloseHandle(ToHandle(handle)) != FALSE; }

  bool TerminateProcess(Handle process, uint32_t exitCode) override {
    return ::TerminateProcess(ToHandle(process), exitCode) != FALSE;
  }

  uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) override {
    // The answer is the raw wait code, so a timeout and a failed wait are distinct values, not a
    // plain false.
    return ::WaitForSingleObject(ToHandle(handle), milliseconds);
  }

  uint32_t GetProcessImageFileName(Handle process, wchar_t* buffer, uint32_t size) override {
    return ::K32GetProcessImageFileNameW(ToHandle(process), buffer, size);
  }

  uint32_t QueryFullProcessImageName(Handle process, wchar_t* buffer, uint32_t size) override {
    // Flag 0 asks for the ordinary path with a drive letter. The length goes in as the capacity
    // and comes out without the terminator; a failure becomes 0, to match the other path calls.
    DWORD length = size;
    if (!::QueryFullProcessImageNameW(ToHandle(process), 0, buffer, &length)) return 0;
    return length;
  }

  uint32_t QueryDosDevice(const std::wstring& drive, wchar_t* buffer, uint32_t size) override {
    // The drive is given without a trailing backslash, as "C:". The count returned includes the
    // terminating nulls, since the answer may be a list of strings.
    return ::QueryDosDeviceW(drive.c_str(), buffer, size);
  }

  bool GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime) override {
    return win32::GetProcessLineage(pid, parentPid, creationTime);
  }

  bool GetProcessCreationTime(Handle process, uint64_t* creationTime) override {
    // GetProcessTimes requires all four outputs, though only the creation time is used. It counts
    // units of 100 nanoseconds, with the high half in the upper 32 bits.
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(ToHandle(process), &created, &exited, &kernel, &user)) return false;
    *creationTime = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return true;
  }

  uint32_t GetSystemDirectory(wchar_t* buffer, uint32_t size) override {
    return ::GetSystemDirectoryW(buffer, size);
  }

  // --- the NT layer ----------------------------------------------------------------------------
  bool HasNtFunction(const char* name) override {
    // Only the two functions named here can be asked about; any other name gives false, even if
    // ntdll exports it.
    if (name == nullptr) return false;
    if (std::strcmp(name, "NtQueryInformationProcess") == 0)
      return win32::Nt().NtQueryInformationProcess != nullptr;
    if (std::strcmp(name, "RtlNtStatusToDosError") == 0)
      return win32::Nt().RtlNtStatusToDosError != nullptr;
    return false;
  }

  int32_t NtQueryInformationProcess(Handle process, uint32_t infoClass, void* buffer,
                                    uint32_t length, uint32_t* returned) override {
    // Without the function `*returned` is left as it was, so the status must be checked first.
    if (win32::Nt().NtQueryInformationProcess == nullptr) return kStatusNotImplemented;
    ULONG got = 0;
    const LONG status =
        win32::Nt().NtQueryInformationProcess(ToHandle(process), infoClass, buffer, length, &got);
    // The size is passed on for failures too: a caller whose buffer was too small learns from it
    // how much to allocate.
    if (returned) *returned = got;
    return static_cast<int32_t>(status);
  }

  uint32_t RtlNtStatusToDosError(int32_t status) override {
    if (win32::Nt().RtlNtStatusToDosError == nullptr) return kErrorMrMidNotFound;
    return win32::Nt().RtlNtStatusToDosError(status);
  }

  bool ReadProcessMemory(Handle process, uint64_t address, void* buffer, std::size_t size,
                         std::size_t* read) override {
    SIZE_T got = 0;
    const BOOL ok = ::ReadProcessMemory(ToHandle(process),
                                        reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                                        buffer, size, &got);
    // The count is stored whether or not the call succeeded, and callers that do not need it may
    // pass null.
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
    // A function that could not be found reads as "no match", not as an error. Both texts end at
    // their first null character.
    return strStrI != nullptr && strStrI(text.c_str(), pattern.c_str()) != nullptr;
  }

  void UpcaseText(std::wstring* text) override {
    static const UpcaseCharFunction upcase = [] {
      const DWORD error = ::GetLastError();
      const UpcaseCharFunction function = LookUpUpcaseChar();
      ::SetLastError(error);
      return function;
    }();
    for (wchar_t& c : *text) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      if (upcase != nullptr) {
        c = upcase(c);
      } else if (c >= L'a' && c <= L'z') {
        c = static_cast<wchar_t>(c - L'a' + L'A');
      }
    }
  }

  // --- console ---------------------------------------------------------------------------------
  void ConsoleWrite(std::wstring_view text) override { console_.Write(text); }
  void ConsoleWriteNarrow(std::string_view text) override { console_.WriteNarrow(text); }
  void ConsoleFlush() override { console_.Flush(); }
  void ErrorWrite(std::wstring_view text) override {
    // Error text is flushed at once, while ordinary output waits in its own buffer for a flush. To
    // keep the two in order on one screen, the caller flushes the console first.
    errors_.Write(text);
    errors_.Flush();
  }
  bool ErrorIsConsole() override { return win32::ErrorIsConsole(); }
  uint32_t ErrorConsoleWidth() override { return win32::ErrorConsoleWidth(); }
  bool ErrorConsoleWrite(std::wstring_view text) override { return win32::ErrorConsoleWrite(text); }

  // --- files -----------------------------------------------------------------------------------
  std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) override {
    return win32::OpenWin32File(path, mode);
  }

  bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to) override {
    // With no flags the move fails if the target exists, and it cannot cross to another volume.
    return ::MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE;
  }

  bool MoveFileReplace(const std::wstring& from, const std::wstring& to) override {
    // An existing target is replaced, and the call returns only once the move has reached the
    // disk. Copying is not allowed here either, so both paths must be on one volume.
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }

  bool CreateAdminFolder(const std::wstring& path) override {
    return win32::CreateAdminFolder(path);
  }

  bool DeleteFile(const std::wstring& path) override {
    return ::DeleteFileW(path.c_str()) != FALSE;
  }

  uint32_t GetFileAttributes(const std::wstring& path) override {
    // A failure is the value kInvalidFileAttributes, which has the directory bit set; compare with
    // it before testing single bits.
    return ::GetFileAttributesW(path.c_str());
  }

  bool GetFileSecurity(const std::wstring& path, FileSecurity* security) override {
    return win32::GetWin32FileSecurity(path, security);
  }

  bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries) override {
    return win32::ListWin32Folder(folder, entries);
  }

  bool OpenForReplacement(const std::wstring& path, ReplacementOpen how) override {
    return win32::OpenWin32ForReplacement(path, how);
  }

  uint32_t EnumRegistryValues(RegistryRoot root, const std::wstring& key,
                              std::vector<RegistryValue>* values) override {
    return win32::EnumKeyValues(root, key, values);
  }

  uint32_t EnumRegistrySubkeys(RegistryRoot root, const std::wstring& key,
                               std::vector<std::wstring>* names) override {
    return win32::EnumKeySubkeys(root, key, names);
  }

  bool ReadPendingFileRenames(std::vector<std::wstring>* strings) override {
    return win32::ReadPendingRenames(strings);
  }

  // --- COM and WMI -----------------------------------------------------------------------------
  int32_t CoInitializeEx(uint32_t coinit) override {
    const win32::ComApi* com = win32::Com();
    if (com == nullptr) return static_cast<int32_t>(win32::ComUnavailable());
    // S_FALSE, for a thread that was already initialized, is a success and needs its own
    // CoUninitialize.
    return static_cast<int32_t>(com->CoInitializeEx(nullptr, coinit));
  }

  int32_t CoInitializeSecurity() override {
    const win32::ComApi* com = win32::Com();
    if (com == nullptr) return static_cast<int32_t>(win32::ComUnavailable());
    // The setting is for the whole process and can be made once; a later call, or one after COM
    // has chosen defaults itself, gets RPC_E_TOO_LATE. The -1 lets COM choose the authentication
    // services, and the impersonation level lets a server such as WMI act as the caller.
    return static_cast<int32_t>(
        com->CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr));
  }

  void CoUninitialize() override {
    // When COM could not be loaded, CoInitializeEx has failed as well and there is nothing to
    // undo.
    if (const win32::ComApi* com = win32::Com()) com->CoUninitialize();
  }

  int32_t CreateWbemLocator(std::unique_ptr<WmiLocator>* locator) override {
    return win32::CreateWin32WbemLocator(locator);
  }

  bool FormatSystemMessage(int32_t hr, std::wstring* text) override {
    // The system allocates the text, and this owner frees it with LocalFree on every way out.
    UniqueLocalMemory message;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the text's address goes.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, static_cast<DWORD>(hr), 0x0400, reinterpret_cast<LPWSTR>(message.put()), 0,
        nullptr);
    if (length == 0 || !message) return false;
    // The length leaves out the terminator. System messages usually end in a line break, which is
    // kept for the caller to trim.
    text->assign(static_cast<const wchar_t*>(message.get()), length);
    return true;
  }

  bool CanAllocateErrorText() override {
    // A trial only: the 64 bytes are freed again on return, so success does not reserve memory for
    // later.
    const UniqueLocalMemory memory(::LocalAlloc(LMEM_FIXED, 32 * sizeof(wchar_t)));
    return static_cast<bool>(memory);
  }

  // --- services --------------------------------------------------------------------------------
  ScHandle OpenSCManager(uint32_t access) override { return win32::OpenServiceManager(access); }

  bool EnumServicesStatus(ScHandle scm, uint32_t serviceType, uint32_t serviceState,
                          std::vector<ServiceEntry>* services) override {
    return win32::EnumServices(scm, serviceType, serviceState, services);
  }

  ScHandle OpenService(ScHandle scm, const std::wstring& name, uint32_t access) override {
    const ScHandle service = win32::OpenOneService(scm, name, access);
    // A failed open has no entry in the map, so null is never a key.
    if (service) {
      const std::lock_guard<std::mutex> lock(serviceNamesLock_);
      // Assignment, not insertion: should the map still hold this handle value, the newest name
      // wins.
      serviceNames_[service] = name;
    }
    return service;
  }

  bool QueryServiceConfig(ScHandle service, ServiceConfig* config) override {
    // The name is copied under the lock and the query runs after it is released, so a slow service
    // manager does not hold up other threads. It stays empty for a handle that OpenService did not
    // record.
    std::wstring name;
    {
      const std::lock_guard<std::mutex> lock(serviceNamesLock_);
      const auto known = serviceNames_.find(service);
      if (known != serviceNames_.end()) name = known->second;
    }
    return win32::QueryConfig(service, name, config);
  }

  bool QueryServiceDll(const std::wstring& serviceName, std::wstring* dll) override {
    return win32::ReadServiceDll(serviceName, dll);
  }

  bool QueryServiceImagePath(const std::wstring& serviceName, std::wstring* imagePath) override {
    return win32::ReadServiceImagePath(serviceName, imagePath);
  }

  bool EnumDependentServices(ScHandle service, uint32_t serviceState,
                             std::vector<ServiceEntry>* dependents) override {
    return win32::EnumDependents(service, serviceState, dependents);
  }

  bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override {
    return win32::QueryStatus(service, status);
  }

  std::unique_ptr<ServiceControlCall> SendServiceControl(ScHandle scm, const std::wstring& name,
                                                         uint32_t access,
                                                         uint32_t control) override {
    // The call's service handle never passes through OpenService here: it is the call's thread's,
    // and no name is kept for it.
    return win32::SendControlBeside(scm, name, access, control);
  }

  bool StartService(ScHandle service) override { return win32::StartOneService(service); }

  bool ChangeServiceStartType(ScHandle service, uint32_t startType) override {
    return win32::ChangeStartType(service, startType);
  }

  bool CloseServiceHandle(ScHandle handle) override {
    {
      // The name goes before the handle is closed. In the other order the system could give the
      // same value to another thread's OpenService in between, and this erase would remove the new
      // name. For the service manager's own handle there is no entry, and the erase does nothing.
      const std::lock_guard<std::mutex> lock(serviceNamesLock_);
      serviceNames_.erase(handle);
    }
    return win32::CloseService(handle);
  }

  // --- modules ---------------------------------------------------------------------------------
  bool EnumProcessModulePaths(Handle process, std::vector<std::wstring>* paths) override {
    return win32::EnumModulePaths(process, paths);
  }

  // --- service recovery ------------------------------------------------------------------------
  bool QueryServiceFailureActions(ScHandle service, ServiceFailureActions* actions) override {
    return win32::QueryFailureActions(service, actions);
  }

  bool ChangeServiceFailureActions(ScHandle service,
                                   const ServiceFailureActions& actions) override {
    return win32::ChangeFailureActions(service, actions);
  }

  // --- the handle table ------------------------------------------------------------------------
  bool QuerySystemHandles(std::vector<SystemHandle>* handles) override {
    // The table is read from the scan's own thread; the buffer is kept for the next pass.
    const std::lock_guard<std::mutex> lock(handleTableLock_);
    return handleTable_.Read(handles);
  }
  bool DuplicateProcessHandle(Handle process, uint64_t value, Handle* copy) override {
    return win32::DuplicateFromProcess(process, value, copy);
  }
  bool QueryObjectTypeName(Handle object, std::wstring* typeName) override {
    return win32::QueryTypeName(object, typeName);
  }
  uint32_t GetFileType(Handle file) override { return ::GetFileType(ToHandle(file)); }
  bool GetFinalPathNameByHandle(Handle file, std::wstring* path) override {
    return win32::FinalPathName(file, path);
  }
  bool GetFileAttributesByHandle(Handle file, uint32_t* attributes) override {
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(ToHandle(file), &information)) return false;
    *attributes = information.dwFileAttributes;
    return true;
  }
  bool GetFileNameWithoutVolume(Handle file, std::wstring* path) override {
    return win32::FileNameWithoutVolume(file, path);
  }

  // --- clock -----------------------------------------------------------------------------------
  uint64_t TickCount64() override { return ::GetTickCount64(); }
  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  // --- windows ---------------------------------------------------------------------------------
  bool EnumTopLevelWindows(std::vector<TopLevelWindow>* windows) override {
    // Both window calls wait here first, so that neither runs ahead of the preparation
    // PrepareWindowList starts.
    windowList_.Wait();
    return win32::EnumWin32TopLevelWindows(windows);
  }

  bool PostCloseMessage(uint64_t window) override {
    windowList_.Wait();
    return win32::PostWin32CloseMessage(window);
  }

  void PrepareWindowList() override { windowList_.Start(); }

  // --- threads ---------------------------------------------------------------------------------
  std::unique_ptr<BesideWork> StartBeside(std::function<void()> work) override {
    return win32::StartBesideThread(std::move(work));
  }
  std::unique_ptr<AbandonableWork> StartAbandonable(std::function<void()> work) override {
    return win32::StartAbandonableThread(std::move(work));
  }

  // --- named objects ---------------------------------------------------------------------------
  Handle CreateAdminMutex(const std::wstring& name) override {
    // If the name is already in use, the existing mutex is opened and the last error is
    // ERROR_ALREADY_EXISTS. The new mutex is not owned yet, so the creator has to wait for it like
    // anyone else.
    return win32::CreateAdminMutex(name);
  }

  uint32_t WaitForMutex(Handle mutex, uint32_t milliseconds) override {
    // kWaitAbandoned also makes the caller the owner: the previous one ended without releasing, so
    // what the mutex protects may be half done. It needs a ReleaseMutex just as a normal wait
    // does.
    return ::WaitForSingleObject(ToHandle(mutex), milliseconds);
  }

  // Only the thread that owns the mutex can release it, once for each wait that succeeded.
  bool ReleaseMutex(Handle mutex) override { return ::ReleaseMutex(ToHandle(mutex)) != FALSE; }

  Handle CreateAdminSection(const std::wstring& name, uint32_t size) override {
    // The section lives in the paging file, starts as zeros and disappears with its last handle
    // and view. Under a name that exists, the caller gets the existing section with its original
    // size.
    return win32::CreateAdminSection(name, size);
  }

  bool ReadSection(Handle section, void* buffer, uint32_t size) override {
    return win32::ReadSection(section, buffer, size);
  }

  bool WriteSection(Handle section, const void* bytes, uint32_t size) override {
    return win32::WriteSection(section, bytes, size);
  }

  // --- console control -------------------------------------------------------------------------
  bool WatchConsoleControl() override { return win32::WatchConsoleControl(); }
  // The first event since the watch began is kept; later ones do not replace it.
  uint32_t ConsoleControlReceived() override { return win32::ConsoleControlReceived(); }
  // A handler for close, logoff or shutdown is held until this call, and the process may end right
  // after it. Call it only when everything that must be written has been.
  void EndConsoleControlWatch() override { win32::EndConsoleControlWatch(); }

 private:
  win32::ProcessList processList_;
  // Each console emits its pending text when it is destroyed, so ordinary output that was never
  // flushed appears when the platform goes away.
  win32::Console console_;
  win32::Console errors_{STD_ERROR_HANDLE};
  win32::WindowListPreparation windowList_;
  // Held for a whole read, because every read fills the same buffer.
  std::mutex handleTableLock_;
  win32::HandleTable handleTable_;
  // The name each open service handle was opened by: the registry keys of a service are found by
  // its name, which its handle cannot give back.
  std::mutex serviceNamesLock_;
  // An entry lives from OpenService to CloseServiceHandle, so a handle opened here must also be
  // closed here.
  std::map<ScHandle, std::wstring> serviceNames_;
};

}  // namespace

// The setting holds for the whole process, but only for loads that come after it; DLLs already
// loaded, the executable's own imports among them, are not affected. It therefore belongs at the
// very start of a run.
void LoadDllsFromSystemFolderOnly() {
  // An elevated run must not pick up a DLL that someone else put beside it: COM and WMI load
  // theirs by bare name, and the default search looks in the executable's folder first.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Each call makes a separate platform with its own buffers and service names: a service handle
// opened through one has no recorded name in another.
std::unique_ptr<Platform> MakeWin32Platform() { return std::make_unique<Win32Platform>(); }

}  // namespace vexa
