// The native provider: process facts read from each process's environment block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "procinfo/kernel_image_path.h"
#include "procinfo/proc_info.h"

namespace vexa {

class NtProcInfo : public IProcInfo {
 public:
  /// With `readCritical`, every process found is also asked whether it is critical, on the handle
  /// its facts are read through. With `keepForTermination`, that handle is opened with the rights
  /// to end the process and wait for its end as well, and kept (ProcessEntry::Opened) for a
  /// process found; one that grants only the rights to read it is read without them.
  explicit NtProcInfo(bool readCritical = false, bool keepForTermination = false);

  /// Appends every non-zero process ID of the machine; the list's size, or -1 when the
  /// enumeration failed.
  int32_t EnumProcessIds(std::vector<uint32_t>& list);

  int32_t FindProcesses(std::vector<uint32_t>& pidList, const std::wstring& installDir) override;
  /// With useCached, the facts the last FindProcesses read of a process it found; otherwise, and
  /// for any other process, reads the target again.
  int32_t GetProcessInfo(uint32_t pid, std::wstring& exePath, std::wstring& commandLine,
                         int32_t useCached) override;
  const ProcessEntry* Examined(uint32_t pid) const override;
  /// The image path and the command line of a process the caller opened (with at least query and
  /// read access), from its environment block; 1 when both were read, 0 when not. A failure writes
  /// no console line: the caller says what it means.
  int32_t ReadOpenedProcessFacts(Handle process, uint32_t pid, std::wstring& exePath,
                                 std::wstring& commandLine);

 private:
  /// Reads the image path and the command line of an opened process from its environment block;
  /// 1 when both were read, 0 when not (the strings are then left alone). `entry`, when given, gets
  /// the parent's ID and whether the process may own windows, as far as they were read.
  int32_t ReadOpenedProcess(Handle process, uint32_t pid, std::wstring& exePath,
                            std::wstring& commandLine, ProcessEntry* entry = nullptr);

  /// The console line of a failed read, unless the caller reports the failure itself.
  void ReadFailed(const std::wstring& line);

  /// Opens a process to read it, with the rights to end it too when they are to be kept; `*canEnd`
  /// tells whether the handle has them.
  ScopedHandle OpenToRead(uint32_t pid, bool* canEnd);

  bool readCritical_;
  bool keepForTermination_;
  bool quietFailures_ = false;
  bool hasNtQuery_;
  bool hasStatusToDosError_;
  // Buffers reused from one read of a process to the next.
  std::vector<unsigned char> span_;
  std::vector<unsigned char> scratch_;
  std::wstring image_;
  std::wstring command_;
  // What the last FindProcesses read of each process it found.
  std::vector<ProcessEntry> examined_;
};

}  // namespace vexa
