// Processes the system cannot do without. No run mode terminates them, whatever the install dir
// and the exclusion list say.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vexa {

/// True for a process that the system marks critical (its end stops the machine), and for the
/// system's own session and service managers, told by their image path in the system folder: a
/// program of that name elsewhere is just a program. What the system cannot tell counts as not
/// critical.
bool IsCriticalProcess(Handle process);
/// The same for a process whose kernel image path (ReadKernelImagePath) was read already.
bool IsCriticalProcess(Handle process, const std::wstring& kernelImagePath);
/// Only the system's mark: what a process can come to have after it was checked, as a process
/// may mark itself critical at any time while its image path never changes.
bool IsMarkedCritical(Handle process);
/// The same for a process ID, opened for the question; false when it cannot be opened.
bool IsCriticalProcessId(uint32_t pid);

}  // namespace vexa
