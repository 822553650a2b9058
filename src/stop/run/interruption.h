// Interrupted is not success: Ctrl-C, Ctrl-Break and the close of the console during --stop or
// --restore end the run at the next step boundary, with the report of what it did and an exit
// status of its own (kInterruptedStatus), instead of ending the process half way without a word.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "report/stop_report.h"
#include "report/stop_status.h"

namespace vexa {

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
/// has. Cheap: asked at every step boundary and every poll of a wait.
uint32_t Interruption();
inline bool RunInterrupted() { return Interruption() != win::kNoConsoleControl; }

}  // namespace vexa
