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

// The header of the process parameters is read together with the bytes that follow it: the block
// that holds the parameters normally holds the two strings too, right behind the header, so one
// read usually brings all three. On Windows the block starts a page of its own, so the span stays
// within the header's page; where it does not (Wine keeps the block in the heap), a span that
// runs past the readable memory fails as a whole and the header is read alone, as before.
constexpr std::size_t kParametersSpan = 4096;

// Widens the UTF-16 text of `length` bytes to its first zero character. An odd length leaves a
// last code unit of one byte, completed by a zero byte, as a zero-filled buffer read would.
void DecodeTargetString(const unsigned char* bytes, uint16_t length, std::wstring* text) {
  text->clear();
  const std::size_t units = (static_cast<std::size_t>(length) + 1) / 2;
  text->reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const std::size_t at = i * 2;
    const unsigned high = at + 1 < length ? bytes[at + 1] : 0;
    const char16_t unit = static_cast<char16_t>(bytes[at] | (high << 8));
    if (unit == u'\0') break;
    text->push_back(static_cast<wchar_t>(unit));
  }
}

// Reads a UTF-16 string of `length` bytes from the target into `scratch`; false when the read
// fails.
bool ReadTargetString(Handle process, uint64_t address, uint16_t length,
                      std::vector<unsigned char>* scratch, std::wstring* text) {
  if (scratch->size() < length) scratch->resize(length);
  std::size_t read = 0;
  if (!Sys().ReadProcessMemory(process, address, scratch->data(), length, &read)) return false;
  DecodeTargetString(scratch->data(), length, text);
  return true;
}

// The string at `address` when it lies whole within the `spanSize` bytes read from `spanBase`.
const unsigned char* WithinSpan(const std::vector<unsigned char>& span, uint64_t spanBase,
                                std::size_t spanSize, uint64_t address, uint16_t length) {
  if (address < spanBase) return nullptr;
  const uint64_t offset = address - spanBase;
  if (offset > spanSize || length > spanSize - offset) return nullptr;
  return span.data() + offset;
}

void ConsoleMessage(const wchar_t* text, uint32_t pid) {
  DiagnosticLine(text + std::to_wstring(pid) + L".");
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
  // One pair of strings for the whole loop: their storage is reused from process to process.
  std::wstring exePath;
  std::wstring commandLine;
  for (uint32_t pid : all) {
    exePath.clear();
    commandLine.clear();
    if (GetProcessInfo(pid, exePath, commandLine, 0) == 0) continue;
    if (sys.StrStrI(exePath, installDir) || sys.StrStrI(commandLine, installDir))
      pidList.push_back(pid);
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
  const int32_t status =
      sys.NtQueryInformationProcess(process.get(), 0, basic, kBasicInformationSize, &returned);
  if (hasStatusToDosError_) sys.SetLastError(sys.RtlNtStatusToDosError(status));
  const uint64_t pebAddress = ReadU64(basic + kPebBaseAddressOffset);
  // Error severity: both top bits of the status set.
  if ((static_cast<uint32_t>(status) >> 30) == 3 || pebAddress == 0) {
    ConsoleMessage(L"NtQueryInformationProcess(ProcessBasicInformation) failed for process ID ",
                   pid);
    return 0;
  }

  unsigned char peb[kPebSize] = {};
  std::size_t read = 0;
  if (!sys.ReadProcessMemory(process.get(), pebAddress, peb, sizeof peb, &read)) {
    DiagnosticLine(L"Reading PEB failed.");
    return 0;
  }
  const uint64_t parametersAddress = ReadU64(peb + kProcessParametersOffset);
  // The header and what follows it in one read; when that fails (the block ends within the span),
  // the header alone, as always.
  std::vector<unsigned char>& span = span_;
  span.resize(kParametersSpan);
  std::size_t spanSize = kParametersSpan;
  const uint32_t statusError = sys.GetLastError();
  if (!sys.ReadProcessMemory(process.get(), parametersAddress, span.data(), spanSize, &read)) {
    // The failed attempt leaves no trace: the last error is still the one of the NT status.
    sys.SetLastError(statusError);
    spanSize = kParametersSize;
    if (!sys.ReadProcessMemory(process.get(), parametersAddress, span.data(), spanSize, &read)) {
      ConsoleMessage(L"Reading USER_PROCESS_PARAMETERS failed for process ID ", pid);
      return 0;
    }
  }
  const unsigned char* parameters = span.data();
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
  // Each string comes from the bytes already read when it lies within them, else from a read of
  // its own. Both are decoded before either output string is touched.
  auto readString = [&](uint64_t address, uint16_t length, std::wstring* text) {
    if (const unsigned char* bytes =
            WithinSpan(span, parametersAddress, spanSize, address, length)) {
      DecodeTargetString(bytes, length, text);
      return true;
    }
    return ReadTargetString(process.get(), address, length, &scratch_, text);
  };
  // A failed read of either string has the same message, the one of the command line.
  if (!readString(imageBuffer, imageLength, &image_) ||
      !readString(commandBuffer, commandLength, &command_)) {
    ConsoleMessage(L"Reading command line failed for process ID ", pid);
    return 0;
  }
  // The caller's strings take the text; their old storage is kept for the next read.
  exePath.swap(image_);
  commandLine.swap(command_);
  return 1;
}

}  // namespace vexa
