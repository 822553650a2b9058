// A small, fast machine behind the platform seam for the fuzzers: environment from a map, console
// captured into a string, files kept in memory, no processes, no privileges, no COM.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa::fuzz {

class FuzzPlatform : public Platform {
 public:
  FuzzPlatform();
  ~FuzzPlatform() override;

  /// Back to an empty machine with the default executable path; called before every input.
  void Clear();

  std::map<std::wstring, std::wstring> environment;
  std::wstring exePath;
  /// Both console streams, in the order written; narrow bytes are widened one to one.
  std::wstring console;
  /// Path -> bytes. Paths compare exactly; the fuzzers use one spelling per file.
  std::map<std::wstring, std::string> files;
  /// Per path, the opens, writes, moves and deletes that could change it; reads do not count.
  std::map<std::wstring, std::size_t> changes;
  /// A read hands out at most this many bytes, so callers that loop over short reads are exercised.
  std::size_t maxReadChunk = 4096;

  uint32_t GetEnvironmentVariable(const std::wstring& name, wchar_t* buffer,
                                  uint32_t size) override;
  uint32_t GetModuleFileName(wchar_t* buffer, uint32_t size) override;
  bool GetUserName(wchar_t* buffer, uint32_t* size) override;
  uint32_t GetCurrentProcessId() override { return 4242; }
  uint32_t GetLastError() override { return lastError_; }
  void SetLastError(uint32_t code) override { lastError_ = code; }
  std::time_t Now() override { return 1624477233; }
  bool GenerateRandom(void* buffer, std::size_t size) override {
    // Fixed bytes: a fuzzing run must replay exactly.
    for (std::size_t i = 0; i < size; ++i) static_cast<unsigned char*>(buffer)[i] = 0x5A;
    return true;
  }

  bool OpenProcessToken(uint32_t access, Handle* token) override;
  bool LookupPrivilegeValue(const std::wstring& name, uint64_t* luid) override;
  bool AdjustTokenPrivileges(Handle token, uint64_t luid, uint32_t attributes) override;

  bool EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) override;
  Handle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override;
  bool CloseHandle(Handle handle) override;
  bool TerminateProcess(Handle process, uint32_t exitCode) override;
  uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) override;
  uint32_t GetProcessImageFileName(Handle process, wchar_t* buffer, uint32_t size) override;
  uint32_t QueryDosDevice(const std::wstring& drive, wchar_t* buffer, uint32_t size) override;
  bool GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime) override;

  bool HasNtFunction(const char* name) override;
  int32_t NtQueryInformationProcess(Handle process, uint32_t infoClass, void* buffer,
                                    uint32_t length, uint32_t* returned) override;
  uint32_t RtlNtStatusToDosError(int32_t status) override;
  bool ReadProcessMemory(Handle process, uint64_t address, void* buffer, std::size_t size,
                         std::size_t* read) override;

  bool StrStrI(const std::wstring& text, const std::wstring& pattern) override;

  void ConsoleWrite(std::wstring_view text) override;
  void ConsoleWriteNarrow(std::string_view text) override;
  void ConsoleFlush() override {}

  std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) override;
  bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to) override;
  bool DeleteFile(const std::wstring& path) override;

  int32_t CoInitializeEx(uint32_t coinit) override;
  int32_t CoInitializeSecurity() override;
  void CoUninitialize() override {}
  int32_t CreateWbemLocator(std::unique_ptr<WmiLocator>* locator) override;
  bool FormatSystemMessage(int32_t hr, std::wstring* text) override;
  bool CanAllocateErrorText() override { return true; }

  // A machine without a service manager and without module lists: every call fails.
  Handle OpenSCManager(uint32_t access) override;
  bool EnumServicesStatus(Handle scm, uint32_t serviceType, uint32_t serviceState,
                          std::vector<ServiceEntry>* services) override;
  Handle OpenService(Handle scm, const std::wstring& name, uint32_t access) override;
  bool QueryServiceConfig(Handle service, ServiceConfig* config) override;
  bool QueryServiceDll(const std::wstring& serviceName, std::wstring* dll) override;
  bool EnumDependentServices(Handle service, uint32_t serviceState,
                             std::vector<ServiceEntry>* dependents) override;
  bool QueryServiceStatus(Handle service, ServiceStatus* status) override;
  bool ControlService(Handle service, uint32_t control, ServiceStatus* status) override;
  bool StartService(Handle service) override;
  bool ChangeServiceStartType(Handle service, uint32_t startType) override;
  bool CloseServiceHandle(Handle handle) override;
  bool EnumProcessModulePaths(Handle process, std::vector<std::wstring>* paths) override;
  // A clock that only sleeping moves.
  uint64_t TickCount64() override { return ticks_; }
  void Sleep(uint32_t milliseconds) override { ticks_ += milliseconds; }
  // A desktop without windows: nothing to list, nothing to post to.
  bool EnumTopLevelWindows(std::vector<TopLevelWindow>* windows) override;
  bool PostCloseMessage(uint64_t window) override;

 private:
  uint32_t lastError_ = 0;
  uint64_t ticks_ = 0;
};

/// The executable path every fuzzer starts from.
extern const wchar_t kFuzzExePath[];

/// Prepares one input: installs the fuzzer's platform on first use, puts every process-wide object
/// back into its state before the entry ran, then empties the machine.
FuzzPlatform& StartInput();

}  // namespace vexa::fuzz
