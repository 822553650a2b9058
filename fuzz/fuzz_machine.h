// The fuzzers run on the unit tests' simulated machine: one per fuzzer process, emptied before
// every input, with a broken Win32 contract reported as a broken invariant.
#pragma once

#include "sim/sim_machine.h"

namespace vexa::fuzz {

/// Prepares one input: installs the machine on first use, puts every process-wide object back into
/// its state before the entry ran, then empties the machine's environment, console, files and
/// record of calls.
sim::SimMachine& StartInput();

}  // namespace vexa::fuzz
