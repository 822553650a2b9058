// Process facts: the provider interface, the start-up choice of provider and the snapshot of the
// install dir's processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"

namespace vexa {

/// The facts of one process as a provider caches them.
struct ProcessEntry {
  uint32_t ProcessId = 0;
  std::wstring ExecutablePath;
  std::wstring CommandLine;
  /// The command line over the whole length its process parameters record, when a zero character
  /// lies within it (CommandLine stops there); empty otherwise.
  std::wstring WholeCommandLine;
  /// When the process was created (100 ns units), 0 when unknown: it tells the process that was
  /// examined from a later one that got its ID.
  uint64_t CreationTime = 0;
  /// The ID of the process that created it, 0 when unknown.
  uint32_t ParentProcessId = 0;
  /// Whether the system cannot do without it (IsCriticalProcess), asked of the handle its facts
  /// were read through; known only when the snapshot was asked to read it.
  bool CriticalRead = false;
  bool Critical = false;
  /// It may own windows: false only when its PEB showed that the window library (user32, which
  /// sets KernelCallbackTable as it loads) is not loaded, without which no window can be made.
  bool MayOwnWindows = true;
  /// Its environment block could not be read: ExecutablePath is the kernel's image path and the
  /// command line is unknown, so nothing may be decided from it.
  bool Unreadable = false;
  /// The handle its facts were read through, kept open with the rights to end it and to wait for
  /// its end too, when the snapshot was asked to keep them; null otherwise.
  std::shared_ptr<ScopedHandle> Opened;
};

/// Where the executable path and the command line of a process come from.
class IProcInfo {
 public:
  virtual ~IProcInfo() = default;
  /// Appends the IDs of the processes whose executable path or command line contains
  /// `installDir`; returns the size of `pidList` afterwards, or -1 when no list could be had.
  virtual int32_t FindProcesses(std::vector<uint32_t>& pidList, const std::wstring& installDir) = 0;
  /// Fills the two (empty) strings; 1 when the facts were obtained, 0 when reading them failed.
  virtual int32_t GetProcessInfo(uint32_t pid, std::wstring& exePath, std::wstring& commandLine,
                                 int32_t useCached) = 0;
  /// The facts of `pid` as the last FindProcesses found them; null when it found no such process.
  virtual const ProcessEntry* Examined(uint32_t pid) const {
    (void)pid;
    return nullptr;
  }
};

/// 1: the native provider; 0: the WMI provider. Held in the process state.
extern int32_t& useNtProcInfo;

/// Chooses the provider for this run.
void SelectProvider();

/// Takes a snapshot of the install dir's processes. Returns the number found (the provider is set),
/// -1 when the provider could not list them (the provider is set), or -2 when no provider could be
/// made (the provider is left as it was). With `readCritical`, a provider that opens the processes
/// it finds also tells which of them are critical (ProcessEntry::CriticalRead); with
/// `keepForTermination`, it keeps the handle of each one it found (ProcessEntry::Opened).
int32_t GetProcessList(std::vector<uint32_t>& pidList, std::unique_ptr<IProcInfo>& provider,
                       bool readCritical = false, bool keepForTermination = false);

}  // namespace vexa
