// The record of a stop: the raw facts the run saw while it carried the plan out, and nothing it
// concluded from them. JudgeStop (stop_judge.h) turns them into the report; a new step of the run
// appends what it saw here, and its rule goes into the judge.
#pragma once

#include <cstdint>
#include <vector>

#include "kill/kill_primitives.h"
#include "services/service_manager.h"
#include "stop/stop_inventory.h"
#include "stop/stop_plan.h"

namespace vexa {

/// One termination the run asked the actions for.
struct TerminationFact {
  bool tried = false;  // the process was among those terminated
  KillOutcome outcome = KillOutcome::kFailed;
  /// For kProtected: why the actions kept it (vexa or an ancestor, else critical by then).
  KeepReason keptAs = KeepReason::kNone;
};

/// What happened to the service of one step of the plan (the same index in plan.services).
struct ServiceFact {
  /// The stop request's result: the manager reported the service stopped or not active, or its
  /// process ended while it was waited for.
  bool stopped = false;
  bool processEnded = false;  // of `stopped`: its process was found ended
  uint32_t lastState = 0;     // the state the manager last reported
  bool forced = false;        // it did not stop and its process was terminated (or was already)
  bool holdTried = false;     // its start type was set to disabled
  uint32_t holdError = 0;     // 0 when that succeeded
};

/// What happened to a member of one step of the plan (plan.processes), or to a holder (the steps
/// the record's holders are judged by).
struct ProcessFact {
  bool askedToClose = false;
  bool closed = false;  // asked, it ended within the grace period
  TerminationFact termination;
};

/// A member found running when the install dir was scanned again, and its termination.
struct RescanFact {
  ProcessFacts member;
  KillOutcome outcome = KillOutcome::kFailed;
  /// The run described the parent: it is not among the processes recorded before.
  bool parentDescribed = false;
  ProcessFacts parent;
};

struct StopRecord {
  /// The lists were read and the plan carried out; without it everything below is empty.
  bool carriedOut = false;
  uint32_t timeoutSeconds = 0;
  uint32_t graceSeconds = 0;
  std::vector<ServiceFact> services;  // one per plan.services
  /// The configurations read once the members were down, of the services not running then.
  std::vector<ServiceFacts> servicesReadLate;
  std::vector<ProcessFact> processes;  // one per plan.processes
  std::vector<RescanFact> rescans;     // in the order they were terminated
  bool membersAtDeadline = false;      // members still ran, or kept appearing, at the deadline
  /// The holders were looked for once the members were down: `holders` and `holderSteps` are
  /// those found then and the plan's steps for them; otherwise the inventory's and the plan's.
  bool holdersFoundLate = false;
  std::vector<HolderFacts> holders;
  std::vector<HolderStep> holderSteps;
  /// Of the search once the members were down: the processes it could not examine, and why it is
  /// not complete (empty when it is).
  std::vector<UnexaminedHolder> unexaminedHolders;
  std::wstring holderProblem;
  std::vector<ProcessFact> holderFacts;  // one per holder step
  uint64_t elapsedMilliseconds = 0;
};

}  // namespace vexa
