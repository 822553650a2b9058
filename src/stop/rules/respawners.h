// Respawners by lineage: which processes outside the install dir may bring back the members a
// stop ended, decided from the parents the inventory read, so that the stop waits for respawns
// only where something can respawn.
#pragma once

#include <cstdint>
#include <vector>

#include "state/process_state.h"
#include "stop/facts/inventory.h"
#include "stop/facts/stop_record.h"

namespace vexa {

/// The possible respawners once the members in `ended` are down: the parent of each, unless it had
/// ended already (ProcessFacts::parentGone), is itself a member (one inside the install dir is
/// stopped with it, or kept by the plan, and starts nothing from outside), is vexa or one of its
/// ancestors (`protectedProcesses`: the installer that runs vexa is not working against it), or is
/// the service manager that started a service's process (a service comes back by the manager's own
/// rules, which the stop handles as a service's). In the order their first child has in the
/// inventory.
std::vector<PossibleRespawner> PossibleRespawners(
    const StopInventory& inventory, const std::vector<uint32_t>& ended,
    const std::vector<ProtectedProcess>& protectedProcesses);

}  // namespace vexa
