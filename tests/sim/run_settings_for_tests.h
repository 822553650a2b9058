// The tests' way to set up a run: the run settings as the option parser and the install-dir
// resolution would have written them.
#pragma once

#include "state/run_settings.h"

namespace vexa {

struct RunSettingsForTests {
  static RunSettings& Edit() { return RunSettingsWriter::Settings(); }
};

/// The run settings, writable; for setting up a test.
inline RunSettings& EditSettings() { return RunSettingsForTests::Edit(); }

}  // namespace vexa
