#include "stop/lock/run_lock.h"

#include <algorithm>

#include "log/log_stream.h"

namespace vexa {

namespace {

// The holder section holds the process ID alone, written whole by the run that takes the lock.
constexpr uint32_t kHolderBytes = sizeof(uint32_t);

}  // namespace

RunLock::~RunLock() { Release(); }

void RunLock::Close() {
  Platform& sys = Sys();
  if (holder_) sys.CloseHandle(holder_);
  if (mutex_) sys.CloseHandle(mutex_);
  holder_ = Handle();
  mutex_ = Handle();
}

uint32_t RunLock::HolderPid() {
  uint32_t pid = 0;
  if (!Sys().ReadSection(holder_, &pid, kHolderBytes)) return 0;
  return pid;
}

RunLockOutcome RunLock::Take(const std::wstring& matchDir, uint64_t deadline,
                             const std::function<void(uint32_t holderPid)>& onWait,
                             const std::function<bool()>& interrupted) {
  Platform& sys = Sys();
  Release();
  RunLockOutcome outcome;
  mutex_ = sys.CreateAdminMutex(RunLockName(matchDir));
  if (!mutex_) {
    outcome.error = sys.GetLastError();
    return outcome;
  }
  holder_ = sys.CreateAdminSection(RunLockHolderName(matchDir), kHolderBytes);
  if (!holder_) {
    outcome.error = sys.GetLastError();
    Close();
    return outcome;
  }
  bool waiting = false;
  uint32_t shownHolder = 0;
  for (;;) {
    const uint64_t now = sys.TickCount64();
    const uint32_t slice = waiting
                               ? static_cast<uint32_t>(std::min<uint64_t>(
                                     kRunLockPollMilliseconds, deadline > now ? deadline - now : 0))
                               : 0;
    const uint32_t result = sys.WaitForMutex(mutex_, slice);
    if (result == win::kWaitObject0 || result == win::kWaitAbandoned) {
      owned_ = true;
      if (result == win::kWaitAbandoned) {
        outcome.result = RunLockResult::kTakenAbandoned;
        outcome.holderPid = HolderPid();
      } else {
        outcome.result = RunLockResult::kTaken;
      }
      const uint32_t self = sys.GetCurrentProcessId();
      // The lock holds without its holder's name: a waiting run then names no PID.
      if (!sys.WriteSection(holder_, &self, kHolderBytes))
        LogDebug() << L"The PID of this run could not be written beside its lock ("
                   << sys.GetLastError() << L")." << EndLine;
      return outcome;
    }
    if (result != win::kWaitTimeout) {
      outcome.error = sys.GetLastError();
      Close();
      return outcome;
    }
    const uint32_t holder = HolderPid();
    if (!waiting || holder != shownHolder) {
      if (onWait) onWait(holder);
      shownHolder = holder;
    }
    waiting = true;
    if (interrupted && interrupted()) {
      outcome.result = RunLockResult::kInterrupted;
      Close();
      return outcome;
    }
    if (sys.TickCount64() >= deadline) {
      outcome.result = RunLockResult::kHeld;
      outcome.holderPid = holder;
      Close();
      return outcome;
    }
  }
}

void RunLock::Release() {
  if (owned_) {
    Platform& sys = Sys();
    const uint32_t none = 0;
    sys.WriteSection(holder_, &none, kHolderBytes);
    if (!sys.ReleaseMutex(mutex_))
      LogDebug() << L"The lock of the install dir could not be released (" << sys.GetLastError()
                 << L"); it is let go when this run ends." << EndLine;
    owned_ = false;
  }
  Close();
}

namespace {

std::wstring RunOn(const std::wstring& shownDir, uint32_t pid) {
  std::wstring text = L"vexa run on " + shownDir;
  if (pid != 0) text += L" (PID " + std::to_wstring(pid) + L")";
  return text;
}

}  // namespace

RunLockOutcome LockInstallDir(RunLock* lock, const std::wstring& shownDir,
                              const std::wstring& matchDir, uint64_t deadline,
                              const std::function<bool()>& interrupted) {
  const auto onWait = [&shownDir](uint32_t holderPid) {
    LogAlways() << L"Waiting for another " << RunOn(shownDir, holderPid) << L"..." << EndLine;
  };
  const RunLockOutcome outcome = lock->Take(matchDir, deadline, onWait, interrupted);
  if (outcome.result == RunLockResult::kTakenAbandoned)
    LogAlways() << L"The last " << RunOn(shownDir, outcome.holderPid)
                << L" ended without letting its lock go; its work may be half done." << EndLine;
  return outcome;
}

std::wstring RunLockRefusalText(const RunLockOutcome& outcome, const std::wstring& shownDir) {
  switch (outcome.result) {
    case RunLockResult::kTaken:
    case RunLockResult::kTakenAbandoned:
      break;
    case RunLockResult::kHeld:
      return L"Another " + RunOn(shownDir, outcome.holderPid) +
             L" still holds its lock at the deadline: nothing was done.";
    case RunLockResult::kUnavailable:
      return L"The lock of " + shownDir + L" cannot be taken (error " +
             std::to_wstring(outcome.error) + L"): nothing was done.";
    case RunLockResult::kInterrupted:
      return L"Interrupted while waiting for another vexa run on " + shownDir +
             L": nothing was done.";
  }
  return std::wstring();
}

}  // namespace vexa
