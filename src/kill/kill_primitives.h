// Enabling the debug privilege and stopping processes, one at a time or a batch that is waited
// for after the last termination.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kill/guarded_termination.h"
#include "platform/platform.h"
#include "platform/scoped_handle.h"

namespace vexa {

/// Processes terminated and not yet waited for, owned until WaitForProcessHandleList closes them.
using ProcessHandleList = std::vector<ScopedHandle>;

/// Enables SeDebugPrivilege on the tool's own token; 1 on success, 0 after a logged failure.
/// `held`, when given, tells whether the token holds the privilege: unelevated, the call succeeds
/// and enables nothing (ERROR_NOT_ALL_ASSIGNED), and services and other users' processes then
/// stay out of sight.
int32_t ElevatePrivileges(bool* held = nullptr);

/// Terminates one process through the guarded termination (TerminateExamined) and waits up to a
/// second for it, in the classic modes' words: a process that no longer exists is told apart from
/// one that could not be stopped, and the tool's own process, its ancestors and the critical
/// processes are refused (kProtected). With the creation time a snapshot read (non-zero), a
/// process whose ID now names another one has exited and is left alone.
KillOutcome KillProcessChecked(uint32_t pid, uint64_t snapshotCreationTime = 0);

/// Terminates a process whose own image path lies under the install dir and holds no exclusion
/// entry, unless it is protected or critical, and returns its open handle; an empty owner when
/// nothing was terminated.
ScopedHandle KillProcessNoWait(uint32_t pid);
/// -P: terminates, as KillProcessNoWait does, each process of `pids` whose command line, read from
/// the process itself, holds no exclusion entry as a whole token either, then waits for all of
/// them. One whose command line cannot be read is left alone, since it could hold such an entry.
void KillProcessIds(const std::vector<uint32_t>& pids);
/// 1 when the image path of the process lies under `installDir` and holds no exclusion entry, -1
/// otherwise. Fills `imagePath` with the process's image path in device form.
int32_t CheckProcessImagePath(Handle process, std::wstring installDir, std::wstring* imagePath);
/// Waits up to a second for each handle in turn, reports and closes it.
void WaitForProcessHandleList(ProcessHandleList handles);
/// Terminates, as KillProcessNoWait does, each process of `pids` that `select` picks (every one
/// when it is empty), and only then waits for all of them, so that they end side by side.
void KillAllThenWait(const std::vector<uint32_t>& pids,
                     const std::function<bool(uint32_t)>& select = nullptr);

}  // namespace vexa
