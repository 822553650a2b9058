// Windows helpers for the end-to-end tests: owned handles, processes started and watched by the
// tests, runs of vexa.exe with their output captured, and temporary install trees.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win32/win32_handles.h"

#include <string>
#include <utility>
#include <vector>

namespace vexa::e2e {

/// Owned handles, closed when the owner goes away: the real platform's owners. Move-only, and
/// never converted to HANDLE behind the reader's back.
using UniqueHandle = win32::UniqueNullHandle;  // processes, threads, events, pipes
using win32::UniqueFileHandle;                 // files: INVALID_HANDLE_VALUE when not opened
using win32::UniqueFindHandle;

std::string Utf8(const std::wstring& text);
std::wstring Widen(const std::string& utf8);
/// `text` with every "\n" turned into "\r\n", for writing expected console text readably.
std::string Crlf(const std::string& text);
std::string Decimal(DWORD value);
/// Whether `part` occurs anywhere in `text`.
bool Contains(const std::string& text, const std::string& part);
/// `text` with the letters A to Z in lower case.
std::string LowerAscii(std::string text);
/// The line of `output` (with its carriage return, if any) that holds every one of `parts` and,
/// when `start` is not empty, starts with it; letter case is ignored, since the system may spell a
/// path in another case than the test does. Empty when there is none.
std::string FindLine(const std::string& output, const std::vector<std::string>& parts,
                     const std::string& start = std::string());
/// Splits text whose every line, the last included, ends with CR LF. Fails on a line without its
/// CR LF and on a CR or LF anywhere else.
::testing::AssertionResult SplitCrlfLines(const std::string& bytes,
                                          std::vector<std::string>* lines);

/// Quotes one argument so that the runtime's command-line splitting gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);
/// The command line for a program path and its arguments, each quoted as needed.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

/// Environment variables to set for a child; an empty value removes the variable.
using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

/// The debug switch: a run with it writes its diagnostics and the log file.
inline const Environment kDebug = {{L"VEXA_DEBUG", L"1"}};

/// The standard handles a child gets: none (it inherits no handle at all), or the input and one
/// handle for both output and errors (or one for errors of their own), all three inherited.
struct ChildStdio {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;  // null: errors go to `output`
};

/// CreateProcessW for this command line with these creation flags, the environment block (null:
/// this program's own environment), the standard handles and the desktop ("WinSta0\<name>";
/// empty: the test program's own). The thread and process handles in `info` are the caller's to
/// close.
bool CreateChild(const std::wstring& commandLine, DWORD flags,
                 const std::vector<wchar_t>* environmentBlock, ChildStdio stdio,
                 PROCESS_INFORMATION* info, const std::wstring& desktop = std::wstring());

/// NUL opened for reading through an inheritable handle, for a child's standard input; empty, and
/// the calling test failed, when it cannot be opened.
UniqueHandle OpenInheritableNul();

/// Appends whatever the pipe holds without blocking; false once the pipe is broken.
bool DrainPipe(HANDLE pipe, std::string* output);

/// A process started by a test. It is killed, at the latest, when the object goes away, so no
/// test leaves a worker behind.
class Process {
 public:
  Process() = default;
  Process(UniqueHandle handle, DWORD pid) : handle_(std::move(handle)), pid_(pid) {}
  Process(Process&&) = default;
  Process& operator=(Process&&) = default;
  ~Process() { Kill(); }

  DWORD pid() const { return pid_; }
  HANDLE handle() const { return handle_.get(); }
  bool IsAlive() const;
  /// True when the process ended within `milliseconds`.
  bool WaitForExit(DWORD milliseconds) const;
  /// The full 32-bit exit code; STILL_ACTIVE while it runs.
  DWORD ExitCode() const;
  /// Terminates the process if it still runs and waits for it to end.
  void Kill();

 private:
  UniqueHandle handle_;
  DWORD pid_ = 0;
};

/// Starts a process with exactly this command line, without a console and without inherited
/// handles. Fails the calling test (and returns an empty Process) when it cannot start.
Process StartProcess(const std::wstring& commandLine, const Environment& environment = {});

/// The environment block StartProcess and RunCaptured hand a child: this program's variables
/// without the ones vexa reads, then `environment` applied. For tests that create processes
/// themselves.
std::vector<wchar_t> ChildEnvironmentBlock(const Environment& environment);

/// The outcome of a program run to its end with its output captured.
struct CapturedRun {
  bool finished = false;  // false: it did not end in time and was killed
  DWORD pid = 0;
  DWORD exitCode = 0;
  std::string output;  // stdout and stderr together, as the bytes arrived
  std::string errors;  // RunCapturedApart only: stderr, while `output` holds stdout alone
};

/// Runs a command line with stdout and stderr in one pipe and stdin on NUL, and waits for it. On
/// `desktop` when one is given, as CreateChild takes it: a program sees the windows of its own
/// desktop only.
CapturedRun RunCaptured(const std::wstring& commandLine, const Environment& environment = {},
                        DWORD timeoutMilliseconds = 120000,
                        const std::wstring& desktop = std::wstring());

/// As RunCaptured, with standard error in a pipe of its own: a script that reads a document from
/// standard output sees only what `output` holds.
CapturedRun RunCapturedApart(const std::wstring& commandLine, const Environment& environment = {});

bool FileExists(const std::wstring& path);
/// The whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool CopyFileTo(const std::wstring& from, const std::wstring& to);
/// Deletes a folder and everything below it; returns whether it is gone.
bool RemoveTree(const std::wstring& folder);
/// Terminates every process whose executable lies below `folder` (looking again while any is
/// found, so that a respawned one goes too); returns how many were terminated.
int EndProcessesUnder(const std::wstring& folder);
/// Terminates process `pid` only when its executable lies below `folder` or is the file `folder`
/// names, and waits up to `milliseconds` for its end. An ID a test read earlier (from a
/// watchdog's record, or from a service manager that still reports a process that has ended) may
/// name some other process by now: the system hands IDs out again, and a test ends only its own.
/// Returns whether the process was terminated.
bool EndProcessIfUnder(DWORD pid, const std::wstring& folder, DWORD milliseconds = 5000);
/// The long, absolute form of an existing path.
std::wstring CanonicalPath(const std::wstring& path);
std::wstring CurrentUserName();
/// Whether the tests run under Wine, whose services differ from Windows' in places.
bool RunningUnderWine();

/// The programs under test, given to the test program on its command line.
struct ProgramPaths {
  std::wstring vexa;
  std::wstring worker;
};
ProgramPaths& Programs();

}  // namespace vexa::e2e
