// A simulated Windows machine behind the platform seam: a process table with per-call failures,
// environment, executable path, drive-to-device map, files kept in a temporary folder, console
// capture and a record of handles opened, terminated and closed. Standard C++ only: the unit suite
// and the fuzzers run on the same machine, and a call made against the Win32 contract is reported
// through onViolation, which each of them turns into its own kind of failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/sim_services.h"
#include "sim/sim_windows.h"
#include "sim/sim_wmi.h"

namespace vexa::sim {

// The installation every test and fuzzer starts from: the machine's executable, its folder, the
// install dir above it and the files the tool keeps beside itself.
inline const std::wstring kExePath = L"C:\\Orvane\\Core\\bin\\vexa.exe";
inline const std::wstring kExeFolder = L"C:\\Orvane\\Core\\bin";
inline const std::wstring kInstallDir = L"C:\\Orvane\\Core";
inline const std::wstring kLogPath = L"C:\\Orvane\\Core\\bin\\vexa.log";
inline const std::wstring kExcludePath = L"C:\\Orvane\\Core\\bin\\vexa_exclude.dat";

/// Puts every process-wide object of the tool back into its state before the entry ran.
void ResetToolState();

/// One handle a simulated process holds, as the system's handle table lists it, and the failures
/// of the calls on the copy the tool duplicates from it.
struct SimHandle {
  /// A file object of each kind GetFileType tells apart, and an object of another type.
  enum class Object { kFile, kFolder, kPipe, kDevice, kEvent };
  uint64_t value = 0;
  Object object = Object::kFile;
  std::wstring path;                 // a file's or folder's Windows path
  uint32_t duplicateError = 0;       // DuplicateHandle fails with it
  uint32_t typeNameError = 0;        // NtQueryObject(ObjectTypeInformation) fails with it
  uint32_t fileTypeError = 0;        // GetFileType fails with it
  uint32_t nameError = 0;            // GetFinalPathNameByHandleW fails with it
  uint32_t attributesError = 0;      // GetFileInformationByHandle fails with it
  uint32_t volumelessNameError = 0;  // GetFileInformationByHandleEx(FileNameInfo) fails with it
  /// GetFinalPathNameByHandleW never returns, as on a file whose pending I/O never ends.
  bool nameNeverReturns = false;
  /// GetFileType never returns: on Windows it waits for a synchronous file's pending I/O too.
  bool fileTypeNeverReturns = false;
};

/// One process of the simulated machine. Set up what a test needs; the rest has working defaults.
struct SimProcess {
  uint32_t pid = 0;
  std::wstring imagePath;    // the PEB's ImagePathName, e.g. C:\Orvane\Core\bin\worker.exe
  std::wstring commandLine;  // the PEB's CommandLine
  /// GetProcessImageFileNameW's answer; derived from imagePath through the drive map when unset.
  /// QueryFullProcessImageNameW answers it in drive form, through the same map.
  std::optional<std::wstring> deviceImagePath;
  uint32_t parentPid = 0;
  uint64_t creationTime = 0;
  /// The system stops when it ends (ProcessBreakOnTermination); criticalStatus, when negative, is
  /// what the query of that flag answers instead, as on a system that cannot tell.
  bool critical = false;
  int32_t criticalStatus = 0;
  bool failCreationTime = false;  // GetProcessTimes fails on a handle to it
  uint32_t lineageError = 0;      // GetProcessLineage fails with this (it cannot be asked)
  /// It has loaded the window library, so that its PEB's KernelCallbackTable is set; AddWindow
  /// sets it, as only such a process can own windows.
  bool windowLibrary = false;
  /// A read of its image path or command line succeeds but copies only so many bytes.
  std::optional<std::size_t> stringReadBytes;

  // PEB layout and the failures of reading it.
  bool hasPeb = true;    // false: PebBaseAddress comes back null
  int32_t ntStatus = 0;  // NtQueryInformationProcess's status
  bool failPebRead = false;
  bool failParametersRead = false;
  bool failImageRead = false;
  bool failCommandLineRead = false;
  std::optional<uint16_t> imageLength;        // ImagePathName.Length in bytes; default: the text's
  std::optional<uint16_t> commandLineLength;  // CommandLine.Length in bytes; default: the text's
  /// The two strings inside the parameters block, as a real process keeps them: a block of this
  /// many bytes (one region, failing with failParametersRead) holds the header, the image path at
  /// packedImageOffset and the command line at packedCommandLineOffset, or right behind the image
  /// path when that is 0. 0 keeps the header and each string in a region of its own.
  uint32_t packedBlockSize = 0;
  uint32_t packedImageOffset = 0x440;
  uint32_t packedCommandLineOffset = 0;

