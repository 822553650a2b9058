// The record of a stop: the raw facts the run saw while it carried the plan out, and nothing it
// concluded from them. JudgeStop (stop_judge.h) turns them into the report; a new step of the run
// appends what it saw here, and its rule goes into the judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kill/kill_primitives.h"
#include "platform/platform.h"
#include "report/proof_report.h"
#include "services/service_manager.h"
#include "stop/facts/inventory.h"
#include "stop/facts/plan.h"

namespace vexa {

/// How the failure actions of a service fared before its process was terminated.
enum class Suspension {
  kNothingToSuspend,  // it has none that act on a crash
  kUnsupported,       // the system does not support them (Wine's manager): nothing to suspend
  kUnreadable,        // they could not be read: what the manager will do is not known
  kNotRecorded,       // the journal could not keep them, so they were left as they are
  kNotSuspended,      // recorded, but the change to none failed
  kSuspended,         // recorded and set to none
};

/// What became of suspended failure actions once the service was down.
enum class PutBack {
  kNotTried,        // nothing was suspended
  kLeftForRestore,  // the stop holds the services: --restore puts them back
  kPutBack,         // the manager reported the service stopped and they are back
  kFailed,          // the change back failed; the journal keeps them for --restore
  kNotStopped,      // the manager did not report the service stopped in time, so they stay none
};

/// The facts of one forced service's recovery, from the first read to the put back.
struct RecoveryFacts {
  Suspension suspension = Suspension::kNothingToSuspend;
  PutBack putBack = PutBack::kNotTried;
  uint32_t error = 0;             // of the read or the change that failed
  uint32_t putBackError = 0;      // of the change back that failed
  std::wstring problem;           // why the journal could not keep them
  ServiceFailureActions actions;  // what the service had
};

/// A parent of ended members that is not one itself: it may start them again.
struct PossibleRespawner {
  uint32_t pid = 0;
  uint64_t creationTime = 0;       // 0: not known
  std::vector<uint32_t> children;  // the ended members it started, in inventory order
};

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
  /// It had not stopped when the run was interrupted, which then forced nothing.
  bool interrupted = false;
  RecoveryFacts recovery;  // its failure actions, around the force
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
  /// The run described the parent: it is not among the processes recorded before, and it had not
  /// ended when the member was read.
  bool parentDescribed = false;
  ProcessFacts parent;
  bool parentIsVexas = false;  // the parent is vexa or one of its ancestors
};

/// A possible respawner that still ran once the first pass was done, so that the install dir was
/// watched for it, with its facts as the run described it when the watch was over.
struct WatchedRespawner {
  PossibleRespawner respawner;
  ProcessFacts facts;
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
  /// How long the install dir had to stay empty after the first pass: 0 when nothing could bring a
  /// member back and one empty scan sufficed.
  uint32_t settleSeconds = 0;
  std::vector<WatchedRespawner> watched;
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
  /// What opening every file of the install dir for replacement found, once nothing of the
  /// installation ran; kNotDown when something still did.
  ReplaceProof proof;
  uint64_t elapsedMilliseconds = 0;
  /// The console control event that ended the run at a step boundary (a wait it cut short ends
  /// its step there); win::kNoConsoleControl when the run took every step.
  uint32_t interruption = 0xFFFFFFFF;
};

}  // namespace vexa
