// The one seam between vexa and the operating system.
//
// Everything the tool asks of Windows goes through Platform, in standard C++ types, so that the
// logic builds and runs on any host and the tests can put a simulated machine behind it. The
// operations mirror the Win32 contracts the logic is written against: buffer sizes and truncation,
// last-error values, NTSTATUS and HRESULT codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

/// An opaque handle of the seam, of one kind. The kinds are kept apart so that a handle of one
/// kind, or an integer such as a process ID, passed where another is meant does not compile; the
/// value leaves only through value(), for the real platform and the simulated machine.
template <class Kind>
class OpaqueHandle {
 public:
  constexpr OpaqueHandle() noexcept = default;
  constexpr explicit OpaqueHandle(std::uintptr_t value) noexcept : value_(value) {}
  constexpr std::uintptr_t value() const noexcept { return value_; }
  /// False for the null handle.
  constexpr explicit operator bool() const noexcept { return value_ != 0; }
  friend constexpr bool operator==(OpaqueHandle a, OpaqueHandle b) noexcept {
    return a.value_ == b.value_;
  }
  friend constexpr bool operator!=(OpaqueHandle a, OpaqueHandle b) noexcept {
    return a.value_ != b.value_;
  }
  friend constexpr bool operator<(OpaqueHandle a, OpaqueHandle b) noexcept {
    return a.value_ < b.value_;
  }

 private:
  std::uintptr_t value_ = 0;
};

/// A process, token, mutex or section handle, or a copy of another process's handle (a kernel
/// object, closed with CloseHandle).
using Handle = OpaqueHandle<struct KernelObjectKind>;
/// A service-manager or service handle (closed with CloseServiceHandle).
using ScHandle = OpaqueHandle<struct ServiceObjectKind>;

// Win32 values the logic relies on, spelled out so that no code outside the Win32 implementation
// needs <windows.h>.
namespace win {
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorDirectory = 267;  // ERROR_DIRECTORY: the name is not a folder's
constexpr uint32_t kErrorEnvvarNotFound = 203;
constexpr uint32_t kErrorNotAllAssigned = 1300;
constexpr uint32_t kErrorNoSuchPrivilege = 1313;
constexpr uint32_t kErrorInvalidWindowHandle = 1400;

constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
constexpr uint32_t kFileAttributeReadOnly = 0x00000001;
constexpr uint32_t kFileAttributeDirectory = 0x00000010;

constexpr uint32_t kTokenAdjustPrivileges = 0x0020;
constexpr uint32_t kSePrivilegeEnabled = 0x00000002;
constexpr uint32_t kProcessTerminate = 0x0001;
constexpr uint32_t kProcessQueryInformation = 0x0400;
constexpr uint32_t kProcessVmRead = 0x0010;
constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;
constexpr uint32_t kMaximumAllowed = 0x02000000;
constexpr uint32_t kSynchronize = 0x00100000;
constexpr uint32_t kProcessDupHandle = 0x0040;

// GetFileType's answers.
constexpr uint32_t kFileTypeUnknown = 0, kFileTypeDisk = 1, kFileTypeChar = 2, kFileTypePipe = 3;

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kWaitAbandoned = 0x00000080;

// Console control events, as a handler of SetConsoleCtrlHandler is given them.
constexpr uint32_t kCtrlCEvent = 0, kCtrlBreakEvent = 1, kCtrlCloseEvent = 2, kCtrlLogoffEvent = 5,
                   kCtrlShutdownEvent = 6;
constexpr uint32_t kNoConsoleControl = 0xFFFFFFFF;  // none has arrived

// NtQueryInformationProcess classes: PROCESS_BASIC_INFORMATION, the ULONG that is non-zero
// when the system stops if the process ends, and the PS_PROTECTION byte that is non-zero for a
// protected process (one whose handles no administrator may copy).
constexpr uint32_t kProcessBasicInformation = 0;
constexpr uint32_t kProcessBreakOnTermination = 29;
constexpr uint32_t kProcessProtectionInformation = 61;

constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusAccessDenied = static_cast<int32_t>(0xC0000022);
constexpr int32_t kStatusInvalidHandle = static_cast<int32_t>(0xC0000008);

constexpr int32_t kSOk = 0;
constexpr int32_t kSFalse = 1;
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000E);
constexpr int32_t kRpcEChangedMode = static_cast<int32_t>(0x80010106);

constexpr uint32_t kCoinitMultithreaded = 0;

constexpr uint32_t kScManagerConnect = 0x0001;
constexpr uint32_t kScManagerEnumerateService = 0x0004;
constexpr uint32_t kServiceQueryConfig = 0x0001;
constexpr uint32_t kServiceChangeConfig = 0x0002;
constexpr uint32_t kServiceQueryStatus = 0x0004;
constexpr uint32_t kServiceEnumerateDependents = 0x0008;
constexpr uint32_t kServiceStart = 0x0010;
constexpr uint32_t kServiceStop = 0x0020;
constexpr uint32_t kServiceWin32 = 0x00000030;     // SERVICE_WIN32 (own + share process)
constexpr uint32_t kServiceStateAll = 0x00000003;  // SERVICE_STATE_ALL
constexpr uint32_t kServiceActive = 0x00000001;    // SERVICE_ACTIVE
constexpr uint32_t kServiceControlStop = 0x00000001;
// dwCurrentState values
constexpr uint32_t kServiceStopped = 1, kServiceStartPending = 2, kServiceStopPending = 3,
                   kServiceRunning = 4, kServiceContinuePending = 5, kServicePausePending = 6,
                   kServicePaused = 7;
