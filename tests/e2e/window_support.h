// Window programs for the end-to-end tests: a desktop of the test's own and programs started on
// it, each showing its windows before the test goes on.
#pragma once

#include <string>

#include "win_support.h"

namespace vexa::e2e {

/// A desktop made for one test, the calling thread moved onto it for the test's lifetime.
///
/// EnumWindows lists the windows of the calling thread's desktop only, so a test that starts its
/// window programs on a desktop of its own sees them and nothing else: not the windows of tests
/// running beside it, not the user's. Under Wine it also gives the programs a desktop whose
/// display is the test's: the default desktop of a prefix booted without a display has no
/// graphics driver, and no window can be made on it.
class TestDesktop {
 public:
  TestDesktop();
  ~TestDesktop();
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  bool ok() const { return desktop_ != nullptr; }
  /// "WinSta0\<name>", as STARTUPINFO.lpDesktop takes it.
  const std::wstring& fullName() const { return fullName_; }

 private:
  HDESK desktop_ = nullptr;
  HDESK previous_ = nullptr;
  std::wstring fullName_;
};

/// The modes of the window program (tests/window): the first argument of its command line.
enum class WindowMode { kClose, kIgnore, kSlow, kTwo };
const wchar_t* WindowModeArgument(WindowMode mode);

/// The exit code of the window program when it closes because it was asked to.
constexpr DWORD kWindowClosedExitCode = 7;

/// The window program, vexa_window.exe beside the worker program (or VEXA_E2E_WINDOW).
std::wstring WindowProgramPath();

/// Starts a command line on `desktop`, like StartProcess otherwise.
Process StartOnDesktop(const TestDesktop& desktop, const std::wstring& commandLine,
                       const Environment& environment = {});

/// Starts `program` with `arguments` on `desktop` and waits until its windows are shown. Fails
/// the calling test (and returns an empty Process) when it does not start or shows no windows
/// within `readyMilliseconds`.
Process StartWindowProgram(const TestDesktop& desktop, const std::wstring& program,
                           const std::vector<std::wstring>& arguments,
                           DWORD readyMilliseconds = 30000);

}  // namespace vexa::e2e
