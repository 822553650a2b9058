// The lines of respawned processes: a respawner that brings a member back again and again would
// otherwise bury the report under one line per child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/stop_report.h"

namespace vexa {

/// For each process of the report, how many respawned processes its line stands for: 1 for a
/// process of its own (every one that was not respawned), the size of its group for the first
/// respawned process of an image that one parent started, with one verdict, and 0 for the others
/// of that group, which get no line.
std::vector<uint32_t> RespawnLineCounts(const std::vector<ProcessOutcome>& processes);

/// The note of a respawned process's line: "respawned from (950) C:\Tools\watchdog.exe", or, for
/// a line that stands for `count` of them, "respawned 39 times from (950) C:\Tools\watchdog.exe".
std::wstring RespawnNote(const ProcessOutcome& process, uint32_t count);

}  // namespace vexa