// start types
constexpr uint32_t kServiceBootStart = 0, kServiceSystemStart = 1, kServiceAutoStart = 2,
                   kServiceDemandStart = 3, kServiceDisabled = 4;
constexpr uint32_t kErrorServiceNotActive = 1062;
constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr uint32_t kErrorServiceDisabled = 1058;
constexpr uint32_t kErrorDependentServicesRunning = 1051;
constexpr uint32_t kErrorInvalidLevel = 124;  // a configuration class the system does not know
// SC_ACTION types: what the service manager does when a service's process ends while it runs.
constexpr uint32_t kScActionNone = 0, kScActionRestart = 1, kScActionReboot = 2,
                   kScActionRunCommand = 3;

constexpr uint32_t kFileAttributeReparsePoint = 0x00000400;
// Reparse tags (IsReparseTagNameSurrogate tests the bit: the entry names another one).
constexpr uint32_t kReparseTagNameSurrogateBit = 0x20000000;
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // a junction or a mounted volume
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagDedup = 0x80000013;
constexpr uint32_t kReparseTagCloud = 0x9000001A;  // a cloud placeholder (IO_REPARSE_TAG_CLOUD)
constexpr uint32_t kReparseTagWof = 0x80000017;    // a compressed (compact) file
// ACE types and flags of a DACL entry
constexpr uint8_t kAccessAllowedAceType = 0, kAccessDeniedAceType = 1;
constexpr uint8_t kInheritOnlyAce = 0x08;
}  // namespace win

/// A file opened through the platform. Bytes only: text-mode conversion is the caller's.
class File {
 public:
  virtual ~File() = default;
  /// Reads up to `size` bytes; returns false on a read error. `*got` is 0 at end of file.
  virtual bool Read(char* buffer, std::size_t size, std::size_t* got) = 0;
  /// Writes all bytes in one call (an append lands whole at the current end of the file).
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool Close() = 0;
};

enum class FileMode {
  kReadShared,     // open existing for reading, others may read and write
  kWriteTruncate,  // create or truncate for writing, others may read and write
  kAppendShared,   // create or open, every write goes to the end, others may read and write
  // Create for writing only when nothing by that name exists (a file, a folder or a link planted
  // there makes the open fail with ERROR_FILE_EXISTS); others may read and write.
  kCreateNew,
};

/// One entry of a folder as FindFirstFileExW and FindNextFileW report it.
struct FolderEntry {
  std::wstring name;        // the name within the folder, without the folder's path
  uint32_t attributes = 0;  // dwFileAttributes: a link or junction carries the reparse point bit
  /// dwReserved0: the reparse tag where the reparse point bit is set, 0 otherwise. Links and
  /// junctions carry a name-surrogate tag (kReparseTagNameSurrogateBit); deduplicated,
  /// compressed, cloud-placeholder and archived files carry the bit too, with other tags.
  uint32_t reparseTag = 0;
};

/// The access an open of Platform::OpenForReplacement asks for.
enum class ReplacementOpen {
  kOverwrite,  // DELETE | FILE_WRITE_DATA: what an installer's copy over the file needs
  kRemoval,    // DELETE alone: what the file's removal or rename needs (read-only files allow it)
  kFolder,     // DELETE on a folder (backup semantics): what its removal or rename needs
};

/// A value read from a WMI object (a VARIANT, reduced to what the tool reads).
struct WmiValue {
  enum class Type { kEmpty, kNull, kInteger, kString, kOther };
  Type type = Type::kEmpty;
  int64_t integer = 0;
  std::wstring text;
};

class WmiObject {
 public:
  virtual ~WmiObject() = default;
  /// IWbemClassObject::Get(name, 0, &value, null, null).
  virtual int32_t Get(const std::wstring& name, WmiValue* value) = 0;
};

class WmiEnumerator {
 public:
  virtual ~WmiEnumerator() = default;
  /// IEnumWbemClassObject::Next(WBEM_INFINITE, 1, ...): S_OK with one object, or another code.
  virtual int32_t Next(std::unique_ptr<WmiObject>* object, uint32_t* returned) = 0;
};

class WmiServices {
 public:
  virtual ~WmiServices() = default;
  /// CoSetProxyBlanket with RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, RPC_C_AUTHN_LEVEL_CALL,
  /// RPC_C_IMP_LEVEL_IMPERSONATE, EOAC_NONE.
  virtual int32_t SetProxyBlanket() = 0;
  /// ExecQuery("WQL", query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, null, ...).
  virtual int32_t ExecQuery(const std::wstring& query, std::unique_ptr<WmiEnumerator>* result) = 0;
};

class WmiLocator {
 public:
  virtual ~WmiLocator() = default;
  /// ConnectServer(ns, null user, null password, null locale, 0, null authority, null context).
  virtual int32_t ConnectServer(const std::wstring& nameSpace,
                                std::unique_ptr<WmiServices>* services) = 0;
};

/// SERVICE_STATUS_PROCESS, reduced to what the tool reads.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t processId = 0;
};

/// ENUM_SERVICE_STATUS_PROCESSW / ENUM_SERVICE_STATUSW: a service and its status.
struct ServiceEntry {
  std::wstring name;
  std::wstring displayName;
  ServiceStatus status;
};

