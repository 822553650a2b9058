/*
 * Keeps one state object, built on first use, reset by assignment.
 */
#include "state/process_state.h"

namespace vexa {

ProcessState& State() {
  static ProcessState state;
  return state;
}

void ResetProcessState() { State() = ProcessState(); }

}  // namespace vexa
