// --restore: the way back from --stop. Reads the journal of the install dir, puts each service's
// start type back and starts the services that were running, dependencies first.
#pragma once

#include <cstdint>

#include "report/restore_report.h"

namespace vexa {

/// How often a service that was started is asked whether it runs.
constexpr uint32_t kStartPollMilliseconds = 100;

struct RestoreOptions {
  uint32_t timeoutSeconds = 30;  // how long the started services may take to run
  bool json = false;
  /// TickCount64 when the run began, before it waited for the install dir's lock; 0: when the
  /// restore itself begins.
  uint64_t startTick = 0;
};

/// Restores `installDir` from its journal and records every outcome; the journal keeps the
/// entries that could not be restored and goes when none is left.
RestoreReport RestoreServices(const std::wstring& installDir, const RestoreOptions& options);

/// The run mode: restores the install dir of this run, writes the report; the exit status.
int32_t RestoreInstallation(const RestoreOptions& options);

}  // namespace vexa