  // Failures of the other calls.
  uint32_t openError = 0;  // OpenProcess fails with this for any access
  // OpenProcess fails with this when it asks for QUERY_INFORMATION and VM_READ, whatever else.
  uint32_t openQueryError = 0;
  // OpenProcess fails with this when it asks for MAXIMUM_ALLOWED or PROCESS_TERMINATE.
  uint32_t openTerminateError = 0;
  uint32_t terminateError = 0;                    // TerminateProcess fails with this
  uint32_t waitResult = win::kWaitObject0;        // what a wait returns once terminated
  uint32_t waitError = win::kErrorInvalidHandle;  // the last error after WAIT_FAILED
  bool closeFails = false;         // CloseHandle fails (the handle is released all the same)
  bool failImageFileName = false;  // GetProcessImageFileNameW and QueryFullProcessImageNameW fail
  bool diesOnTerminate = true;     // false: TerminateProcess succeeds, the process lives on
  /// Once terminated, ends this many milliseconds later on the machine's clock (a large address
  /// space, I/O on a dead share): a wait for it moves the clock on to its end, or by the whole
  /// wait.
  uint32_t endsLate = 0;
  uint64_t endsAt = 0;  // state: when a late end falls due; 0: none pending
  uint32_t lateExitCode = 0;
  /// Once ended, still opens (as a process does while some handle to it is open elsewhere).
  bool openableAfterExit = false;

  // State.
  bool alive = true;
  uint32_t exitCode = 259;  // STILL_ACTIVE
  /// Exits by itself when it is opened for the n-th time (1 = the first open fails), for races.
  int exitOnOpen = 0;
  int opens = 0;
  /// Runs at every OpenProcess of this process, before it answers, with the access asked for; lets
  /// a test change the process between the calls of one run.
  std::function<void(SimProcess&, uint32_t access)> onOpen;
  /// Runs at every wait on this process, before it answers, with the milliseconds asked for; the
  /// zero wait is the check whether it has ended that comes right before its termination.
  std::function<void(SimProcess&, uint32_t milliseconds)> onWait;

  // Modules: the paths of the DLLs it has loaded (its executable comes first in the module list
  // on its own), and the failure of reading that list.
  std::vector<std::wstring> modules;
  uint32_t modulesError = 0;

