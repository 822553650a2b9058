// The native provider: process facts read from each process's environment block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "procinfo/proc_info.h"

namespace vexa {

class NtProcInfo : public IProcInfo {
 public:
  NtProcInfo();

  /// Appends every non-zero process ID of the machine; the list's size, or -1 when the
  /// enumeration failed.
  int32_t EnumProcessIds(std::vector<uint32_t>& list);

  int32_t FindProcesses(std::vector<uint32_t>& pidList, const std::wstring& installDir) override;
  /// Reads the target on every call, whatever useCached says.
  int32_t GetProcessInfo(uint32_t pid, std::wstring& exePath, std::wstring& commandLine,
                         int32_t useCached) override;

  /// 1 when both NT functions were found.
  int32_t FunctionsFound() const { return hasNtQuery_ && hasStatusToDosError_ ? 1 : 0; }

 private:
  bool hasNtQuery_;
  bool hasStatusToDosError_;
  // Buffers reused from one read of a process to the next.
  std::vector<unsigned char> span_;
  std::vector<unsigned char> scratch_;
  std::wstring image_;
  std::wstring command_;
};

}  // namespace vexa
