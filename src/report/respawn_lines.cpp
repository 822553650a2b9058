/*
 * Folds alike respawned processes into one report line: RespawnLineCounts gives a count at each
 * process's own index, and RespawnNote words the count of a line that is kept.
 */
#include "report/respawn_lines.h"

namespace vexa {

namespace {

bool SameRespawn(const ProcessOutcome& a, const ProcessOutcome& b) {
  return a.respawned && b.respawned && a.path == b.path && a.parentPid == b.parentPid &&
         a.parentPath == b.parentPath && a.verdict == b.verdict;
}

}  // namespace

std::vector<uint32_t> RespawnLineCounts(const std::vector<ProcessOutcome>& processes) {
  std::vector<uint32_t> counts(processes.size(), 1);
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (!processes[i].respawned || counts[i] == 0) continue;
    // Scanning forward from i makes the first of a group keep the line: alike respawns at 0, 2 and
    // 3 end with 3 at index 0 and 0 at the others.
    for (std::size_t j = i + 1; j < processes.size(); ++j) {
      if (counts[j] == 0 || !SameRespawn(processes[i], processes[j])) continue;
      counts[j] = 0;
      ++counts[i];
    }
  }
  return counts;
}

std::wstring RespawnNote(const ProcessOutcome& process, uint32_t count) {
  const std::wstring times = count > 1 ? L" " + std::to_wstring(count) + L" times" : L"";
  return L"respawned" + times + L" from (" + std::to_wstring(process.parentPid) + L") " +
         process.parentPath;
}

}  // namespace vexa