  /// The handles the system's handle table lists for it, and the failure of opening it for their
  /// duplication (OpenProcess(PROCESS_DUP_HANDLE)).
  std::vector<SimHandle> handles;
  uint32_t openDupError = 0;
  /// Its PS_PROTECTION byte (ProcessProtectionInformation): non-zero for a protected process;
  /// protectionStatus, when negative, is what the query answers instead (a system without it).
  uint8_t protection = 0;
  int32_t protectionStatus = 0;
};

/// SIDs the simulated file security names.
inline const std::wstring kAdministratorsSid = L"S-1-5-32-544";
inline const std::wstring kSystemSid = L"S-1-5-18";
inline const std::wstring kUsersSid = L"S-1-5-32-545";
inline const std::wstring kEveryoneSid = L"S-1-1-0";
inline const std::wstring kUserSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
/// FILE_ALL_ACCESS, and read and execute only.
constexpr uint32_t kFullAccess = 0x001F01FF;
constexpr uint32_t kReadAccess = 0x001200A9;

/// What GetFileAttributes and GetFileSecurity answer for one folder.
struct SimFolderSecurity {
  FileSecurity security;
  bool reparsePoint = false;     // a link or junction in the folder's place
  uint32_t securityError = 0;    // GetFileSecurity fails with it (0: it works)
  uint32_t attributesError = 0;  // GetFileAttributes fails with it (0: it works)
};

/// A folder as an administrator makes it: owned by Administrators, full access for them and
/// SYSTEM, read access for Users.
SimFolderSecurity AdministratorsFolder();

/// A named mutex of the machine, as another run (or another program) left it, with the failures
/// of the calls on it. CreateAdminMutex adds one that is free.
struct SimMutex {
  uint32_t ownerPid = 0;      // the process that owns it; 0: no one does
  uint64_t releasedAt = 0;    // on the machine's clock, when another owner lets it go; 0: never
  bool abandoned = false;     // that owner ends without releasing it: the next taker is told so
  uint32_t createError = 0;   // CreateMutexW fails with this (5: made for others alone)
  uint32_t waitError = 0;     // every wait fails with this
  uint32_t releaseError = 0;  // ReleaseMutex fails with this
  // Record.
  int takes = 0;     // waits that gave the tool the mutex
  int releases = 0;  // successful ReleaseMutex calls
};

/// A named section of the machine: its bytes and the failures of the calls on it.
struct SimSection {
  std::string bytes;         // CreateAdminSection makes a new one of zeros
  uint32_t createError = 0;  // CreateFileMappingW fails with this
  uint32_t readError = 0;    // a view to read through cannot be mapped
  uint32_t writeError = 0;   // a view to write through cannot be mapped
  int writes = 0;
};

/// A record of what the tool did to processes, for assertions.
struct CallRecord {
  std::vector<uint32_t> opened;      // pid of every successful OpenProcess, in order
  std::vector<uint32_t> terminated;  // pid of every successful TerminateProcess, in order
  std::vector<uint32_t> waited;      // pid of every wait
  int closes = 0;
  int privilegeAdjustments = 0;
  int enumerations = 0;
  int besideWorks = 0;       // StartBeside calls
  int memoryReads = 0;       // every ReadProcessMemory, failed ones included
  int dosDeviceQueries = 0;  // every QueryDosDevice, failed ones included
  int attributeQueries = 0;  // GetFileAttributes calls
  int folderListings = 0;    // ListFolder calls, failed ones included
  /// Every OpenForReplacement for an overwrite, failed ones included, with the path the file
  /// system was given (a \\?\ path without its prefix; the call closes what it opened before it
  /// returns, so no handle of it can be left open).
  std::vector<std::wstring> replacementOpens;
  /// Every OpenForReplacement of any kind, "overwrite ", "removal " or "folder " and the path
  /// exactly as the tool gave it.
  std::vector<std::wstring> proofOpens;
  int handleTableReads = 0;   // QuerySystemHandles calls, failed ones included
  int duplicates = 0;         // successful DuplicateProcessHandle calls
  int nameQueries = 0;        // GetFinalPathNameByHandle calls, failed ones included
  int abandonedWorks = 0;     // AbandonableWork let go of before it ended
  int abandonableStarts = 0;  // successful StartAbandonable calls
  /// "terminate <pid>" and "wait <pid>" for every TerminateProcess and wait, in call order.
  std::vector<std::string> sequence;
  /// Per file path as the tool spelled it: the opens, writes, moves and deletes that could change
  /// the file; reads do not count.
  std::map<std::wstring, std::size_t> fileChanges;
};

class SimMachine : public Platform {
 public:
  SimMachine();
  ~SimMachine() override;

  // --- setting up ------------------------------------------------------------------------------
  SimProcess& AddProcess(uint32_t pid, const std::wstring& imagePath,
                         const std::wstring& commandLine);
  SimProcess* FindProcess(uint32_t pid);
  bool IsAlive(uint32_t pid);
  /// The executable's path; its folder is created in the machine's file area.
  void SetExePath(const std::wstring& path);
  void SetEnv(const std::wstring& name, const std::wstring& value) { env[name] = value; }
  /// The host path that stands for a Windows path such as C:\Orvane\vexa.log.
  std::filesystem::path HostPath(const std::wstring& windowsPath) const;
  void MakeFolder(const std::wstring& windowsPath);
  bool FileExists(const std::wstring& windowsPath) const;
  std::string ReadFileBytes(const std::wstring& windowsPath) const;
  void WriteFileBytes(const std::wstring& windowsPath, const std::string& bytes);
  /// Empties the file area, keeping only the executable's (empty) folder.
  void ClearFiles();
  /// Handles opened and not closed.
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }
  /// The console as a user sees it, narrow and wide writes in order.
  std::wstring ConsoleText() const { return console; }
  void ClearConsole() {
    console.clear();
    errors.clear();
  }
  /// Everything written to standard error, in order.
  std::wstring ErrorText() const { return errors; }
  /// The console as its screen shows it: a carriage return moves back to the start of the line and
  /// what follows overwrites it; blanks at the ends of lines are dropped.
  std::vector<std::wstring> ConsoleScreenLines() const;
  /// A visible window of process `pid` that closes at once when asked; adjust the rest.
  SimWindow& AddWindow(uint32_t pid, bool visible = true);
  /// Moves the simulated milliseconds on; processes whose close is then due end.
  void ElapseMilliseconds(uint64_t milliseconds);
  /// Time passing after a run: the clock moves on and the machine does what falls due meanwhile
  /// (programs closing, the service manager noticing crashes and restarting services).
  void PassTime(uint64_t milliseconds) {
    tickCount += milliseconds;
    ElapseMilliseconds(milliseconds);
  }
  /// Brings every service up to date with its process and the clock (crashes, restarts).
  void RefreshServices();

