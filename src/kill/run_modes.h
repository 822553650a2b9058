// The run modes that work on the install dir's processes: list, kill by name (with the Tessel
// sweep) and AutoKill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kill/kill_primitives.h"

namespace vexa {

/// The text a verdict line ends with for an outcome: "...KILLED.", "...NOT KILLED.", "...EXITED."
/// or "...SKIPPED.".
const wchar_t* VerdictText(KillOutcome outcome);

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
