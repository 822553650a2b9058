// The report of --restore: what came of every service of the journal, rendered as verdict lines
// and a summary, and the exit status computed from it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "report/stop_report.h"
#include "report/verdicts.h"

namespace vexa {

using RestoreOutcome = ServiceResult<RestoreVerdict>;

struct RestoreReport {
  std::wstring installDirArg;  // as given (-d), or the product (-p)
  std::wstring installDir;     // as the texts show it
  std::wstring matchDir;       // the canonical folder the journal was named and matched from
  std::time_t startTime = 0;
  uint32_t timeoutSeconds = 0;  // how long the started services may take to run
  bool installDirMissing = false;
  bool serviceListRead = true;
  uint32_t serviceError = 0;
  std::vector<RestoreOutcome> services;  // in the order they were started
  /// The entries of stops that held nothing and left nothing to put back: not acted on, removed.
  std::vector<std::wstring> notHeld;
  uint64_t elapsedMilliseconds = 0;
  JournalNote journal;
  /// As in a stop: the event that ended the restore early, win::kNoConsoleControl when none did.
  uint32_t interruption = 0xFFFFFFFF;
};

/// 0 when everything recorded runs again as it did or nothing is recorded; 1 when the install dir
/// does not exist or the journal cannot be found, trusted or read; 2 when something did not start.
int32_t RunExitStatus(const RestoreReport& report);

/// The summary of a restore, for its text and its JSON document.
Summary SummaryOf(const RestoreReport& report);

/// The last line of a restore's report: "Result: RESTORED: ...", "Result: NOT ALL RESTORED (exit
/// 2): <the first service not back>: <what to do>.", "Result: NOTHING TO RESTORE: ...".
std::wstring RestoreResultLine(const RestoreReport& report);

/// Writes the report and its Result line to the console and, when it is on, the log; with
/// `toLogOnly` only to the log, when it is on (the console then carries a JSON document).
void WriteRestoreReport(const RestoreReport& report, bool toLogOnly = false);

}  // namespace vexa
