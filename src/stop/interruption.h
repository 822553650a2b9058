// Interrupted is not success: Ctrl-C, Ctrl-Break and the close of the console during --stop or
// --restore end the run at the next step boundary, with the report of what it did and an exit
// status of its own, instead of ending the process half way without a word.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vexa {

/// The exit status of a run that a console control event ended early.
constexpr int32_t kInterruptedStatus = 4;

/// Watches for the console control events for as long as it lives. Where the watch cannot be set
/// up the events end the process as before, which is logged; the run goes on.
class InterruptionWatch {
 public:
  InterruptionWatch();
  /// Stops watching; a held close of the console may then end the process.
  ~InterruptionWatch();
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;

  bool watching() const { return watching_; }

 private:
  bool watching_ = false;
};

/// The event that interrupted the run (win::kCtrlCEvent, ...), win::kNoConsoleControl while none
/// has. Cheap: asked at every step boundary.
uint32_t Interruption();
inline bool RunInterrupted() { return Interruption() != win::kNoConsoleControl; }

/// What the event was, for the report: "Ctrl-C", "Ctrl-Break", "the console was closed", ...
std::wstring InterruptionText(uint32_t event);

}  // namespace vexa