/// QUERY_SERVICE_CONFIGW, reduced to what the tool reads.
struct ServiceConfig {
  uint32_t serviceType = 0;
  uint32_t startType = 0;
  std::wstring binaryPathName;             // as stored: may be quoted, may carry arguments
  std::vector<std::wstring> dependencies;  // lpDependencies split at its NULs ("+group" kept)
  std::wstring displayName;
};

/// One SC_ACTION: what the service manager does after a failure of the service, and how many
/// milliseconds after it.
struct ServiceRecoveryAction {
  uint32_t type = win::kScActionNone;
  uint32_t delayMilliseconds = 0;

  friend bool operator==(const ServiceRecoveryAction& a, const ServiceRecoveryAction& b) {
    return a.type == b.type && a.delayMilliseconds == b.delayMilliseconds;
  }
};

/// SERVICE_FAILURE_ACTIONSW, reduced to what the tool reads and puts back: the actions in order
/// (the n-th failure takes the n-th, later ones the last) and the seconds without a failure after
/// which the count starts again. The reboot message and the command are never changed.
struct ServiceFailureActions {
  uint32_t resetPeriodSeconds = 0;
  std::vector<ServiceRecoveryAction> actions;

  friend bool operator==(const ServiceFailureActions& a, const ServiceFailureActions& b) {
    return a.resetPeriodSeconds == b.resetPeriodSeconds && a.actions == b.actions;
  }
};

/// The two roots of the registry the tool reads values under.
enum class RegistryRoot { kLocalMachine, kUsers };

/// A value of a registry key as RegEnumValueW gives it, reduced to what the tool reads.
struct RegistryValue {
  std::wstring name;  // empty for the key's default value
  uint32_t type = 0;  // REG_SZ (1), REG_EXPAND_SZ (2), ...
  /// REG_SZ as stored, REG_EXPAND_SZ expanded (ExpandEnvironmentStringsW in vexa's environment);
  /// empty for a value of any other type.
  std::wstring text;
};

namespace win {
constexpr uint32_t kRegSz = 1, kRegExpandSz = 2;
}  // namespace win

/// One entry of a DACL as GetAce gives it, reduced to what the tool reads.
struct AccessEntry {
  uint8_t type = 0;   // AceType: ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
  uint8_t flags = 0;  // AceFlags (INHERIT_ONLY_ACE, ...)
  uint32_t mask = 0;  // the access mask, generic rights as stored
  std::wstring sid;   // the trustee as ConvertSidToStringSidW spells it; empty when unknown
};

/// The owner and DACL of a file or folder.
struct FileSecurity {
  std::wstring owner;  // as ConvertSidToStringSidW spells it
  /// False where the system cannot tell who owns a file: under Wine every file is reported as
  /// owned by the one user Wine runs as, whoever made it.
  bool ownerKnown = true;
  bool daclPresent = true;  // false: a NULL DACL, which grants everyone everything
  std::vector<AccessEntry> dacl;
};

/// A top-level window as EnumWindows reports it.
struct TopLevelWindow {
  uint64_t handle = 0;     // the HWND
  uint32_t processId = 0;  // GetWindowThreadProcessId
  bool visible = false;    // IsWindowVisible
};

/// What a service control call returned: ControlService's result, the last error it left when it
/// failed, and the status it gave (as SERVICE_STATUS, processId 0).
struct ServiceControlResult {
  bool succeeded = false;
  uint32_t error = 0;
  ServiceStatus status;
};

/// A service control sent by Platform::SendServiceControl, on its way on a thread of its own.
/// Destroying one that has not returned abandons it at once: the call keeps the service handle and
/// its result to itself, closes the handle when the system lets it return and touches nothing else,
/// so the run goes on, and the process may end, while it is blocked.
class ServiceControlCall {
 public:
  virtual ~ServiceControlCall() = default;
  /// Waits up to `milliseconds` for the call to return; true once it has, with `*result` what it
  /// returned.
  virtual bool Wait(uint32_t milliseconds, ServiceControlResult* result) = 0;
};

/// Work started by Platform::StartBeside. Join returns once the work has ended and rethrows what
/// it threw; the destructor of work not joined waits for it too.
class BesideWork {
 public:
  virtual ~BesideWork() = default;
  virtual void Join() = 0;
};

/// One entry of the system's handle table (SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX), reduced to what
/// the tool reads.
struct SystemHandle {
  uint32_t pid = 0;        // UniqueProcessId: the process that holds the handle
  uint64_t value = 0;      // HandleValue, as that process knows it
  uint16_t typeIndex = 0;  // ObjectTypeIndex: the same for every object of one type
  uint32_t access = 0;     // GrantedAccess
};

/// Work started by Platform::StartAbandonable. Destroying it before it has ended abandons it: the
/// work owns what it touches, so it may go on (or stay blocked in a call for good) while the run
/// goes on and the process ends.
class AbandonableWork {
 public:
  virtual ~AbandonableWork() = default;
  /// Waits up to `milliseconds` for the work to end; true once it has.
  virtual bool Wait(uint32_t milliseconds) = 0;
};

/// The operating system as the tool sees it.
class Platform {
 public:
  virtual ~Platform() = default;

