// The top-level windows of the simulated machine and the simulated milliseconds they close by.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace vexa::sim {

/// One top-level window, owned by a process of the machine. It lasts as long as its process.
struct SimWindow {
  uint64_t handle = 0;  // the HWND; AddWindow hands out a fresh one
  uint32_t processId = 0;
  bool visible = true;
  /// What WM_CLOSE does to its process: it ends so many milliseconds of the simulated clock after
  /// the request (0: before PostMessage returns); empty: the request is ignored.
  std::optional<uint32_t> closesAfterMs = 0;
  uint32_t exitCode = 0;   // the process's exit code when it closes when asked
  uint32_t postError = 0;  // PostMessageW to this window fails with this
};

/// The windows of the machine, in the order EnumWindows reports them (top of the z-order first).
struct SimWindows {
  /// A deque, so that the window AddWindow returned stays where it is when more are added.
  std::deque<SimWindow> list;
  uint32_t enumerateError = 0;  // EnumWindows fails with this
  /// The simulated milliseconds; SimMachine::ElapseMilliseconds and Sleep move them on.
  uint64_t clockMs = 0;

  // A record of the calls, for assertions.
  int enumerations = 0;
  int preparations = 0;          // PrepareWindowList calls
  std::vector<uint64_t> posted;  // every successful WM_CLOSE, in order

  /// Processes on their way out: pid -> the clock at which it ends and its exit code.
  struct Closing {
    uint64_t atMs;
    uint32_t exitCode;
  };
  std::map<uint32_t, Closing> closing;
  uint64_t nextHandle = 0x10010;
};

}  // namespace vexa::sim
