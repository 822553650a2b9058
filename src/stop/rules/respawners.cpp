#include "stop/rules/respawners.h"

#include <algorithm>

#include "services/service_manager.h"

namespace vexa {

namespace {

bool Contains(const std::vector<uint32_t>& pids, uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

bool IsMember(const StopInventory& inventory, uint32_t pid) {
  return std::any_of(inventory.members.begin(), inventory.members.end(),
                     [pid](const ProcessFacts& member) { return member.pid == pid; });
}

bool RunsAService(const StopInventory& inventory, uint32_t pid) {
  return std::any_of(
      inventory.services.begin(), inventory.services.end(), [pid](const ServiceRecord& service) {
        return service.facts.processId == pid && IsServiceActive(service.facts.state);
      });
}

// Where either creation time is not known the ID decides, as the protection itself does.
bool IsProtectedParent(const ProcessFacts& child,
                       const std::vector<ProtectedProcess>& protectedProcesses) {
  return std::any_of(protectedProcesses.begin(), protectedProcesses.end(),
                     [&child](const ProtectedProcess& entry) {
                       return entry.pid == child.parentPid &&
                              (entry.creationTime == 0 || child.parentCreationTime == 0 ||
                               entry.creationTime == child.parentCreationTime);
                     });
}

}  // namespace

std::vector<PossibleRespawner> PossibleRespawners(
    const StopInventory& inventory, const std::vector<uint32_t>& ended,
    const std::vector<ProtectedProcess>& protectedProcesses) {
  std::vector<PossibleRespawner> respawners;
  for (const ProcessFacts& member : inventory.members) {
    if (!Contains(ended, member.pid) || member.parentPid == 0 || member.parentGone) continue;
    if (IsMember(inventory, member.parentPid) || IsProtectedParent(member, protectedProcesses) ||
        RunsAService(inventory, member.pid))
      continue;
    auto known = std::find_if(respawners.begin(), respawners.end(),
                              [&member](const PossibleRespawner& respawner) {
                                return respawner.pid == member.parentPid;
                              });
    if (known == respawners.end()) {
      respawners.push_back({member.parentPid, member.parentCreationTime, {}});
      known = respawners.end() - 1;
    }
    known->children.push_back(member.pid);
  }
  return respawners;
}

}  // namespace vexa
