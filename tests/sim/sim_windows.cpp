// The window calls of the simulated machine.

#include "sim/sim_machine.h"

namespace vexa::sim {

// Handles go up in steps of 0x10 from 0x10010, so each window gets a fresh one.
SimWindow& SimMachine::AddWindow(uint32_t pid, bool visible) {
  SimProcess* owner = FindProcess(pid);
  Expect(owner != nullptr, "a window for a process that does not exist");
  if (owner != nullptr) owner->windowLibrary = true;
  SimWindow window;
  window.handle = windows.nextHandle;
  windows.nextHandle += 0x10;
  window.processId = pid;
  window.visible = visible;
  windows.list.push_back(window);
  return windows.list.back();
}

// Ends the processes whose time has come, up to and including the new clock. A step of 0 handles
// what is due right now.
void SimMachine::ElapseMilliseconds(uint64_t milliseconds) {
  windows.clockMs += milliseconds;
  for (auto it = windows.closing.begin(); it != windows.closing.end();) {
    if (it->second.atMs > windows.clockMs) {
      ++it;
      continue;
    }
    SimProcess* process = FindProcess(it->first);
    // A process terminated in the meantime keeps the exit code it was terminated with.
    if (process != nullptr && process->alive) {
      process->alive = false;
      process->exitCode = it->second.exitCode;
    }
    it = windows.closing.erase(it);
  }
  // Last, so a service whose process ended in this step is seen as ended in the same step.
  RefreshServices();
}

bool SimMachine::EnumTopLevelWindows(std::vector<TopLevelWindow>* result) {
  ++windows.enumerations;
  result->clear();
  if (windows.enumerateError != 0) {
    lastError_ = windows.enumerateError;
    return false;
  }
  for (const SimWindow& window : windows.list) {
    // Windows of ended processes stay in the list and are only skipped.
    if (!IsAlive(window.processId)) continue;
    TopLevelWindow entry;
    entry.handle = window.handle;
    entry.processId = window.processId;
    entry.visible = window.visible;
    result->push_back(entry);
  }
  return true;
}

// Nothing to load here: the windows are known at once.
void SimMachine::PrepareWindowList() { ++windows.preparations; }

bool SimMachine::PostCloseMessage(uint64_t handle) {
  SimWindow* window = nullptr;
  for (SimWindow& candidate : windows.list) {
    if (candidate.handle == handle && IsAlive(candidate.processId)) window = &candidate;
  }
  if (window == nullptr) {
    lastError_ = win::kErrorInvalidWindowHandle;
    return false;
  }
  if (window->postError != 0) {
    lastError_ = window->postError;
    return false;
  }
  // Recorded before the reaction is looked at, so a request the window ignores is listed too.
  windows.posted.push_back(handle);
  if (!window->closesAfterMs) return true;
  // At clock 100 a delay of 500 sets the end at 600. A request at 200 to a sibling window with a
  // delay of 50 replaces it with 250, along with that window's exit code.
  const uint64_t at = windows.clockMs + *window->closesAfterMs;
  auto closing = windows.closing.find(window->processId);
  // A second request never puts off an end that is already due sooner.
  if (closing == windows.closing.end() || at < closing->second.atMs)
    windows.closing[window->processId] = {at, window->exitCode};
  // Makes a delay of 0 end the process before this call returns.
  ElapseMilliseconds(0);
  return true;
}

}  // namespace vexa::sim
