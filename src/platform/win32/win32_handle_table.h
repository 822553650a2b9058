// The system's handle table as the real platform reads it, and the queries on the handles it
// duplicates from other processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa::win32 {

/// Platform::QuerySystemHandles: one read of SystemExtendedHandleInformation, in a buffer kept
/// from one call to the next and sized by what the last one needed.
class HandleTable {
 public:
  bool Read(std::vector<SystemHandle>* handles);

 private:
  std::vector<unsigned char> buffer_;
};

bool DuplicateFromProcess(Handle process, uint64_t value, Handle* copy);
bool QueryTypeName(Handle object, std::wstring* typeName);
bool FinalPathName(Handle file, std::wstring* path);
bool FileNameWithoutVolume(Handle file, std::wstring* path);

}  // namespace vexa::win32
