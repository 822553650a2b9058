#include "procinfo/nt_proc_info.h"

#include <cstring>

#include "log/log_stream.h"
#include "platform/platform.h"
#include "platform/scoped_handle.h"

namespace vexa {

namespace {

// Offsets in the 64-bit layouts of PROCESS_BASIC_INFORMATION, PEB and
// RTL_USER_PROCESS_PARAMETERS.
constexpr uint32_t kBasicInformationSize = 48;
constexpr std::size_t kPebBaseAddressOffset = 8;
constexpr std::size_t kPebSize = 712;
constexpr std::size_t kProcessParametersOffset = 0x20;
constexpr std::size_t kParametersSize = 128;
constexpr std::size_t kImagePathNameOffset = 0x60;
constexpr std::size_t kCommandLineOffset = 0x70;
constexpr std::size_t kUnicodeBufferOffset = 8;

uint64_t ReadU64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

uint16_t ReadU16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Reads a UTF-16 string of `length` bytes from the target; false when the read fails.
bool ReadTargetString(Handle process, uint64_t address, uint16_t length, std::wstring* text) {
  std::vector<char16_t> buffer((length + 1) / 2 + 1, u'\0');
  std::size_t read = 0;
  if (!Sys().ReadProcessMemory(process, address, buffer.data(), length, &read)) return false;
  buffer.back() = u'\0';
  text->clear();
  for (char16_t c : buffer) {
    if (c == u'\0') break;
    text->push_back(static_cast<wchar_t>(c));
  }
  return true;
}

void ConsoleMessage(const wchar_t* text, uint32_t pid) {
  ConsoleLine(text + std::to_wstring(pid) + L".");
}

}  // namespace

NtProcInfo::NtProcInfo()
    : hasNtQuery_(Sys().HasNtFunction("NtQueryInformationProcess")),
      hasStatusToDosError_(Sys().HasNtFunction("RtlNtStatusToDosError")) {}

int32_t NtProcInfo::EnumProcessIds(std::vector<uint32_t>& list) {
  // Grow the array until the system returns less than it holds, so that no process is missed on a
  // busy machine.
  std::vector<uint32_t> ids(4096);
  uint32_t bytesReturned = 0;
  for (;;) {
    const uint32_t bytes = static_cast<uint32_t>(ids.size() * sizeof(uint32_t));
    if (!Sys().EnumProcesses(ids.data(), bytes, &bytesReturned)) return -1;
    if (bytesReturned < bytes || ids.size() >= (1u << 24)) break;
    ids.resize(ids.size() * 2);
  }
  const std::size_t count = bytesReturned / sizeof(uint32_t);
  for (std::size_t i = 0; i < count; ++i)
    if (ids[i] != 0) list.push_back(ids[i]);
  return static_cast<int32_t>(list.size());
}

int32_t NtProcInfo::FindProcesses(std::vector<uint32_t>& pidList, const std::wstring& installDir) {
  if (installDir.empty()) return static_cast<int32_t>(pidList.size());
  std::vector<uint32_t> all;
  Platform& sys = Sys();
  // Without the machine's process list nothing can be said about the install dir: report the
  // failure instead of an empty snapshot that would read as "nothing runs from there".
  if (EnumProcessIds(all) < 0) {
    const uint32_t error = sys.GetLastError();
    LogAlways() << L"EnumProcesses failed with (" << error << L")." << EndLine;
    return -1;
  }
  for (uint32_t pid : all) {
    std::wstring exePath;
    std::wstring commandLine;
    if (GetProcessInfo(pid, exePath, commandLine, 0) == 0) continue;
    if (sys.StrStrI(exePath, installDir) || sys.StrStrI(commandLine, installDir)) pidList.push_back(pid);
  }
  return static_cast<int32_t>(pidList.size());
}

int32_t NtProcInfo::GetProcessInfo(uint32_t pid, std::wstring& exePath, std::wstring& commandLine,
                                   int32_t /*useCached*/) {
  Platform& sys = Sys();
  if (!hasNtQuery_) return 0;
  ScopedHandle process(
      sys.OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead, false, pid));
  if (!process) return 0;

  unsigned char basic[kBasicInformationSize] = {};
  uint32_t returned = 0;
  const int32_t status = sys.NtQueryInformationProcess(process.get(), 0, basic,
                                                       kBasicInformationSize, &returned);
  if (hasStatusToDosError_) sys.SetLastError(sys.RtlNtStatusToDosError(status));
  const uint64_t pebAddress = ReadU64(basic + kPebBaseAddressOffset);
  // Error severity: both top bits of the status set.
  if ((static_cast<uint32_t>(status) >> 30) == 3 || pebAddress == 0) {
    ConsoleMessage(L"NtQueryInformationProcess(ProcessBasicInformation) failed for process ID ", pid);
    return 0;
  }

  std::vector<unsigned char> peb(kPebSize);
  std::size_t read = 0;
  if (!sys.ReadProcessMemory(process.get(), pebAddress, peb.data(), peb.size(), &read)) {
    ConsoleLine(L"Reading PEB failed.");
    return 0;
  }
  unsigned char parameters[kParametersSize] = {};
  const uint64_t parametersAddress = ReadU64(peb.data() + kProcessParametersOffset);
  if (!sys.ReadProcessMemory(process.get(), parametersAddress, parameters, sizeof parameters, &read)) {
    ConsoleMessage(L"Reading USER_PROCESS_PARAMETERS failed for process ID ", pid);
    return 0;
  }
  const uint16_t imageLength = ReadU16(parameters + kImagePathNameOffset);
  const uint64_t imageBuffer = ReadU64(parameters + kImagePathNameOffset + kUnicodeBufferOffset);
  const uint16_t commandLength = ReadU16(parameters + kCommandLineOffset);
  const uint64_t commandBuffer = ReadU64(parameters + kCommandLineOffset + kUnicodeBufferOffset);
  if (imageLength == 0) {
    ConsoleMessage(L"EXE path length is 0 for process ID ", pid);
    return 0;
  }
  if (commandLength == 0) {
    ConsoleMessage(L"Command line length is 0 for process ID ", pid);
    return 0;
  }
  std::wstring image;
  std::wstring command;
  if (!ReadTargetString(process.get(), imageBuffer, imageLength, &image) ||
      !ReadTargetString(process.get(), commandBuffer, commandLength, &command)) {
    ConsoleMessage(L"Reading command line failed for process ID ", pid);
    return 0;
  }
  exePath = image;
  commandLine = command;
  return 1;
}

}  // namespace vexa
