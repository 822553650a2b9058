// What the Windows bench drivers share: a private folder tree, workers started in bulk, programs
// run with their output in a file, a clock and the row format that bench/run turns into its table.
// Built on the end-to-end tests' Windows support, whose owners, files and folders it uses.
//
// The drivers run under Wine as well as on Windows; everything here is plain Win32.
#pragma once

#include <string>
#include <vector>

#include "win_support.h"

namespace bench {

using vexa::e2e::ReadFileBytes;
using vexa::e2e::RemoveTree;
using vexa::e2e::UniqueHandle;
using vexa::e2e::Utf8;

// --- clock and statistics ------------------------------------------------------------------------

double NowMs();
double Median(std::vector<double> values);

// --- messages ------------------------------------------------------------------------------------

/// Progress and errors go to stderr; stdout carries only the rows for the table.
void Note(const char* format, ...);

/// Ends the bench, and every worker it has started and not yet stopped, with status 2.
[[noreturn]] void Fail(const char* format, ...);

/// Records a step forward, for the watchdog.
void Progress();
/// Ends the bench (and its workers) when no step forward has been made for `seconds`: Wine's
/// process creation has been seen to hang now and then under a load of hundreds of processes.
void StartWatchdog(int seconds);

/// One row of the table: `ROW|section|case|vexa|reference name|reference|ratio|goal`. Times are in
/// milliseconds; the ratio is vexa over the reference.
void PrintRow(const char* section, const std::string& caseName, double vexa, const char* reference,
              double referenceValue, const char* goal, const char* unit = "ms");

/// Parses "50,200,500"; fails the bench on anything else.
std::vector<int> ParseCounts(const wchar_t* text);

// --- files and folders ---------------------------------------------------------------------------

/// Copies a file, creating the folders of `to`; fails the bench when it cannot.
void CopyInto(const std::wstring& from, const std::wstring& to);
/// A fresh folder of this run under the temporary folder.
std::wstring MakeRunFolder(const wchar_t* name);

// --- processes -----------------------------------------------------------------------------------

/// The number of running processes whose executable file is called `name` (any letter case).
int CountProcessesNamed(const wchar_t* name);

/// Starts `commandLine` detached (no console) with its output in `outputPath` (NUL when empty).
/// Returns the process; fails the bench when it cannot start.
UniqueHandle StartProgram(const std::wstring& commandLine, const std::wstring& outputPath);

/// Waits for a program to end and returns its exit code; fails the bench when it does not end
/// within `timeoutMs`.
DWORD RunToEnd(UniqueHandle process, DWORD timeoutMs, const char* what);

struct Workers {
  std::vector<UniqueHandle> handles;
  std::vector<DWORD> pids;
};

/// Starts `count` copies of `exe`, then waits until every one of them can be read and has finished
/// starting.
Workers StartWorkers(const std::wstring& exe, int count);

/// Waits until every worker has ended; false when one is still there `timeoutMs` after `start`.
bool WaitUntilGone(const Workers& workers, double timeoutMs, double start);

/// Ends what is left of the workers and releases their handles.
void StopWorkers(Workers* workers);

}  // namespace bench