  // --- the machine's state, plain data ---------------------------------------------------------
  std::map<std::wstring, std::wstring> env;
  std::wstring exePath = kExePath;
  std::wstring userName = L"svc_admin";
  std::wstring hostName = L"app01.corp.example";
  uint32_t hostNameError = 0;  // GetComputerNameExW fails with it
  uint32_t selfPid = 4242;
  uint32_t selfParentPid = 0;
  uint64_t selfCreationTime = 1000;
  std::map<std::wstring, std::wstring> dosDevices;  // "C:" -> "\Device\HarddiskVolume3"
  std::wstring systemDirectory = L"C:\\Windows\\system32";
  bool failSystemDirectory = false;
  /// The current folder, against which GetFullPathNameW makes relative paths full.
  std::wstring currentFolder = L"C:\\Work";
  /// What GetWindowsDirectoryW answers.
  std::wstring windowsFolder = L"C:\\Windows";
  /// Short (8.3) spellings of folders and their long forms, each a full path, e.g.
  /// "C:\ORVANE~1" -> "C:\Orvane"; GetLongPathNameW replaces them, letter case ignored.
  std::map<std::wstring, std::wstring> longNames;
  bool failFullPathName = false;
  bool failLongPathName = false;
  bool failWindowsDirectory = false;
  std::time_t now = 1624477233;  // a fixed clock
  std::wstring console;
  std::wstring errors;  // standard error
  int consoleFlushes = 0;
  bool failModuleFileName = false;
  bool failUserName = false;
  bool hasNtQuery = true;
  bool hasRtlNtStatusToDosError = true;
  bool failEnumProcesses = false;
  uint32_t openTokenError = 0;
  uint32_t lookupPrivilegeError = 0;
  uint32_t adjustPrivilegesError = 0;
  /// The token lacks the privilege: AdjustTokenPrivileges succeeds with last error 1300.
  bool privilegeNotHeld = false;
  /// In a strict test, any call to TerminateProcess is a test failure.
  bool forbidTerminate = false;
  /// Folders (Windows paths) in which no file can be created or written.
  std::set<std::wstring> readOnlyFolders;
  /// Files (Windows paths) that exist but cannot be opened for reading.
  std::set<std::wstring> unreadableFiles;
  /// Paths whose attributes cannot be read (letter case ignored): GetFileAttributesW fails with
  /// this error, as behind a folder the tool may not look into.
  std::map<std::wstring, uint32_t> attributeErrors;
  /// What ListFolder and OpenForReplacement see beside the files of the file area (Windows paths,
  /// letter case ignored). A folder whose listing fails with this error:
  std::map<std::wstring, uint32_t> listErrors;
  /// A file whose open for replacement fails with this error (32 while a process holds it without
  /// sharing, 33 for a lock, 5 access denied):
  std::map<std::wstring, uint32_t> replaceErrors;
  /// Files and folders listed as links or junctions (the reparse point bit set, a symbolic link's
  /// or a junction's tag); the files behind a folder named here stand for what its target holds.
  std::set<std::wstring> reparsePoints;
  /// Files and folders listed with the reparse point bit and this tag (deduplicated, placeholder,
  /// compressed files, or links of a given tag).
  std::map<std::wstring, uint32_t> reparseTags;
  /// Files loaded as a program or DLL by some process: an open for write access fails with 32,
  /// one for DELETE alone succeeds.
  std::set<std::wstring> mappedImages;
  /// The pending renames of the next boot, as the registry stores them (source, target pairs);
  /// their read fails with this error when it is not 0.
  std::vector<std::wstring> pendingRenames;
  uint32_t pendingRenamesError = 0;
  /// Files that carry the read-only attribute, which an open for DELETE alone does not mind.
  std::set<std::wstring> readOnlyFiles;
  /// The registry: keys by their whole path from the root ("HKLM\\SOFTWARE\\...",
  /// "HKU\\S-1-5-21-...\\Software\\...", letter case ignored), each with its values in order and
  /// the error of a read of it (5: it may not be read). A key exists when it or a key below it is
  /// named here; the subkeys of a key are the next components of the keys below it.
  struct RegistryKey {
    std::vector<RegistryValue> values;
    uint32_t readError = 0;
  };
  std::map<std::wstring, RegistryKey> registry;
  /// Adds a string value (REG_SZ, or REG_EXPAND_SZ already expanded) to a key, made when missing.
  void SetRegistryString(const std::wstring& key, const std::wstring& name,
                         const std::wstring& text, uint32_t type = win::kRegSz);
  /// In a strict test (a dry run), any OpenForReplacement is a contract violation.
  bool forbidReplacementOpens = false;
  /// Runs at every OpenForReplacement before it answers: lets a test move the clock on or end a
  /// holder between the files of one walk.
  std::function<void(SimMachine&, const std::wstring& path)> onOpenForReplacement;
  /// Reads of this file fail after so many bytes.
  std::map<std::wstring, std::size_t> failReadAfter;
  /// Writes to this file fail once so many bytes have been written through the platform.
  std::map<std::wstring, std::size_t> failWriteAfter;
  /// The random source gives consecutive byte values from here on, so that tests can tell the
  /// names made from it; it fails when `failRandom` is set.
  uint8_t nextRandomByte = 0x3C;
  bool failRandom = false;
  /// MoveFileReplace and CreateAdminFolder fail with these (0: they work).
  uint32_t moveReplaceError = 0;
  uint32_t createFolderError = 0;
  /// The folders made by CreateAdminFolder, as the tool spelled them: only they carry the DACL
  /// for administrators.
  std::set<std::wstring> adminFolders;
  /// The owner, DACL and link of folders by Windows path (letter case ignored); a folder not
  /// named here is AdministratorsFolder(), one CreateAdminFolder makes has its DACL alone.
  std::map<std::wstring, SimFolderSecurity> folderSecurity;
  /// As under Wine: every file is reported as owned by kUserSid, ownerKnown false.
  bool ownersUnknown = false;
  /// A read hands out at most this many bytes, so that callers looping over short reads are run.
  std::size_t maxReadChunk = static_cast<std::size_t>(-1);
  /// Told of every call that breaks the contract of the Win32 function it stands for (an argument
  /// the tool must never pass); the call then answers as well as it can. Unset: the message goes to
  /// stderr and the program aborts.
  std::function<void(const std::string& what)> onViolation;
  CallRecord calls;
  SimWmi wmi;
  SimServiceManager scm;
  /// The clock in milliseconds; only Sleep moves it.
  uint64_t tickCount = 86400000;
  /// Runs after every Sleep has moved the clock, with the time slept; lets a test change the
  /// machine while the tool waits (a respawner starting a child, a service coming down).
  std::function<void(SimMachine&, uint32_t milliseconds)> onSleep;
  std::vector<uint32_t> sleeps;              // every Sleep, in order
  std::vector<uint32_t> waitedMilliseconds;  // every bounded wait on a process, in order
  /// Standard error: a console, the one standard output writes to, or else redirected.
  bool stderrConsole = false;
  /// What ErrorConsoleWidth answers for a console; 0 stands for a call that fails.
  uint32_t consoleWidth = 120;
  /// Every ErrorConsoleWrite to the console fails.
  bool failErrorConsoleWrite = false;
  /// The text of every ErrorConsoleWrite, console or not, in order.
  std::vector<std::wstring> errorWrites;
  SimWindows windows;
  /// Named mutexes and sections by name (case matters, as for the real objects); they stay when
  /// their last handle is closed, standing for the other holders a real one would have.
  std::map<std::wstring, SimMutex> mutexes;
  std::map<std::wstring, SimSection> sections;
  /// Console control: SetConsoleCtrlHandler fails with `watchConsoleError`; `consoleControl` is
  /// the event received (set it from a hook for one that arrives then), which the tool is told of
  /// only while it watches.
  uint32_t watchConsoleError = 0;
  uint32_t consoleControl = win::kNoConsoleControl;
  /// Asked at every ConsoleControlReceived while none has arrived: once it holds, `controlEvent`
  /// arrives, so that a test has the event come once the machine shows a step under way.
  std::function<bool(const SimMachine&)> controlArrivesWhen;
  uint32_t controlEvent = win::kCtrlCEvent;
  bool consoleWatched = false;
  int consoleWatches = 0;    // successful WatchConsoleControl calls
  int consoleWatchEnds = 0;  // EndConsoleControlWatch calls
  int consoleQueries = 0;    // ConsoleControlReceived calls
  /// QuerySystemHandles fails with this (0: it works).
  uint32_t handleTableError = 0;
  /// StartAbandonable can start no thread.
  bool failAbandonable = false;
  /// StartAbandonable starts this many threads and no more (-1: as many as asked for).
  int abandonableThreads = -1;

