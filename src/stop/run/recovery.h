// Forcing a service never triggers its recovery. To the service manager a terminated service
// process is a crash, and its failure actions (restart after so many milliseconds, run a command,
// reboot) would undo the stop after vexa has reported it. So before a service's process is
// terminated its failure actions are read, recorded in the journal and set to none; once the
// manager reports the service stopped they are put back (they act on crashes only, so a stopped
// service stays stopped), or, when the stop holds the services, left to --restore.
#pragma once

#include <cstdint>
#include <string>

#include "stop/rules/recovery_rule.h"
#include "stop/run/stop_actions.h"

namespace vexa {

/// Reads the failure actions of service `name`, records them and sets them to none, in that order:
/// nothing is changed that the journal could not bring back. A failure is a fact, never a reason
/// to keep the service's process from being terminated.
RecoveryFacts SuspendRecovery(StopActions& actions, const std::wstring& name);

/// Puts back what SuspendRecovery set to none; call it only once the manager reports the service
/// stopped.
void PutBackRecovery(StopActions& actions, const std::wstring& name, RecoveryFacts* facts);

}  // namespace vexa
