// Helpers for the end-to-end tests that make things happen at the same time: several runs of a
// program started together, and the checks on the log file they share and on the AutoKill summary.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "win_support.h"

namespace vexa::e2e {

/// Called again and again while RunTogether waits, with the output captured so far.
using RunsProgress = std::function<void(const std::vector<CapturedRun>& runs)>;

/// Starts every command line suspended, then resumes them all, so that the runs really overlap,
/// and waits for all of them with their output captured as RunCaptured does. A run that has not
/// ended when the time is up is killed and reported as not finished.
std::vector<CapturedRun> RunTogether(const std::vector<std::wstring>& commandLines,
                                     const Environment& environment = {},
                                     const RunsProgress& progress = nullptr,
                                     DWORD timeoutMilliseconds = 60000);

/// Holds every vexa that writes to a log file at its next line: the writers of vexa.log take turns
/// through a lock on one byte far beyond its end (at 2^62, where the win32 file layer puts it),
/// and a test can take that lock too.
class LogGate {
 public:
  /// Opens the log file, creating it empty when it is missing.
  explicit LogGate(const std::wstring& logPath);
  explicit operator bool() const { return static_cast<bool>(file_); }
  bool Hold();
  /// Lets the writers held at the lock go on.
  void LetGo();

 private:
  UniqueFileHandle file_;
};

/// The names vexa gives the lock of an install dir and the section beside it, worked out with the
/// system's upcase table (through a platform of their own) as a run works them out.
std::wstring LockNameOf(const std::wstring& matchDir);
std::wstring LockHolderNameOf(const std::wstring& matchDir);

/// The lock of an install dir as another run of vexa holds it: the mutex owned by the thread that
/// made the object, and the holder's process ID in the section beside it.
class HeldLock {
 public:
  HeldLock(const std::wstring& installDir, DWORD holderPid);
  explicit operator bool() const { return ok_; }
  void Release();

 private:
  UniqueHandle mutex_;
  UniqueHandle section_;
  bool ok_ = false;
};

/// A line of vexa.log: "<pid> YYYY-MM-DD HH:MM:SS : <text>".
struct LogLine {
  DWORD pid = 0;
  std::string text;
};

/// Parses lines of vexa.log; fails on the first line without a whole prefix (decimal process ID,
/// a valid date and time, " : ").
::testing::AssertionResult ParseLogLines(const std::vector<std::string>& lines,
                                         std::vector<LogLine>* parsed);

/// Whether a console line is one of the native provider's messages about a process it could not
/// read (typically one that is just starting or ending): they go to the console only.
bool IsProviderReadFailure(const std::string& consoleLine);

/// The counters of the AutoKill summary; Skipped is there only with the log on.
struct AutoKillSummary {
  long total = -1;
  long killed = -1;
  long failed = -1;
  long skipped = -1;
  long exited = -1;
};

/// Reads the summary that ends an AutoKill run's console output (with the log on, followed only by
/// the "Exiting with: " line); fails when the output does not end that way.
::testing::AssertionResult ParseAutoKillSummary(const std::string& output, bool logOn,
                                                AutoKillSummary* summary);

}  // namespace vexa::e2e
