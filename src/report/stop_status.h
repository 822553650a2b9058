// The exit status of a stop, a dry run or an interrupted run, computed from its report in one
// place: the run, the JSON document and the restore ask it here.
#pragma once

#include <cstdint>

#include "report/stop_report.h"

namespace vexa {

/// The exit status of a stop, a dry run or a restore that a console control event ended early.
constexpr int32_t kInterruptedStatus = 4;
/// The exit status of a stop, a dry run or a restore that found the install dir's lock held by
/// another run until its deadline: nothing was done, and a later run may well get through.
constexpr int32_t kLockHeldStatus = 5;

/// The exit status of a stop: StopExitStatus; for a dry run 0 when the inventory was made, else 1
/// (1 too for an install dir that does not exist).
int32_t RunExitStatus(const StopReport& report);

/// 0 down; 1 the install dir does not exist, a list could not be read or --hold found the journal
/// unusable; 2 something still runs or kept appearing, or a respawner outside started members
/// again; 3 down, but holders still have its files (or the holders could not all be examined), or
/// the proof that every file of it can be replaced did not pass.
int32_t StopExitStatus(const StopReport& report);

/// The exit status a real stop would have, as far as the dry run of `report` foresees it: 2 when
/// it would leave a member running, 3 when it would leave holders, else 0 (that a service will
/// not stop, or that members will respawn, no dry run can tell).
int32_t ForeseenExitStatus(const StopReport& report);

}  // namespace vexa
