// The report of a stop: the recorded outcome of every service, process and holder, rendered as
// verdict lines and a summary, and the exit status computed from it in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

enum class ServiceVerdict { kStopped, kNotRunning, kForced, kStillRunning, kSkipped };
// kClosed: it was asked to close its windows and ended of its own accord before it was terminated.
enum class ProcessVerdict { kKilled, kExited, kNotKilled, kSkipped, kClosed };
enum class HolderVerdict { kKilled, kExited, kNotKilled, kLeftRunning, kSkipped, kClosed };

struct ServiceOutcome {
  std::wstring name;
  std::wstring displayName;
  ServiceVerdict verdict = ServiceVerdict::kStopped;
  std::wstring note;  // why it was skipped or left running; what it depends on
};

struct ProcessOutcome {
  uint32_t pid = 0;
  std::wstring path;
  ProcessVerdict verdict = ProcessVerdict::kKilled;
  std::wstring note;          // why it was skipped
  bool askedToClose = false;  // its windows were asked to close before any termination
  bool respawned = false;
  uint32_t parentPid = 0;
  std::wstring parentPath;
};

struct HolderOutcome {
  uint32_t pid = 0;
  std::wstring path;
  std::wstring module;
  HolderVerdict verdict = HolderVerdict::kLeftRunning;
  std::wstring note;
  bool askedToClose = false;
};

/// A process outside the install dir that started members after the first pass.
struct Respawner {
  uint32_t pid = 0;
  std::wstring path;
};

struct StopReport {
  std::wstring installDir;
  bool processListRead = true;
  bool serviceListRead = true;
  uint32_t serviceError = 0;
  std::vector<ServiceOutcome> services;
  std::vector<ProcessOutcome> processes;
  std::vector<HolderOutcome> holders;
  std::vector<Respawner> respawners;
  /// Members still ran (or kept appearing) when the deadline passed.
  bool membersAtDeadline = false;
  uint32_t timeoutSeconds = 0;
  uint32_t graceSeconds = 0;  // 0: no process was asked to close
  uint64_t elapsedMilliseconds = 0;
};

/// 0 down; 1 a list could not be read; 2 something still runs or kept appearing; 3 down, but
/// holders still have its files loaded.
int32_t StopExitStatus(const StopReport& report);

/// Writes the verdict lines and the summary to the console and, when it is on, the log.
void WriteStopReport(const StopReport& report);

}  // namespace vexa
