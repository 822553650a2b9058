// The plan of a stop: per service, process and holder an action and the reason for it. A pure
// function of the inventory, the exclusion list and the options; it is where the rules live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/stop_report.h"
#include "stop/stop_inventory.h"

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
};

/// Why a process is kept; kNone when it may be stopped.
enum class KeepReason {
  kNone,
  kProtected,
  kCritical,
  kExcluded,
  kHostsOutsideServices,
  kUnreadable,  // never terminated blind: reported as not killed
};
/// The reason as the report shows it after "SKIPPED": "excluded", ...
const wchar_t* KeepReasonText(KeepReason reason);
/// The reason as the code the JSON document gives beside the text.
NoteCode KeepReasonCode(KeepReason reason);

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

/// Why a process must be kept, by the rules every kill mode follows.
KeepReason KeepReasonOf(const ProcessFacts& process, const std::vector<std::wstring>& excludes);

/// As KeepReasonOf, and a process that runs services from outside the install dir is kept too.
KeepReason MemberKeepReason(const StopInventory& inventory, const ProcessFacts& process,
                            const std::vector<std::wstring>& excludes);

/// Whether a member the stop may terminate may own windows, so that it may be asked to close; the
/// services, not read yet when this is asked, could only keep more of them.
bool AnyMayBeAskedToClose(const StopInventory& inventory,
                          const std::vector<std::wstring>& excludes);

StopPlan MakeStopPlan(const StopInventory& inventory, const std::vector<std::wstring>& excludes,
                      const StopOptions& options);

/// The holder steps of a plan, for holders found by the inventory or later; what MakeStopPlan
/// gives for the inventory's own.
std::vector<HolderStep> PlanHolders(const StopInventory& inventory,
                                    const std::vector<HolderFacts>& holders,
                                    const std::vector<std::wstring>& excludes,
                                    const StopOptions& options);

}  // namespace vexa
