// One run at a time per installation: --stop, --stop --dry-run and --restore take a lock named
// from the install dir before they look at anything, so that two runs never work on one
// installation at once and neither reports what the other did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "stop/lock/run_lock_name.h"

namespace vexa {

/// How often a run that waits for the lock asks again whether it was interrupted, and who holds
/// the lock now.
constexpr uint32_t kRunLockPollMilliseconds = 200;

enum class RunLockResult {
  kTaken,           // this run holds the lock
  kTakenAbandoned,  // this run holds the lock, which a run that ended without letting go held
  kHeld,            // another run held the lock until the deadline
  kUnavailable,     // the lock cannot be made, opened or waited for: no run may go on unlocked
  kInterrupted,     // a console control event arrived while this run waited
};

struct RunLockOutcome {
  RunLockResult result = RunLockResult::kUnavailable;
  /// The run that holds the lock (kHeld) or held it last (kTakenAbandoned); 0 when not known.
  uint32_t holderPid = 0;
  uint32_t error = 0;  // kUnavailable: the system's error code
};

/// The lock of one install dir, held from a successful Take until Release or the end of the object.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  /// Takes the lock of `matchDir`, waiting while another run holds it until the clock
  /// (TickCount64) reaches `deadline`. `onWait` is told the holder's process ID (0 when not
  /// known) when the wait begins and whenever the holder changes; `interrupted` is asked between
  /// the slices of the wait.
  RunLockOutcome Take(const std::wstring& matchDir, uint64_t deadline,
                      const std::function<void(uint32_t holderPid)>& onWait,
                      const std::function<bool()>& interrupted);
  /// Lets the lock go; nothing when it is not held.
  void Release();
  bool held() const { return owned_; }

 private:
  uint32_t HolderPid();
  void Close();

  Handle mutex_;
  Handle holder_;
  bool owned_ = false;
};

/// Takes the lock of this run's install dir for a run mode, saying on the console and in the log
/// that the run waits, for whom, and that it took a lock a run abandoned; `shownDir` is the
/// install dir as the report shows it.
RunLockOutcome LockInstallDir(RunLock* lock, const std::wstring& shownDir,
                              const std::wstring& matchDir, uint64_t deadline,
                              const std::function<bool()>& interrupted);

/// What a run that could not take the lock says ("Another vexa run on C:\X (PID 12) still holds
/// ..."); empty for an outcome that took it.
std::wstring RunLockRefusalText(const RunLockOutcome& outcome, const std::wstring& shownDir);

}  // namespace vexa
