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

namespace vexa::win32 {

/// EnumWindows over the calling thread's desktop, each window with its process and visibility.
/// False with the last error set when user32 cannot be loaded or the enumeration fails.
bool EnumWin32TopLevelWindows(std::vector<TopLevelWindow>* windows);

/// PostMessageW(window, WM_CLOSE, 0, 0). False with the last error set on failure.
bool PostWin32CloseMessage(uint64_t window);

}  // namespace vexa::win32
