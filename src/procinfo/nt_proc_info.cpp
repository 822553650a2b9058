#include "procinfo/nt_proc_info.h"

#include <algorithm>
#include <cstring>

#include "log/log_stream.h"
#include "log/printable_text.h"
#include "platform/platform.h"
#include "platform/scoped_handle.h"
#include "procinfo/critical_processes.h"
#include "procinfo/install_dir_match.h"
#include "procinfo/kernel_image_path.h"

namespace vexa {

namespace {

// Offsets in the 64-bit layouts of PROCESS_BASIC_INFORMATION, PEB and
// RTL_USER_PROCESS_PARAMETERS.
constexpr uint32_t kBasicInformationSize = 48;
constexpr std::size_t kPebBaseAddressOffset = 8;
constexpr std::size_t kParentIdOffset = 40;
constexpr std::size_t kPebSize = 712;
constexpr std::size_t kProcessParametersOffset = 0x20;
constexpr std::size_t kKernelCallbackTableOffset = 0x58;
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

// Widens the UTF-16 text of `length` bytes, all of it: the length the string records is its
// length, zero characters included. An odd length leaves a last code unit of one byte, completed
// by a zero byte, as a zero-filled buffer read would.
void DecodeTargetString(const unsigned char* bytes, uint16_t length, std::wstring* text) {
  text->clear();
  const std::size_t units = (static_cast<std::size_t>(length) + 1) / 2;
  text->reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const std::size_t at = i * 2;
    const unsigned high = at + 1 < length ? bytes[at + 1] : 0;
    text->push_back(static_cast<wchar_t>(static_cast<char16_t>(bytes[at] | (high << 8))));
  }
}

// Every decision, and every line of the classic modes, reads a string up to its first zero
// character.
void CutAtZero(std::wstring* text) {
  const std::size_t zero = text->find(L'\0');
  if (zero != std::wstring::npos) text->resize(zero);
}

// Reads a UTF-16 string of `length` bytes from the target into `scratch`; false when the read
// fails.
bool ReadTargetString(Handle process, uint64_t address, uint16_t length,
                      std::vector<unsigned char>* scratch, std::wstring* text) {
  if (scratch->size() < length) scratch->resize(length);
  std::size_t read = 0;
  if (!Sys().ReadProcessMemory(process, address, scratch->data(), length, &read)) return false;
  // Only what was copied is the target's; the rest of the buffer holds an earlier string.
  DecodeTargetString(scratch->data(), static_cast<uint16_t>(std::min<std::size_t>(read, length)),
                     text);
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

// Whether the image path the kernel keeps for a process lies in the install dir.
bool KernelPathInInstallDir(const std::wstring& kernelPath, const std::wstring& installDir) {
  return ContainsInstallDir(kernelPath, installDir, MatchIn::kPath);
}

std::wstring ForProcess(const wchar_t* text, uint32_t pid) {
  return text + std::to_wstring(pid) + L".";
}

}  // namespace

NtProcInfo::NtProcInfo(bool readCritical, bool keepForTermination)
    : readCritical_(readCritical),
      keepForTermination_(keepForTermination),
      hasNtQuery_(Sys().HasNtFunction("NtQueryInformationProcess")),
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

ScopedHandle NtProcInfo::OpenToRead(uint32_t pid, bool* canEnd) {
  Platform& sys = Sys();
  constexpr uint32_t kRead = win::kProcessQueryInformation | win::kProcessVmRead;
  *canEnd = false;
  if (keepForTermination_) {
    ScopedHandle process(
        sys.OpenProcess(kRead | win::kProcessTerminate | win::kSynchronize, false, pid));
    if (process) {
      *canEnd = true;
      return process;
    }
    // Only a refusal of the added rights is worth a second try; a process that has ended is gone.
    if (sys.GetLastError() != win::kErrorAccessDenied) return ScopedHandle();
  }
  return ScopedHandle(sys.OpenProcess(kRead, false, pid));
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
  examined_.clear();
  if (!hasNtQuery_) return static_cast<int32_t>(pidList.size());
  // One pair of strings for the whole loop: their storage is reused from process to process.
  std::wstring exePath;
  std::wstring commandLine;
  std::wstring kernelPath;
  for (uint32_t pid : all) {
    bool canEnd = false;
    ScopedHandle process = OpenToRead(pid, &canEnd);
    // A protected process, or one whose DACL says so, refuses the reading rights even to an
    // administrator with the debug privilege but grants the limited right, which is enough for the
    // image path the kernel keeps: a member among them is found and never dropped.
    bool limited = false;
    if (!process && sys.GetLastError() == win::kErrorAccessDenied) {
      process = ScopedHandle(sys.OpenProcess(win::kProcessQueryLimitedInformation, false, pid));
      limited = static_cast<bool>(process);
    }
    if (!process) continue;
    exePath.clear();
    commandLine.clear();
    ProcessEntry entry;
    const bool readable =
        !limited && ReadOpenedProcess(process.get(), pid, exePath, commandLine, &entry) == 1;
    // The image path the kernel keeps is the one a process cannot rewrite, as it can the strings of
    // its environment block: one that runs from the install dir is a member whatever they claim.
    kernelPath.clear();
    const bool kernelRead = ReadKernelImagePath(process.get(), &kernelPath);
    const bool kernelMember = kernelRead && KernelPathInInstallDir(kernelPath, installDir);
    if (readable) {
      if (!kernelMember && !ContainsInstallDir(exePath, installDir, MatchIn::kPath) &&
          !ContainsInstallDir(commandLine, installDir, MatchIn::kCommandLine))
        continue;
      if (kernelRead && !SameTextIgnoringCase(kernelPath, exePath)) {
        LogDebug() << L"Process " << pid << L" runs from " << PrintableText(kernelPath)
                   << L"; its environment block names " << PrintableText(exePath) << L"."
                   << EndLine;
        entry.ExecutablePath = kernelPath;
      } else {
        entry.ExecutablePath = exePath;
      }
      entry.CommandLine = commandLine;
    } else {
      // A process that hides its environment block still has the image path the kernel keeps for
      // it: one that runs from the install dir is a member whose command line is unknown.
      if (!kernelMember) continue;
      LogDebug() << L"The environment block of process " << pid << L" cannot be read"
                 << (limited ? L" (it refuses the reading rights)" : L"") << L"; it runs from "
                 << PrintableText(kernelPath) << L"." << EndLine;
      entry.ExecutablePath = kernelPath;
      entry.Unreadable = true;
    }
    entry.ProcessId = pid;
    if (!sys.GetProcessCreationTime(process.get(), &entry.CreationTime)) entry.CreationTime = 0;
    if (readCritical_) {
      entry.CriticalRead = true;
      entry.Critical = kernelRead ? IsCriticalProcess(process.get(), kernelPath)
                                  : IsCriticalProcess(process.get());
    }
    // The member is ended through the handle it was read through: no second open, and no doubt
    // that the process ended is the one examined.
    if (canEnd) entry.Opened = std::make_shared<ScopedHandle>(std::move(process));
    examined_.push_back(std::move(entry));
    pidList.push_back(pid);
  }
  return static_cast<int32_t>(pidList.size());
}

const ProcessEntry* NtProcInfo::Examined(uint32_t pid) const {
  for (const ProcessEntry& entry : examined_)
    if (entry.ProcessId == pid) return &entry;
  return nullptr;
}

int32_t NtProcInfo::GetProcessInfo(uint32_t pid, std::wstring& exePath, std::wstring& commandLine,
                                   int32_t useCached) {
  // Decisions are made on what the snapshot examined: a process read again may have changed its
  // strings, hidden them, or ended and left its ID to another.
  if (useCached) {
    if (const ProcessEntry* entry = Examined(pid)) {
      exePath = entry->ExecutablePath;
      commandLine = entry->CommandLine;
      return 1;
    }
  }
  Platform& sys = Sys();
  if (!hasNtQuery_) return 0;
  ScopedHandle process(
      sys.OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead, false, pid));
  if (!process) return 0;
  return ReadOpenedProcess(process.get(), pid, exePath, commandLine);
}