  // --- environment, module, user -------------------------------------------------------------
  /// GetEnvironmentVariableW: 0 when unset or empty; the length without the terminator when the
  /// value fits `size`; otherwise the size needed, terminator included, and the buffer untouched.
  virtual uint32_t GetEnvironmentVariable(const std::wstring& name, wchar_t* buffer,
                                          uint32_t size) = 0;
  /// GetModuleFileNameW(null, ...): the length copied; when the path does not fit, `size` is
  /// returned, the path is cut to size - 1 characters plus a terminator and the last error is 122.
  /// 0 on failure.
  virtual uint32_t GetModuleFileName(wchar_t* buffer, uint32_t size) = 0;
  /// GetUserNameW: on success the name with its terminator and `*size` its length plus one.
  virtual bool GetUserName(wchar_t* buffer, uint32_t* size) = 0;
  /// GetComputerNameExW(ComputerNameDnsHostname, ...): the machine's host name, read whole
  /// whatever its length. false when it cannot be read, with the last error set.
  virtual bool GetHostName(std::wstring* name) = 0;
  /// GetFullPathNameW(path, size, buffer, null): the length without the terminator when the full
  /// path fits `size`; otherwise the size needed, terminator included. 0 on failure, with the last
  /// error set. Relative paths are taken against the current folder; "." and ".." are resolved.
  virtual uint32_t GetFullPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) = 0;
  /// GetLongPathNameW(path, buffer, size): `path` with every short (8.3) component replaced by its
  /// long name; the length without the terminator when it fits `size`, otherwise the size needed,
  /// terminator included. 0 on failure (also when the path does not exist), with the last error
  /// set.
  virtual uint32_t GetLongPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) = 0;
  /// GetWindowsDirectoryW(buffer, size): the length without the terminator when the Windows folder
  /// fits `size`; otherwise the size needed, terminator included. 0 on failure.
  virtual uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size) = 0;
  virtual uint32_t GetCurrentProcessId() = 0;
  virtual uint32_t GetLastError() = 0;
  virtual void SetLastError(uint32_t code) = 0;
  virtual std::time_t Now() = 0;
  /// Fills `size` bytes from the system's cryptographic random source (BCryptGenRandom with the
  /// system-preferred generator); false when it could not, and then the buffer is unspecified.
  virtual bool GenerateRandom(void* buffer, std::size_t size) = 0;

  // --- token and privilege ---------------------------------------------------------------------
  /// OpenProcessToken(GetCurrentProcess(), access, &token).
  virtual bool OpenProcessToken(uint32_t access, Handle* token) = 0;
  /// LookupPrivilegeValueW(null, name, &luid).
  virtual bool LookupPrivilegeValue(const std::wstring& name, uint64_t* luid) = 0;
  /// AdjustTokenPrivileges(token, FALSE, {1, {luid, attributes}}, 0, null, null).
  virtual bool AdjustTokenPrivileges(Handle token, uint64_t luid, uint32_t attributes) = 0;

  // --- processes -------------------------------------------------------------------------------
  /// The IDs of the running processes, as EnumProcesses gives them: fills up to `bytes` / 4 IDs;
  /// `*bytesReturned` is what was filled. The real platform reads them from one
  /// NtQuerySystemInformation query of the whole process list, in a buffer it keeps and grows from
  /// call to call, and calls K32EnumProcesses only where ntdll lacks that query.
  virtual bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) = 0;
  virtual Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) = 0;
  virtual bool CloseHandle(Handle handle) = 0;
  virtual bool TerminateProcess(Handle process, uint32_t exitCode) = 0;
  virtual uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) = 0;
  /// GetProcessImageFileNameW: the length copied, 0 on failure (also when it does not fit).
  virtual uint32_t GetProcessImageFileName(Handle process, wchar_t* buffer, uint32_t size) = 0;
  /// QueryFullProcessImageNameW(process, 0, ...): the image path the system keeps for the process,
  /// which the process cannot change, in drive form ("C:\..."). The length copied without the
  /// terminator; 0 on failure, with ERROR_INSUFFICIENT_BUFFER when it does not fit `size`.
  virtual uint32_t QueryFullProcessImageName(Handle process, wchar_t* buffer, uint32_t size) = 0;
  /// QueryDosDeviceW for a drive such as "C:": the characters stored, 0 on failure.
  virtual uint32_t QueryDosDevice(const std::wstring& drive, wchar_t* buffer, uint32_t size) = 0;
  /// The parent process ID and the creation time (100 ns units) of a process, where the system
  /// can tell them; false when it cannot, with the last error set: 87 (ERROR_INVALID_PARAMETER)
  /// when no process has that ID, another code when the process could not be asked.
  virtual bool GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime) = 0;
  /// GetProcessTimes(process, ...): the creation time (100 ns units) of the process behind an open
  /// handle, which names that one process however its ID is reused; false on failure.
  virtual bool GetProcessCreationTime(Handle process, uint64_t* creationTime) = 0;
  /// GetSystemDirectoryW: the length copied without the terminator when the path fits `size`;
  /// otherwise the size needed, terminator included. 0 on failure.
  virtual uint32_t GetSystemDirectory(wchar_t* buffer, uint32_t size) = 0;

  // --- the NT layer ----------------------------------------------------------------------------
  /// GetModuleHandleW("ntdll.dll") and GetProcAddress(name) both non-null.
  virtual bool HasNtFunction(const char* name) = 0;
  /// NtQueryInformationProcess(process, infoClass, buffer, length, &returned), for
  /// kProcessBasicInformation (48 bytes), kProcessBreakOnTermination (4 bytes) and
  /// kProcessProtectionInformation (1 byte; a handle with PROCESS_QUERY_LIMITED_INFORMATION is
  /// enough). A system that does not know a class answers with an error status.
  virtual int32_t NtQueryInformationProcess(Handle process, uint32_t infoClass, void* buffer,
                                            uint32_t length, uint32_t* returned) = 0;
  virtual uint32_t RtlNtStatusToDosError(int32_t status) = 0;
  /// ReadProcessMemory(process, address, buffer, size, &read). A success may have copied fewer
  /// bytes than asked: only the first `*read` bytes of the buffer are the target's.
  virtual bool ReadProcessMemory(Handle process, uint64_t address, void* buffer, std::size_t size,
                                 std::size_t* read) = 0;

  // --- strings ---------------------------------------------------------------------------------
  /// StrStrIW(text, pattern) != null.
  virtual bool StrStrI(const std::wstring& text, const std::wstring& pattern) = 0;
  /// RtlUpcaseUnicodeChar on every UTF-16 unit of `text`, in place: the system's upcase table,
  /// the one NTFS folds names with and CompareStringOrdinal(..., TRUE) compares by. Every letter
  /// that has a one-unit capital is folded (U+00F6 to U+00D6, U+0430 to U+0410), the others
  /// (U+00DF) stay; a unit of a surrogate pair stays as it is. Lengths never change.
  virtual void UpcaseText(std::wstring* text) = 0;

  // --- console ---------------------------------------------------------------------------------
  /// The wide console output stream.
  virtual void ConsoleWrite(std::wstring_view text) = 0;
  /// The narrow console output stream; shares the order of the wide one.
  virtual void ConsoleWriteNarrow(std::string_view text) = 0;
  virtual void ConsoleFlush() = 0;
  /// The standard error stream: wide text, written at once (nothing is held back for a flush),
  /// UTF-8 when redirected as standard output is; output that cannot be written is lost, never
  /// reported. It carries the human text of an error while standard output carries a document.
  virtual void ErrorWrite(std::wstring_view text) = 0;
  /// GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE)) succeeds: standard error is a console; a pipe
  /// or a file is not.
  virtual bool ErrorIsConsole() = 0;
  /// The width in columns of the window of standard error's console (GetConsoleScreenBufferInfo's
  /// srWindow); 0 when standard error is not a console or the call fails.
  virtual uint32_t ErrorConsoleWidth() = 0;
  /// WriteConsoleW on the standard error handle, at once and unbuffered; false when standard error
  /// is not a console or the write fails. A pipe or file never gets anything from it.
  virtual bool ErrorConsoleWrite(std::wstring_view text) = 0;

  // --- files -----------------------------------------------------------------------------------
  /// Null when the file cannot be opened in that mode.
  virtual std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) = 0;
  /// MoveFileExW without MOVEFILE_REPLACE_EXISTING: fails when `to` exists.
  virtual bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to) = 0;
  /// MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH): `to` is replaced in
  /// one step, so a reader sees the old file or the new one, never a mix. false on failure, with
  /// the last error set.
  virtual bool MoveFileReplace(const std::wstring& from, const std::wstring& to) = 0;
  /// CreateDirectoryW(path, attributes) with a security descriptor whose DACL, protected from the
  /// parent's, grants full control to Administrators and SYSTEM alone, inherited by what is made
  /// inside. false on failure, with the last error set: 183 when something by that name exists
  /// (it is then left as it is, whoever made it), 3 when the parent folder does not.
  virtual bool CreateAdminFolder(const std::wstring& path) = 0;
  virtual bool DeleteFile(const std::wstring& path) = 0;
  /// GetFileAttributesW(path) for a full path: the attributes of the file or folder itself
  /// (kFileAttributeDirectory set for a folder; a link is not followed: it carries
  /// FILE_ATTRIBUTE_REPARSE_POINT), or kInvalidFileAttributes with the last error set: 2 or 3 when
  /// nothing by that name is there, another code when the system cannot tell (access to a folder
  /// on the way denied, a network share that does not answer).
  virtual uint32_t GetFileAttributes(const std::wstring& path) = 0;
  /// GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER | DACL): the owner and every entry of the
  /// DACL in order. false on failure, with the last error set.
  virtual bool GetFileSecurity(const std::wstring& path, FileSecurity* security) = 0;
  /// FindFirstFileExW(folder + "\\*", FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH), FindNextFileW
  /// to the end and FindClose: every entry of the folder but "." and "..", in the order the system
  /// gives, each with its own attributes (a link or junction is listed, never followed). An empty
  /// folder succeeds with none. false on failure, with the last error set (3 when the folder is
  /// gone, 5 when it may not be listed, another code (267, 123 under Wine) when the path names a
  /// file); `*entries` is then empty,
  /// also when the listing broke off part way.
  virtual bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries) = 0;
  /// CreateFileW(path, access, no sharing, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT |
  /// SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, plus FILE_FLAG_BACKUP_SEMANTICS for a
  /// folder) and, when it opened, CloseHandle at once: nothing is written, and no handle outlives
  /// the call. `path` is taken as given: a \\?\ path reaches the file system unrewritten (a name
  /// ending in a dot or a blank, a path longer than MAX_PATH), and a link is opened, never
  /// followed. The access is `how`'s (ReplacementOpen). false when the open failed, with its last
  /// error: 32 while another process has the entry open without sharing it that way (for
  /// kOverwrite a program or DLL loaded from the file counts, as the system refuses write access
  /// to a mapped image; a folder that is some process's current folder counts for kFolder), 33
  /// for a lock, 5 when access is denied (kOverwrite of a read-only file too), 2 or 3 when the
  /// entry is gone.
  virtual bool OpenForReplacement(const std::wstring& path, ReplacementOpen how) = 0;
  /// The PendingFileRenameOperations and PendingFileRenameOperations2 values (REG_MULTI_SZ) of
  /// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, one after the other, each split at
  /// every NUL of its stored length, so that the empty string that marks a deletion is kept: pairs
  /// of a source and a target as the system stores them ("\??\C:\...", a target that starts with
  /// "!" replaces what is there, an empty one deletes the source). A missing value adds none.
  /// false when a value is there but cannot be read, with the last error set.
  virtual bool ReadPendingFileRenames(std::vector<std::wstring>* strings) = 0;

  // --- registry -------------------------------------------------------------------------------
  /// RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY), then RegEnumValueW for every
  /// value, its buffers grown to what each value needs, in the order the key gives them. `key` is
  /// the path below the root, redirection not applied (a 32-bit program's values are read under
  /// its Wow6432Node key by that name). The Win32 error: 0 with `*values` filled, 2 when the key
  /// does not exist, 5 when it may not be read; on an error `*values` is empty.
  virtual uint32_t EnumRegistryValues(RegistryRoot root, const std::wstring& key,
                                      std::vector<RegistryValue>* values) = 0;
  /// RegOpenKeyExW(root, key, 0, KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY), then RegEnumKeyExW:
  /// the names of the key's subkeys (an empty `key`: the root's own, as HKEY_USERS lists the
  /// profiles that are loaded). The Win32 error as for EnumRegistryValues.
  virtual uint32_t EnumRegistrySubkeys(RegistryRoot root, const std::wstring& key,
                                       std::vector<std::wstring>* names) = 0;

  // --- COM and WMI -----------------------------------------------------------------------------
  virtual int32_t CoInitializeEx(uint32_t coinit) = 0;
  /// CoInitializeSecurity(null, -1, null, null, RPC_C_AUTHN_LEVEL_DEFAULT,
  /// RPC_C_IMP_LEVEL_IMPERSONATE, null, EOAC_NONE, null).
  virtual int32_t CoInitializeSecurity() = 0;
  virtual void CoUninitialize() = 0;
  /// CoCreateInstance(CLSID_WbemLocator, null, CLSCTX_INPROC_SERVER, IID_IWbemLocator, ...).
  virtual int32_t CreateWbemLocator(std::unique_ptr<WmiLocator>* locator) = 0;
  /// FormatMessageW(ALLOCATE_BUFFER | IGNORE_INSERTS | FROM_SYSTEM, null, hr, 0x0400, ...), for an
  /// HRESULT or a Win32 error code alike: false when the system has no text for the code.
  virtual bool FormatSystemMessage(int32_t hr, std::wstring* text) = 0;
  /// Whether LocalAlloc could give a 32-character buffer for a fallback error text.
  virtual bool CanAllocateErrorText() = 0;

  // --- services --------------------------------------------------------------------------------
  /// OpenSCManagerW(null, null, access): 0 on failure, with the last error set.
  virtual ScHandle OpenSCManager(uint32_t access) = 0;
  /// EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, type, state, ...) repeated with the resume
  /// handle until every service is read (the real call grows its buffer on ERROR_MORE_DATA).
  /// false on failure, with the last error set; `*services` is then empty.
  virtual bool EnumServicesStatus(ScHandle scm, uint32_t serviceType, uint32_t serviceState,
                                  std::vector<ServiceEntry>* services) = 0;
  /// OpenServiceW(scm, name, access): 0 on failure, with the last error set.
  virtual ScHandle OpenService(ScHandle scm, const std::wstring& name, uint32_t access) = 0;
  /// QueryServiceConfigW, its buffer grown to what the call asks for; false on failure. When the
  /// call lists no dependencies, they are read from the DependOnService and DependOnGroup values
  /// of the service's registry key (groups with "+" before them): Wine's service manager keeps
  /// them there and reports none.
  virtual bool QueryServiceConfig(ScHandle service, ServiceConfig* config) = 0;
  /// The ServiceDll value under the service's Parameters key in the registry (or the service key
  /// itself), REG_EXPAND_SZ expanded; false when there is none or it cannot be read.
  virtual bool QueryServiceDll(const std::wstring& serviceName, std::wstring* dll) = 0;
  /// The ImagePath value of the service's registry key as stored, REG_EXPAND_SZ not expanded: the
  /// text QueryServiceConfigW gives as lpBinaryPathName, which the manager read from there. A read
  /// of the registry, not a question to the manager's process; false when the key or the value
  /// cannot be read or the value is not a string, with the last error set.
  virtual bool QueryServiceImagePath(const std::wstring& serviceName, std::wstring* imagePath) = 0;
  /// EnumDependentServicesW(service, state, ...), buffer grown as the call asks: the services that
  /// depend on this one, directly or not, in the order the system gives (dependents of dependents
  /// first, which is the order in which they must be stopped). false on failure. Wine's service
  /// manager tracks no dependents: there the call succeeds with none.
  virtual bool EnumDependentServices(ScHandle service, uint32_t serviceState,
                                     std::vector<ServiceEntry>* dependents) = 0;
  /// QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, ...); false on failure.
  virtual bool QueryServiceStatus(ScHandle service, ServiceStatus* status) = 0;
  /// OpenServiceW(scm, name, access) on the caller's thread, then ControlService(service, control,
  /// &status) on a thread of its own, and returns at once: the service's handler may hold the call
  /// for as long as the system lets it (30 s on Windows, 10 s under Wine), or for good. Errors
  /// (1062 not active, 1061 cannot accept the control now) come with the result. When the service
  /// cannot be opened or no thread can be started, the call has returned at once with that error.
  virtual std::unique_ptr<ServiceControlCall> SendServiceControl(ScHandle scm,
                                                                 const std::wstring& name,
                                                                 uint32_t access,
                                                                 uint32_t control) = 0;
  /// StartServiceW(service, 0, null); false on failure (1056 already running, 1058 disabled).
  virtual bool StartService(ScHandle service) = 0;
  /// ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, null x7).
  virtual bool ChangeServiceStartType(ScHandle service, uint32_t startType) = 0;
  /// CloseServiceHandle.
  virtual bool CloseServiceHandle(ScHandle handle) = 0;

  // --- modules ---------------------------------------------------------------------------------
  /// The full paths of the modules loaded in a process opened with QUERY_INFORMATION | VM_READ,
  /// as EnumProcessModulesEx(LIST_MODULES_ALL) and GetModuleFileNameExW for each would give them,
  /// in load order (a module whose name cannot be read is left out). The first entry is the
  /// executable. false on failure, with the last error set.
  virtual bool EnumProcessModulePaths(Handle process, std::vector<std::wstring>* paths) = 0;

  // --- service recovery ------------------------------------------------------------------------
  /// QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, ...), its buffer grown to what
  /// the call asks for, on a handle opened with SERVICE_QUERY_CONFIG: the service's failure
  /// actions, none when it has none. false on failure, with the last error set; a system whose
  /// manager does not know the class (Wine's) answers 124.
  virtual bool QueryServiceFailureActions(ScHandle service, ServiceFailureActions* actions) = 0;
  /// ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, ...) with the reset period and
  /// the actions given, the reboot message and the command left as they are; an empty list
  /// deletes the actions and the reset period. The handle needs SERVICE_CHANGE_CONFIG, and
  /// SERVICE_START as well when an action restarts the service (5 otherwise); a reboot action also
  /// needs the shutdown privilege. false on failure, with the last error set. Wine's manager
  /// accepts the change and ignores it.
  virtual bool ChangeServiceFailureActions(ScHandle service,
                                           const ServiceFailureActions& actions) = 0;

  // --- the handle table ------------------------------------------------------------------------
  /// NtQuerySystemInformation(SystemExtendedHandleInformation), its buffer grown until the whole
  /// table fits: every handle of every process, in one read. false on failure (also where ntdll
  /// lacks the query), with the last error set; `*handles` is then empty.
  virtual bool QuerySystemHandles(std::vector<SystemHandle>* handles) = 0;
  /// DuplicateHandle(process, value, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)
  /// for a process opened with PROCESS_DUP_HANDLE: a handle of vexa's own to the same object, which
  /// the caller closes (CloseHandle). false on failure, with the last error set (6 when the
  /// process has closed that handle since the table was read).
  virtual bool DuplicateProcessHandle(Handle process, uint64_t value, Handle* copy) = 0;
  /// NtQueryObject(object, ObjectTypeInformation): the name of the object's type ("File",
  /// "Event", ...), for a handle of vexa's own (one the handle table lists for it, or a copy).
  /// Answers at once for any object. false on failure, with the last error set.
  virtual bool QueryObjectTypeName(Handle object, std::wstring* typeName) = 0;
  /// GetFileType(file) for a handle to a file object: kFileTypeDisk for disk files and folders,
  /// kFileTypePipe, kFileTypeChar, or kFileTypeUnknown with the last error set when the call
  /// failed (0 when the type is merely unknown).
  virtual uint32_t GetFileType(Handle file) = 0;
  /// GetFinalPathNameByHandleW(file, ..., FILE_NAME_NORMALIZED | VOLUME_NAME_DOS), grown to fit:
  /// the path with its "\\?\" prefix (a share "\\?\UNC\server\share\..."). Only for a disk
  /// file or folder: on a pipe or device the query may block for good (a synchronous pipe with a
  /// read pending), and even on a disk file it may wait for the file's pending I/O, so it is asked
  /// from work the caller can abandon. false on failure, with the last error set.
  virtual bool GetFinalPathNameByHandle(Handle file, std::wstring* path) = 0;
  /// GetFileInformationByHandle(file, ...)'s dwFileAttributes (kFileAttributeDirectory for a
  /// folder), for a disk file or folder only, from abandonable work as the name query. false on
  /// failure, with the last error set.
  virtual bool GetFileAttributesByHandle(Handle file, uint32_t* attributes) = 0;
  /// GetFileInformationByHandleEx(file, FileNameInfo, ...), grown to fit: the path of a disk file
  /// or folder without its volume ("\\folder\\file"; on a share "\\server\\share\\..."), for a
  /// handle whose final name cannot be had (Wine fails GetFinalPathNameByHandleW with 234 on a
  /// path over 260 characters). From abandonable work as the name query. false on failure, with
  /// the last error set.
  virtual bool GetFileNameWithoutVolume(Handle file, std::wstring* path) = 0;

  // --- clock -----------------------------------------------------------------------------------
  /// GetTickCount64: milliseconds since the system started.
  virtual uint64_t TickCount64() = 0;
  /// Sleep(ms).
  virtual void Sleep(uint32_t milliseconds) = 0;

  // --- windows ---------------------------------------------------------------------------------
  /// Every top-level window of the desktop (EnumWindows with GetWindowThreadProcessId and
  /// IsWindowVisible); false on failure, with the last error set.
  virtual bool EnumTopLevelWindows(std::vector<TopLevelWindow>* windows) = 0;
  /// PostMessageW(window, WM_CLOSE, 0, 0); false on failure, with the last error set.
  virtual bool PostCloseMessage(uint64_t window) = 0;
  /// Starts, on a thread of its own, what the first window call of the process would otherwise do
  /// on the caller's (loading the window library, connecting to the desktop: most of a second
  /// under Wine), and returns at once. A hint that cannot fail: the window calls wait for that
  /// work to end, and so does the end of the platform; where no thread can be started, the first
  /// window call does the work as before.
  virtual void PrepareWindowList() = 0;

  // --- threads ---------------------------------------------------------------------------------
  /// Runs `work` on a thread of its own (CreateThread) and returns at once; where no thread can be
  /// started, runs it on the caller's thread before returning. The work may make platform calls
  /// that do not touch what the caller's thread uses meanwhile; it must not write to the console,
  /// and its log messages are held for the caller (LogCapture).
  virtual std::unique_ptr<BesideWork> StartBeside(std::function<void()> work) = 0;

  // --- named objects ---------------------------------------------------------------------------
  // Both kinds are made with a security descriptor whose DACL, protected, grants full access to
  // Administrators and SYSTEM alone, so that no other account can open, take or change them. A
  // handle from either is closed with CloseHandle.
  /// CreateMutexW(attributes, FALSE, name): a handle to the mutex, not owned by the caller, or 0
  /// on failure with the last error set (5 when a mutex of that name exists that this process may
  /// not open, 6 when the name is taken by an object of another type). On success the last error
  /// is 183 when the mutex existed already, 0 when this call made it.
  virtual Handle CreateAdminMutex(const std::wstring& name) = 0;
  /// WaitForSingleObject(mutex, milliseconds) on a handle from CreateAdminMutex: kWaitObject0 when
  /// the calling thread now owns the mutex, kWaitAbandoned when it owns it after the thread that
  /// owned it ended without releasing it (a crashed run), kWaitTimeout, or kWaitFailed with the
  /// last error set.
  virtual uint32_t WaitForMutex(Handle mutex, uint32_t milliseconds) = 0;
  /// ReleaseMutex(mutex); false when the calling thread does not own it, with the last error set.
  virtual bool ReleaseMutex(Handle mutex) = 0;
  /// CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, size, name): a
  /// section of `size` bytes backed by the paging file, zeroed when it is made, shared by every
  /// process that opens the name, and gone with the last handle to it. 0 on failure with the last
  /// error set (5 and 6 as for CreateAdminMutex); on success the last error is 183 when it existed.
  virtual Handle CreateAdminSection(const std::wstring& name, uint32_t size) = 0;
  /// Copies the first `size` bytes of a section out of it, or `bytes` into it, through a view
  /// mapped for the copy alone (MapViewOfFile, then UnmapViewOfFile); false on failure, with the
  /// last error set. An aligned 4-byte value is copied whole, never torn by a writer meanwhile.
  virtual bool ReadSection(Handle section, void* buffer, uint32_t size) = 0;
  virtual bool WriteSection(Handle section, const void* bytes, uint32_t size) = 0;

  // --- console control -------------------------------------------------------------------------
  /// SetConsoleCtrlHandler(handler, TRUE): from now on Ctrl-C, Ctrl-Break, the close of the
  /// console, the end of the session and the shutdown of the system are recorded instead of ending
  /// the process (a Ctrl-C that the process ignores, as one started in a new process group does,
  /// stays ignored). The system ends the process once the handler of a close, logoff or shutdown
  /// returns; that handler returns only at EndConsoleControlWatch (or when the system stops
  /// waiting for it, some 5 s on Windows), so that the run can write what it did first. false on
  /// failure, with the last error set.
  virtual bool WatchConsoleControl() = 0;
  /// The first event recorded since WatchConsoleControl (kCtrlCEvent, kCtrlBreakEvent,
  /// kCtrlCloseEvent, kCtrlLogoffEvent or kCtrlShutdownEvent), kNoConsoleControl while none has
  /// arrived. Safe to ask from any thread.
  virtual uint32_t ConsoleControlReceived() = 0;
  /// SetConsoleCtrlHandler(handler, FALSE), and lets a held close handler return.
  virtual void EndConsoleControlWatch() = 0;

  /// Runs `work` on a thread of its own and returns at once; the caller waits for it as long as it
  /// chooses and may abandon it (AbandonableWork). The work must own everything it uses, make no
  /// platform call other than OpenProcess, NtQueryInformationProcess, CloseHandle, TickCount64,
  /// the handle-table ones and StartAbandonable (for more such work), and never log. The
  /// platform outlives the work: abandoned work may still be in a call when the process ends.
  /// Where no thread can be started, returns null and runs nothing.
  virtual std::unique_ptr<AbandonableWork> StartAbandonable(std::function<void()> work) = 0;
};

/// The platform the tool runs on: the real one in the program, a simulated one in tests.
Platform& Sys();
void SetPlatform(Platform* platform);

}  // namespace vexa
