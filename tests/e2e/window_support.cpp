/*
 * Moves the calling thread onto a fresh desktop and starts test programs there. A TestDesktop must
 * exist first, because its full name tells StartOnDesktop where to put the child.
 * StartWindowProgram builds on that call and adds a named event, passed through the child's
 * environment, to learn when the windows are up. Failures are reported to the running test, and
 * the caller gets an empty Process or a desktop that is not ok.
 */
#include "window_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vexa::e2e {

namespace {

// The process ID separates test programs running side by side, and the counter separates calls
// within one: process 4120 gets "vexa-e2e-4120-0", then a name ending in "-1".
std::wstring UniqueName(const wchar_t* stem) {
  static std::atomic<unsigned> counter{0};
  return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter++);
}

}  // namespace

TestDesktop::TestDesktop() {
  previous_ = GetThreadDesktop(GetCurrentThreadId());
  const std::wstring name = UniqueName(L"vexa-e2e");
  desktop_ = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (desktop_ == nullptr) {
    ADD_FAILURE() << "CreateDesktopW failed with " << GetLastError();
    return;
  }
  // Windows refuses this while the thread owns windows or hooks on its current desktop.
  if (!SetThreadDesktop(desktop_)) {
    ADD_FAILURE() << "SetThreadDesktop failed with " << GetLastError();
    CloseDesktop(desktop_);
    desktop_ = nullptr;
    return;
  }
  fullName_ = L"WinSta0\\" + name;
}

TestDesktop::~TestDesktop() {
  if (desktop_ == nullptr) return;
  // The thread must leave first: CloseDesktop fails on a desktop that a thread is still using.
  SetThreadDesktop(previous_);
  CloseDesktop(desktop_);
}

const wchar_t* WindowModeArgument(WindowMode mode) {
  switch (mode) {
    case WindowMode::kClose:
      return L"close";
    case WindowMode::kIgnore:
      return L"ignore";
    case WindowMode::kSlow:
      return L"slow";
    case WindowMode::kTwo:
      return L"two";
  }
  return L"";
}

std::wstring WindowProgramPath() {
  wchar_t value[MAX_PATH * 4] = {};
  const DWORD n = GetEnvironmentVariableW(L"VEXA_E2E_WINDOW", value, MAX_PATH * 4);
  // A result of 0 means unset or empty; one at or above the buffer size means the value did not
  // fit. Both fall back to the default.
  if (n > 0 && n < MAX_PATH * 4) return CanonicalPath(value);
  const std::wstring& worker = Programs().worker;
  // Without a separator, npos + 1 wraps to 0, leaving the bare file name.
  return worker.substr(0, worker.find_last_of(L"\\/") + 1) + L"vexa_window.exe";
}

Process StartOnDesktop(const TestDesktop& desktop, const std::wstring& commandLine,
                       const Environment& environment) {
  // CreateProcessW may write into the command line, so it gets a mutable, terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  std::vector<wchar_t> block = ChildEnvironmentBlock(environment);
  std::wstring desktopName = desktop.fullName();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Without it the child would start on the test program's own desktop, not the thread's.
  startup.lpDesktop = desktopName.data();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                      &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW failed with " << GetLastError() << " for "
                  << Utf8(commandLine);
    return Process();
  }
  const UniqueHandle thread(info.hThread);
  return Process(UniqueHandle(info.hProcess), info.dwProcessId);
}

Process StartWindowProgram(const TestDesktop& desktop, const std::wstring& program,
                           const std::vector<std::wstring>& arguments, DWORD readyMilliseconds) {
  // The program sets this event once its windows are shown.
  const std::wstring readyName = UniqueName(L"vexa-window-ready");
  // Manual reset, initially unset, and created before the child starts so that the name already
  // exists.
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  if (!ready) {
    ADD_FAILURE() << "CreateEventW failed with " << GetLastError();
    return Process();
  }
  const std::wstring line = CommandLine(program, arguments);
  Process process = StartOnDesktop(desktop, line, {{L"VEXA_WINDOW_READY", readyName}});
  if (!process.handle()) return process;
  // The event comes first because the lowest signalled index wins: a program that showed its
  // windows and then exited still counts as ready.
  const HANDLE waitFor[] = {ready.get(), process.handle()};
  const DWORD woke = WaitForMultipleObjects(2, waitFor, FALSE, readyMilliseconds);
  if (woke != WAIT_OBJECT_0) {
    ADD_FAILURE() << Utf8(line) << " showed no windows"
                  << (woke == WAIT_OBJECT_0 + 1 ? ", it exited with " + Decimal(process.ExitCode())
                                                : std::string(" in time"));
    // Destroying `process` here kills a program that is still running.
    return Process();
  }
  return process;
}

}  // namespace vexa::e2e
