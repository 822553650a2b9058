// The one way a run ends before it has a report: a rejected command line, a refused install dir,
// or a set-up step that failed. Each says why in its own lines; with --json on the line standard
// output still carries one document, the error's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

/// What ended the run; each has a stable name in the JSON error document.
enum class RefusalCode {
  kCommandLineRejected,
  kPrivilegesNotAdjusted,
  kInstallDirRefused,
  kComNotInitialized,
  kInstallDirLocked,  // another run held the install dir's lock until the deadline
  kLockUnavailable,   // the install dir's lock cannot be made, opened or waited for
  kInterrupted,       // a console control event ended the run while it waited for the lock
};

/// "command-line-rejected", ...: the `error.code` of the JSON document.
const char* RefusalCodeName(RefusalCode code);

struct RunRefusal {
  struct Line {
    std::wstring text;
    bool logged;  // false: a console message that never reaches the log file ("Invalid flag: ")
  };

  RefusalCode code = RefusalCode::kCommandLineRejected;
  std::vector<Line> lines;
  /// -1 for a run refused before it began; a run that could not take its lock has the status of
  /// its mode for that outcome.
  int32_t exitStatus = -1;
  /// A rejected command line with an option that starts with "--": the usage text is followed by
  /// where those options are described.
  bool pointToHelp = false;

  RunRefusal() = default;
  RunRefusal(RefusalCode refusalCode, std::wstring text, int32_t status = -1)
      : code(refusalCode), exitStatus(status) {
    Add(std::move(text));
  }
  void Add(std::wstring text) { lines.push_back({std::move(text), true}); }
  void AddConsoleOnly(std::wstring text) { lines.push_back({std::move(text), false}); }
  /// The lines as one text, separated by line feeds.
  std::wstring Message() const;
};

/// The lines as a run without --json shows them: each on the console, the logged ones through the
/// log.
void WriteRefusalLines(const RunRefusal& refusal);

/// The line after the usage text of a rejected command line that has an option starting with "--".
extern const wchar_t kHelpPointer[];

/// Ends the run: the lines, then the usage text when the command line was rejected (and, with
/// `pointToHelp`, kHelpPointer). Without
/// `json` they go to the console; with it they go to standard error (and the logged ones to the
/// log file), and standard output gets the error document alone. Returns the exit status,
/// `refusal.exitStatus`.
int32_t EndBeforeReport(const RunRefusal& refusal, bool json);

}  // namespace vexa
