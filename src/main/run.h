#pragma once

#include <cstdint>

#include "state/process_state.h"  // ResetProcessState, for the entry and the tests

namespace vexa {

/// The whole run, from the log to the exit status.
int32_t Run(int argc, const wchar_t* const* argv);

}  // namespace vexa
