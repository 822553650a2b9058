#pragma once

#include <cstdint>

namespace vexa {

/// The whole run, from the log to the exit status.
int32_t Run(int argc, const wchar_t* const* argv);

/// Puts every process-wide object back into its state before the entry ran; for tests.
void ResetProcessState();

}  // namespace vexa