int32_t NtProcInfo::ReadOpenedProcessFacts(Handle process, uint32_t pid, std::wstring& exePath,
                                           std::wstring& commandLine) {
  if (!hasNtQuery_) return 0;
  quietFailures_ = true;
  const int32_t result = ReadOpenedProcess(process, pid, exePath, commandLine);
  quietFailures_ = false;
  return result;
}

void NtProcInfo::ReadFailed(const std::wstring& line) {
  if (!quietFailures_) DiagnosticLine(line);
}

int32_t NtProcInfo::ReadOpenedProcess(Handle process, uint32_t pid, std::wstring& exePath,
                                      std::wstring& commandLine, ProcessEntry* entry) {
  Platform& sys = Sys();
  unsigned char basic[kBasicInformationSize] = {};
  uint32_t returned = 0;
  const int32_t status = sys.NtQueryInformationProcess(process, win::kProcessBasicInformation,
                                                       basic, kBasicInformationSize, &returned);
  if (hasStatusToDosError_) sys.SetLastError(sys.RtlNtStatusToDosError(status));
  const uint64_t pebAddress = ReadU64(basic + kPebBaseAddressOffset);
  // Error severity: both top bits of the status set.
  if ((static_cast<uint32_t>(status) >> 30) == 3 || pebAddress == 0) {
    ReadFailed(ForProcess(
        L"NtQueryInformationProcess(ProcessBasicInformation) failed for process ID ", pid));
    return 0;
  }
  if (entry != nullptr)
    entry->ParentProcessId = static_cast<uint32_t>(ReadU64(basic + kParentIdOffset));

  unsigned char peb[kPebSize] = {};
  std::size_t read = 0;
  if (!sys.ReadProcessMemory(process, pebAddress, peb, sizeof peb, &read) ||
      read < kProcessParametersOffset + 8) {
    ReadFailed(L"Reading PEB failed.");
    return 0;
  }
  if (entry != nullptr && read >= kKernelCallbackTableOffset + 8)
    entry->MayOwnWindows = ReadU64(peb + kKernelCallbackTableOffset) != 0;
  const uint64_t parametersAddress = ReadU64(peb + kProcessParametersOffset);
  // The header and what follows it in one read; when that fails (the block ends within the span),
  // the header alone, as always.
  std::vector<unsigned char>& span = span_;
  span.resize(kParametersSpan);
  std::size_t spanSize = kParametersSpan;
  const uint32_t statusError = sys.GetLastError();
  if (sys.ReadProcessMemory(process, parametersAddress, span.data(), spanSize, &read) &&
      read >= kParametersSize) {
    spanSize = read;  // the strings are looked for only in what was copied
  } else {
    // The failed attempt leaves no trace: the last error is still the one of the NT status.
    sys.SetLastError(statusError);
    spanSize = kParametersSize;
    if (!sys.ReadProcessMemory(process, parametersAddress, span.data(), spanSize, &read) ||
        read < kParametersSize) {
      ReadFailed(ForProcess(L"Reading USER_PROCESS_PARAMETERS failed for process ID ", pid));
      return 0;
    }
  }
  const unsigned char* parameters = span.data();
  const uint16_t imageLength = ReadU16(parameters + kImagePathNameOffset);
  const uint64_t imageBuffer = ReadU64(parameters + kImagePathNameOffset + kUnicodeBufferOffset);
  const uint16_t commandLength = ReadU16(parameters + kCommandLineOffset);
  const uint64_t commandBuffer = ReadU64(parameters + kCommandLineOffset + kUnicodeBufferOffset);
  if (imageLength == 0) {
    ReadFailed(ForProcess(L"EXE path length is 0 for process ID ", pid));
    return 0;
  }
  if (commandLength == 0) {
    ReadFailed(ForProcess(L"Command line length is 0 for process ID ", pid));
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
    return ReadTargetString(process, address, length, &scratch_, text);
  };
  // A failed read of either string has the same message, the one of the command line.
  if (!readString(imageBuffer, imageLength, &image_) ||
      !readString(commandBuffer, commandLength, &command_)) {
    ReadFailed(ForProcess(L"Reading command line failed for process ID ", pid));
    return 0;
  }
  CutAtZero(&image_);
  // The report of a stop shows the command line whole, as the process has it; the copy is made
  // only for the rare one that holds a zero character.
  if (entry != nullptr && command_.find(L'\0') != std::wstring::npos)
    entry->WholeCommandLine = command_;
  CutAtZero(&command_);
  // The caller's strings take the text; their old storage is kept for the next read.
  exePath.swap(image_);
  commandLine.swap(command_);
  return 1;
}

}  // namespace vexa
