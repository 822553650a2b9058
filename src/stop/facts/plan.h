// The plan of a stop as values: the options it was made with, and per service, process and
// holder an action and the reason for it. rules/stop_plan.h makes it; nothing here decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "report/stop_report.h"

namespace vexa {

struct StopOptions {
  uint32_t timeoutSeconds = 30;
  bool killHolders = false;
  /// How long the processes asked to close get before they are terminated; 0 asks none.
  uint32_t graceSeconds = 5;
  /// How long the install dir must stay empty once the members are down when a possible respawner
  /// runs (PossibleRespawners), within the deadline.
  uint32_t settleSeconds = 5;
  bool dryRun = false;  // decide everything, change nothing
  bool hold = false;    // disable the stopped services of the install dir
  bool json = false;    // the report as a JSON document
  /// TickCount64 when the run began, before it waited for the install dir's lock; 0: when the
  /// stop itself begins.
  uint64_t startTick = 0;
  /// The most files the proof opens for replacement.
  uint32_t proofFileLimit = 100000;
  /// How long the proof tries a locked file again (--proof-retry).
  uint32_t proofRetrySeconds = 0;
};

/// Why a process is kept; kNone when it may be stopped.
enum class KeepReason {
  kNone,
  kProtected,
  kCritical,
  kExcluded,
  kHostsOutsideServices,
  kHostsServices,  // a holder that hosts services: stopped through them or left, never terminated
  kUnreadable,     // never terminated blind: reported as not killed
};

enum class ServiceAction { kStop, kNotRunning, kSkip };

struct ServiceStep {
  std::size_t service = 0;  // index into the inventory's services
  ServiceAction action = ServiceAction::kStop;
  std::wstring dependentOf;  // for a service from outside, the member that depends on it
  KeepReason skipReason = KeepReason::kNone;  // kSkip: why its process is kept
  /// When it does not stop in time, its process may be terminated; otherwise why not.
  bool mayForce = false;
  std::wstring noForceReason;
  NoteCode noForceCode = NoteCode::kNone;
  /// kNotRunning: when the earlier run of this install dir began that the journal says stopped
  /// it (it ran before); 0 when none did. A --hold rerun holds it as a service it stopped.
  std::time_t stoppedByRun = 0;
};

enum class ProcessAction { kTerminate, kSkip };

struct ProcessStep {
  std::size_t member = 0;  // index into the inventory's members
  ProcessAction action = ProcessAction::kTerminate;
  KeepReason reason = KeepReason::kNone;
  /// Its windows, if it shows any, are asked to close before it is terminated.
  bool askToClose = false;
};

enum class HolderAction { kTerminate, kLeave, kSkip };

struct HolderStep {
  std::size_t holder = 0;  // index into the inventory's holders
  HolderAction action = HolderAction::kLeave;
  KeepReason reason = KeepReason::kNone;
  bool askToClose = false;  // as for a process
};

struct StopPlan {
  std::vector<ServiceStep> services;  // in the order they are asked to stop
  std::vector<ProcessStep> processes;
  std::vector<HolderStep> holders;
};

}  // namespace vexa
