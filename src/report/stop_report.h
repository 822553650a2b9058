// The report of a stop as data: the recorded outcome of every service, process and holder, and
// what the run found beside them. Its text is stop_text.h's, its exit status stop_status.h's; it
// renders and decides nothing itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "report/held_paths.h"
#include "report/proof_report.h"
#include "report/verdicts.h"

namespace vexa {

/// What a stop did: act, or only decide (a dry run).
enum class RunKind { kStop, kDryRun };

/// What an outcome's note says, as a code that scripts can test while the note's words may change;
/// the JSON document spells each one.
enum class NoteCode {
  kNone,
  kProtected,              // vexa or one of its ancestors
  kCritical,               // critical to the system
  kExcluded,               // named by the exclusion file
  kHostsOutsideServices,   // hosts services from outside the install dir
  kHostsServices,          // a holder that hosts services, never terminated as a holder
  kUnreadable,             // its command line cannot be read
  kDependsOn,              // a service stopped with the member it is linked to
  kProcessEnded,           // a service taken as stopped because its process ended
  kProcessNotEnded,        // a service whose process could not be ended
  kNotInInstallDir,        // a service that does not belong to the install dir
  kConfigUnreadable,       // a service whose configuration could not be read
  kProcessUnknown,         // a service whose process is not known
  kProcessOutside,         // a service whose process runs from outside the install dir
  kHeld,                   // --hold: disabled
  kNotHeld,                // --hold: its start type could not be set
  kNoSuchService,          // --restore: the journal names a service that does not exist
  kBinaryNotInInstallDir,  // --restore: its binary is not in the install dir
  kStartTypeNotRestored,   // --restore: its start type could not be set back
  kStartFailed,            // --restore: the start failed
  kStoppedAgain,           // --restore: it stopped again
  kNotRunningByDeadline,   // --restore: it was not running by the deadline
  kDidNotClose,            // asked to close, and terminated when it did not within the grace
  kInterrupted,            // the run was interrupted before it was done with it
  kRecoveryNotSuspended,   // forced, its failure actions could not be suspended: it may restart
  kRecoveryOff,            // its failure actions are off until --restore
  kRecoveryNotRestored,    // --restore: its failure actions could not be put back
  kHeldByCaller,           // a folder held by vexa's caller, its current folder
  kNotExamined,            // a holder whose handles could not be looked at
  kWaitsForLogon,          // a Run value: it starts the installation at a logon, not before
};

/// A service and what came of it; a stop and a restore give it verdicts of their own.
template <typename Verdict>
struct ServiceResult {
  std::wstring name;
  std::wstring displayName;
  Verdict verdict{};
  std::wstring note;    // why it was skipped or left running; what it depends on
  std::wstring binary;  // its program, or its ServiceDll in a shared host
  uint32_t processId = 0;
  uint32_t stateBefore = 0;  // SERVICE_STATUS states; 0 when unknown
  uint32_t stateAfter = 0;
  uint32_t startTypeBefore = 0xFFFFFFFF;  // start types; kUnknownStartType when unknown
  uint32_t startTypeAfter = 0xFFFFFFFF;
  std::wstring action;     // what the plan asked: "stop", "none", "skip", "start", "start type"
  uint32_t errorCode = 0;  // the last error of the call that failed
  NoteCode noteCode = NoteCode::kNone;
  /// --restore: when the run that recorded its journal entry began (0: not known), and whether
  /// that run held it.
  std::time_t recorded = 0;
  bool recordedByHold = false;
};
using ServiceOutcome = ServiceResult<ServiceVerdict>;

constexpr uint32_t kUnknownStartType = 0xFFFFFFFF;

struct ProcessOutcome {
  uint32_t pid = 0;
  std::wstring path;
  ProcessVerdict verdict = ProcessVerdict::kKilled;
  std::wstring note;  // why it was skipped
  std::wstring commandLine;
  std::vector<std::wstring> reasons;  // why it belongs: "exe path", "command line"
  std::wstring action;                // "terminate" or "skip"
  uint32_t errorCode = 0;
  bool askedToClose = false;  // its windows were asked to close before any termination
  bool respawned = false;
  uint32_t parentPid = 0;
  std::wstring parentPath;
  NoteCode noteCode = NoteCode::kNone;
};

struct HolderOutcome {
  uint32_t pid = 0;
  std::wstring path;
  std::wstring module;
  /// Everything it holds of the install dir, modules first; empty for one not examined.
  std::vector<HeldPath> holds;
  uint32_t errorCode = 0;  // kNotExamined: why its handles could not be looked at
  HolderVerdict verdict = HolderVerdict::kLeftRunning;
  std::wstring note;
  bool askedToClose = false;
  std::wstring action;  // "terminate", "leave" or "skip"
  NoteCode noteCode = NoteCode::kNone;
};

/// What can start the installation again with no parent to show it.
enum class RestarterKind { kRunValue, kScheduledTask, kWmiConsumer };

/// A restarter of the installation and what came of it.
struct RestarterOutcome {
  RestarterKind kind = RestarterKind::kRunValue;
  std::wstring name;     // the value's key path and name, the task's path, the consumer's name
  std::wstring program;  // what it runs
  std::wstring commandLine;
  /// When it starts the program, in words: "at the next logon", "every 1 minute", ...
  std::vector<std::wstring> triggers;
  std::wstring action;  // what the plan asked: "leave", "disable"
  RestarterVerdict verdict = RestarterVerdict::kLeftAsItIs;
  std::wstring note;
  NoteCode noteCode = NoteCode::kNone;
};

/// A process outside the install dir that started members after the first pass.
struct Respawner {
  uint32_t pid = 0;
  std::wstring path;
};

/// The journal of a stop as a run found or left it.
struct JournalNote {
  std::wstring path;     // empty when there is none to name
  bool written = false;  // this run recorded its services in it
  bool found = false;    // --restore: there was one for the install dir
  bool read = false;     // --restore: it could be read and is for this install dir
  std::wstring problem;  // why it could not be read or written; empty when all went well
  /// The journal folder refused as not the administrators' (`problem` says why).
  std::wstring unsafeFolder;
};

struct StopReport {
  RunKind kind = RunKind::kStop;
  std::wstring installDirArg;  // as given (-d), or the product (-p)
  std::wstring installDir;     // as the texts show it
  std::wstring matchDir;       // as it was matched: the canonical spelling
  std::time_t startTime = 0;
  /// The install dir is no folder: a typo, not an installation that is down. Nothing was read.
  bool installDirMissing = false;
  bool processListRead = true;
  bool serviceListRead = true;
  uint32_t serviceError = 0;
  std::vector<ServiceOutcome> services;
  std::vector<ProcessOutcome> processes;
  std::vector<HolderOutcome> holders;
  /// Respawners caught respawning: the installation does not stay down.
  std::vector<Respawner> respawners;
  /// The possible respawners that started nothing while the install dir was watched.
  std::vector<Respawner> possibleRespawners;
  /// How long the install dir had to stay empty after the first pass; 0 when nothing could bring
  /// a member back and one empty scan sufficed.
  uint32_t settleSeconds = 0;
  /// Members still ran (or kept appearing) when the deadline passed.
  bool membersAtDeadline = false;
  /// The Run values, scheduled tasks and WMI consumers that can start the installation again.
  std::vector<RestarterOutcome> restarters;
  /// Why the search for holders could not examine everything; empty when it could. A stop that
  /// cannot tell that nothing holds the files does not report the installation free.
  std::wstring holderProblem;
  uint32_t timeoutSeconds = 0;
  uint32_t graceSeconds = 0;  // 0: no process was asked to close
  uint64_t elapsedMilliseconds = 0;
  JournalNote journal;
  bool held = false;  // --hold asked and the journal written, so the services were disabled
  /// --stop --hold found the journal unusable before it acted: nothing was stopped.
  bool holdRefused = false;
  /// The console control event (win::kCtrlCEvent, ...) that ended the run at a step boundary;
  /// win::kNoConsoleControl when it ran to its end.
  uint32_t interruption = 0xFFFFFFFF;
  /// Whether every file of the install dir could be opened for replacement once it was down.
  ReplaceProof proof;
};

}  // namespace vexa
