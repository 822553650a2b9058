// Top-level windows of the real platform: the window list and the request to close, through
// user32 looked up on first use.
//
// Importing user32 would load it, and gdi32 with it, into every run of the tool, although only a
// run that asks windows to close needs it; loading it costs a short run more than the rest of its
// work (tens of milliseconds under Wine).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_handles.h"

namespace vexa::win32 {

/// Loads user32 and connects to the desktop on a thread of its own, so that the first window list
/// of the run finds that done. The window calls wait for the thread; so does the end of its owner,
/// since a process must not end while one of its threads is inside the loader.
class WindowListPreparation {
 public:
  WindowListPreparation() = default;
  ~WindowListPreparation() { Wait(); }
  WindowListPreparation(const WindowListPreparation&) = delete;
  WindowListPreparation& operator=(const WindowListPreparation&) = delete;

  /// Starts the thread, once; where it cannot be started, nothing is prepared.
  void Start();
  /// Returns once the thread has ended; at once when none runs.
  void Wait();

 private:
  bool started_ = false;
  UniqueNullHandle thread_;
};

/// EnumWindows over the calling thread's desktop, each window with its process and visibility.
/// False with the last error set when user32 cannot be loaded or the enumeration fails.
bool EnumWin32TopLevelWindows(std::vector<TopLevelWindow>* windows);

/// PostMessageW(window, WM_CLOSE, 0, 0). False with the last error set on failure.
bool PostWin32CloseMessage(uint64_t window);

}  // namespace vexa::win32