  // --- Platform --------------------------------------------------------------------------------
  uint32_t GetEnvironmentVariable(const std::wstring& name, wchar_t* buffer,
                                  uint32_t size) override;
  uint32_t GetModuleFileName(wchar_t* buffer, uint32_t size) override;
  bool GetUserName(wchar_t* buffer, uint32_t* size) override;
  bool GetHostName(std::wstring* name) override;
  uint32_t GetFullPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) override;
  uint32_t GetLongPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) override;
  uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size) override;
  uint32_t GetCurrentProcessId() override { return selfPid; }
  uint32_t GetLastError() override { return lastError_; }
  void SetLastError(uint32_t code) override { lastError_ = code; }
  std::time_t Now() override { return now; }
  bool GenerateRandom(void* buffer, std::size_t size) override;
  bool OpenProcessToken(uint32_t access, Handle* token) override;
  bool LookupPrivilegeValue(const std::wstring& name, uint64_t* luid) override;
  bool AdjustTokenPrivileges(Handle token, uint64_t luid, uint32_t attributes) override;
  bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) override;
  Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override;
  bool CloseHandle(Handle handle) override;
  bool TerminateProcess(Handle process, uint32_t exitCode) override;
  uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) override;
  uint32_t GetProcessImageFileName(Handle process, wchar_t* buffer, uint32_t size) override;
  uint32_t QueryFullProcessImageName(Handle process, wchar_t* buffer, uint32_t size) override;
  uint32_t QueryDosDevice(const std::wstring& drive, wchar_t* buffer, uint32_t size) override;
  bool GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime) override;
  bool GetProcessCreationTime(Handle process, uint64_t* creationTime) override;
  uint32_t GetSystemDirectory(wchar_t* buffer, uint32_t size) override;
  bool HasNtFunction(const char* name) override;
  int32_t NtQueryInformationProcess(Handle process, uint32_t infoClass, void* buffer,
                                    uint32_t length, uint32_t* returned) override;
  uint32_t RtlNtStatusToDosError(int32_t status) override;
  bool ReadProcessMemory(Handle process, uint64_t address, void* buffer, std::size_t size,
                         std::size_t* read) override;
  bool StrStrI(const std::wstring& text, const std::wstring& pattern) override;
  void UpcaseText(std::wstring* text) override;
  void ConsoleWrite(std::wstring_view text) override;
  void ConsoleWriteNarrow(std::string_view text) override;
  void ConsoleFlush() override { ++consoleFlushes; }
  void ErrorWrite(std::wstring_view text) override { errors.append(text); }
  bool ErrorIsConsole() override { return stderrConsole; }
  uint32_t ErrorConsoleWidth() override { return stderrConsole ? consoleWidth : 0; }
  bool ErrorConsoleWrite(std::wstring_view text) override;
  std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) override;
  bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to) override;
  bool MoveFileReplace(const std::wstring& from, const std::wstring& to) override;
  bool CreateAdminFolder(const std::wstring& path) override;
  bool DeleteFile(const std::wstring& path) override;
  uint32_t GetFileAttributes(const std::wstring& path) override;
  bool GetFileSecurity(const std::wstring& path, FileSecurity* security) override;
  bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries) override;
  bool OpenForReplacement(const std::wstring& path, ReplacementOpen how) override;
  uint32_t EnumRegistryValues(RegistryRoot root, const std::wstring& key,
                              std::vector<RegistryValue>* values) override;
  uint32_t EnumRegistrySubkeys(RegistryRoot root, const std::wstring& key,
                               std::vector<std::wstring>* names) override;

  bool ReadPendingFileRenames(std::vector<std::wstring>* strings) override;
  int32_t CoInitializeEx(uint32_t coinit) override;
  int32_t CoInitializeSecurity() override;
  void CoUninitialize() override;
  int32_t CreateWbemLocator(std::unique_ptr<WmiLocator>* locator) override;
  bool FormatSystemMessage(int32_t hr, std::wstring* text) override;
  bool CanAllocateErrorText() override { return wmi.canAllocateErrorText; }
  ScHandle OpenSCManager(uint32_t access) override;
  bool EnumServicesStatus(ScHandle scm, uint32_t serviceType, uint32_t serviceState,
                          std::vector<ServiceEntry>* services) override;
  ScHandle OpenService(ScHandle scm, const std::wstring& name, uint32_t access) override;
  bool QueryServiceConfig(ScHandle service, ServiceConfig* config) override;
  bool QueryServiceDll(const std::wstring& serviceName, std::wstring* dll) override;
  bool QueryServiceImagePath(const std::wstring& serviceName, std::wstring* imagePath) override;
  bool EnumDependentServices(ScHandle service, uint32_t serviceState,
                             std::vector<ServiceEntry>* dependents) override;
  bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override;
  /// The control takes effect and returns after the service's controlReturnsAfter, measured on
  /// the machine's clock, which a wait for it moves on.
  std::unique_ptr<ServiceControlCall> SendServiceControl(ScHandle scm, const std::wstring& name,
                                                         uint32_t access,
                                                         uint32_t control) override;
  bool StartService(ScHandle service) override;
  bool ChangeServiceStartType(ScHandle service, uint32_t startType) override;
  bool QueryServiceFailureActions(ScHandle service, ServiceFailureActions* actions) override;
  bool ChangeServiceFailureActions(ScHandle service, const ServiceFailureActions& actions) override;
  bool CloseServiceHandle(ScHandle handle) override;
  bool EnumProcessModulePaths(Handle process, std::vector<std::wstring>* paths) override;
  /// Every handle of every live process, in the enumeration order; File objects have type index
  /// kFileTypeIndex, the others kEventTypeIndex.
  bool QuerySystemHandles(std::vector<SystemHandle>* handles) override;
  bool DuplicateProcessHandle(Handle process, uint64_t value, Handle* copy) override;
  /// Answers for a duplicate, and for a handle of the tool's own process (selfPid) by its value.
  bool QueryObjectTypeName(Handle object, std::wstring* typeName) override;
  uint32_t GetFileType(Handle file) override;
  bool GetFinalPathNameByHandle(Handle file, std::wstring* path) override;
  bool GetFileAttributesByHandle(Handle file, uint32_t* attributes) override;
  bool GetFileNameWithoutVolume(Handle file, std::wstring* path) override;
  uint64_t TickCount64() override { return tickCount; }
  /// Ends a process whose late end has fallen due on the clock.
  void EndLate(SimProcess& process);
  void Sleep(uint32_t milliseconds) override;
  bool EnumTopLevelWindows(std::vector<TopLevelWindow>* list) override;
  bool PostCloseMessage(uint64_t window) override;
  void PrepareWindowList() override;
  /// Runs the work at once, on the caller's thread: the simulated machine is not shared between
  /// threads, and the order of its calls stays the same from run to run.
  std::unique_ptr<BesideWork> StartBeside(std::function<void()> work) override;
  Handle CreateAdminMutex(const std::wstring& name) override;
  /// A wait for a mutex that another owner releases within it moves the clock on to that moment;
  /// one that times out moves it on by the whole wait.
  uint32_t WaitForMutex(Handle mutex, uint32_t milliseconds) override;
  bool ReleaseMutex(Handle mutex) override;
  Handle CreateAdminSection(const std::wstring& name, uint32_t size) override;
  bool ReadSection(Handle section, void* buffer, uint32_t size) override;
  bool WriteSection(Handle section, const void* bytes, uint32_t size) override;
  bool WatchConsoleControl() override;
  uint32_t ConsoleControlReceived() override;
  void EndConsoleControlWatch() override;
  /// Runs the work at once, on the caller's thread, as StartBeside does; a name query that never
  /// returns ends the work there (its owners close what they hold, as the real work would once
  /// the call returned) and its waits then move the clock on and fail.
  std::unique_ptr<AbandonableWork> StartAbandonable(std::function<void()> work) override;

  static constexpr uint16_t kFileTypeIndex = 37;
  static constexpr uint16_t kEventTypeIndex = 16;

  // The simulated address layout of a process's PEB and parameters.
  static constexpr uint64_t kPebAddress = 0x7FF000000000ULL;
  static constexpr uint64_t kCallbackTableAddress = 0x7FF600000000ULL;
  static constexpr uint64_t kParametersAddress = 0x000001F000000000ULL;
  static constexpr uint64_t kImageAddress = 0x000001F000010000ULL;
  static constexpr uint64_t kCommandLineAddress = 0x000001F000020000ULL;

 private:
  struct HandleInfo {
    enum class Kind { kProcess, kToken, kMutex, kSection, kObject } kind;
    uint32_t pid;
    uint32_t access = 0;     // what a process handle was opened for
    uint64_t value = 0;      // for a duplicated object: its handle in process `pid`
    std::wstring name = {};  // of a mutex or section
  };
  /// The handle of a process that a duplicate stands for; null when `copy` is none.
  const SimHandle* DuplicatedFrom(Handle copy);
  HandleInfo* FindHandle(Handle handle, HandleInfo::Kind kind);
  /// Reports a broken contract unless `holds`.
  void Expect(bool holds, const std::string& what);
  void CountChange(const std::wstring& path) { ++calls.fileChanges[path]; }
  std::wstring DevicePathOf(const SimProcess& process) const;
  // The process behind a handle asked for its image path; null, with the last error set, when
  // the handle names none or the process's image path is set to fail.
  SimProcess* ImageNamedProcess(Handle handle);
  // Copies an image path as both image-path calls do: 0 with ERROR_INSUFFICIENT_BUFFER when it
  // does not fit.
  uint32_t AnswerImagePath(const std::wstring& path, wchar_t* buffer, uint32_t size);
  bool IsReadOnly(const std::wstring& windowsPath) const;
  const SimFolderSecurity* FolderSecurityOf(const std::wstring& windowsPath) const;
  /// The rename both moves share once each has checked its own precondition; `renameError` is its
  /// error when the host cannot rename.
  bool MoveFileOver(const std::wstring& from, const std::wstring& to, uint32_t renameError);
  // The service behind a service handle (0 when the handle is not one), its state brought up to
  // date with its process.
  SimService* ServiceOf(ScHandle handle);
  /// A stop control as ControlService carries it out on the service behind `handle`.
  ServiceControlResult ControlNow(ScHandle handle, uint32_t control);
  void Refresh(SimService& service);
  ServiceEntry EntryOf(const SimService& service) const;

  std::map<uint32_t, SimProcess> processes_;
  std::vector<uint32_t> order_;  // enumeration order
  std::map<Handle, HandleInfo> handles_;
  std::uintptr_t nextHandle_ = 0x100;
  uint32_t lastError_ = 0;
  std::filesystem::path root_;
  std::map<std::wstring, std::size_t> written_;
  /// Whether anything may have changed in the file area since the last ClearFiles.
  bool filesTouched_ = true;
  friend class SimFile;
  friend class SimControlCall;
};

/// One UTF-16 unit through the machine's upcase table, a model of the one NTFS keeps on every
/// volume: each letter of Latin-1, Latin Extended-A and Additional, Greek, Cyrillic, Armenian and
/// the fullwidth forms that has a one-unit capital becomes it; every other unit stays.
wchar_t SimUpcase(wchar_t c);

/// The machine's folding of names, the one its files, its StrStrIW and its upcase table share:
/// every unit through SimUpcase, then 'A' to 'Z' lower-cased.
std::wstring SimFold(const std::wstring& text);

}  // namespace vexa::sim
