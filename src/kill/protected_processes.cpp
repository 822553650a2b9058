#include "kill/protected_processes.h"

#include <vector>

#include "platform/platform.h"
#include "state/process_state.h"

namespace vexa {

void RecordProtectedProcesses() {
  Platform& sys = Sys();
  std::vector<ProtectedProcess>& list = State().protectedProcesses;
  list.clear();
  uint32_t pid = sys.GetCurrentProcessId();
  uint32_t parent = 0;
  uint64_t created = 0;
  if (!sys.GetProcessLineage(pid, &parent, &created)) {
    list.push_back({pid, 0});
    return;
  }
  list.push_back({pid, created});
  // Walk up the parent chain. A parent ID whose process started after its child belongs to a
  // process that reused the ID of an ancestor that has ended: the chain stops there.
  for (int depth = 0; depth < 64 && parent != 0 && parent != pid; ++depth) {
    uint32_t grandParent = 0;
    uint64_t parentCreated = 0;
    if (!sys.GetProcessLineage(parent, &grandParent, &parentCreated)) break;
    if (parentCreated > created) break;
    bool seen = false;
    for (const auto& entry : list) seen = seen || entry.pid == parent;
    if (seen) break;
    list.push_back({parent, parentCreated});
    pid = parent;
    created = parentCreated;
    parent = grandParent;
  }
}

bool IsProtectedProcess(uint32_t pid) {
  for (const auto& entry : State().protectedProcesses) {
    if (entry.pid != pid) continue;
    uint32_t parent = 0;
    uint64_t created = 0;
    // When the system cannot tell whether it is still the same process, keep it.
    if (!Sys().GetProcessLineage(pid, &parent, &created)) return true;
    if (entry.creationTime == 0 || created == entry.creationTime) return true;
  }
  return false;
}

}  // namespace vexa
