// Enabling the debug privilege and stopping processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa {

/// Handles of processes terminated and not yet waited for, owned until WaitForProcessHandleList
/// closes them.
using ProcessHandleList = std::vector<Handle>;

/// Enables SeDebugPrivilege on the tool's own token; 1 on success, 0 after a logged failure.
int32_t ElevatePrivileges();

/// How one attempt to stop a process ended.
enum class KillOutcome { kKilled, kFailed, kExited, kProtected };

/// Terminates a process and waits up to a second for it; 1 when it was terminated.
int32_t KillProcess(uint32_t pid);
/// As KillProcess, telling a process that no longer exists apart from one that could not be
/// stopped, and refusing the tool's own process and its ancestors.
KillOutcome KillProcessChecked(uint32_t pid);

/// Terminates a process whose own image path lies under the install dir and holds no exclusion
/// entry, and returns its open handle; 0 when nothing was terminated.
Handle KillProcessNoWait(uint32_t pid);
/// 1 when the image path of the process lies under `installDir` and holds no exclusion entry, -1
/// otherwise. Fills `imagePath` with the process's image path in device form.
int32_t CheckProcessImagePath(Handle process, std::wstring installDir, std::wstring* imagePath);
/// Waits up to a second for each handle in turn, reports and closes it.
void WaitForProcessHandleList(ProcessHandleList handles);

/// Records the tool's own process and its ancestors, which no run mode ever terminates.
void RecordProtectedProcesses();
/// Empties the record made by RecordProtectedProcesses; for tests.
void ForgetProtectedProcesses();
/// True for the tool's own process and its ancestors.
bool IsProtectedProcess(uint32_t pid);

/// -l: lists the install dir's processes. 0, or -1 when the snapshot failed.
int32_t ListProcesses();
/// -f: runs each name; 1 when some name left a process alive or its snapshot failed.
int32_t KillNamedProcesses(std::vector<std::wstring> names);
/// One name; 1 when its snapshot failed or a matching process was not killed.
int32_t KillProcessByName(std::wstring name);
/// Terminates every install-dir process whose executable path contains "tessel", then waits.
int32_t KillTesselProcesses();
/// -ak: kills every process of the install dir but the excluded ones; 0, or 1 when the snapshot
/// failed.
int32_t AutoKill();

}  // namespace vexa
