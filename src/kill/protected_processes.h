// The tool's own process and its ancestors, recorded at the start of a run so that no run mode
// ever terminates them.
#pragma once

#include <cstdint>

namespace vexa {

/// Records the tool's own process and its ancestors, which no run mode ever terminates.
void RecordProtectedProcesses();
/// True for the tool's own process and its ancestors.
bool IsProtectedProcess(uint32_t pid);

}  // namespace vexa
