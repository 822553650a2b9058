// Everything the tool keeps for the length of one process, in one object, so that putting the
// process back to its state before the entry ran is one assignment and new state cannot be left
// out of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/run_settings.h"

namespace vexa {

/// A process no run mode terminates, with its creation time (0 when the system could not tell).
struct ProtectedProcess {
  uint32_t pid;
  uint64_t creationTime;
};

/// The state of one process. The units keep their own names for their parts (Log(),
/// debugEnabled, Settings(), ExcludeList(), useNtProcInfo, the protected-process record) and
/// hold them here.
///
/// This folder is a leaf that every layer may include, so it holds no type of a higher folder:
/// the parts whose types or first values belong to another unit start empty and are filled in by
/// that unit on first use. The log is held type-erased, so that dropping it runs the log's own
/// destructor (which flushes and closes its file) without this header knowing the log; the
/// exclusion list is unset until the exclusion unit puts its built-in entries in.
struct ProcessState {
  RunSettings settings;
  bool debugEnabled = false;
  int32_t useNtProcInfo = 1;
  std::vector<ProtectedProcess> protectedProcesses;
  std::optional<std::vector<std::wstring>> excludeList;
  std::shared_ptr<void> log;
  /// Standard output carries a JSON document alone (--json): diagnostics and the log's echo stay
  /// off the console. The usage text and ConsoleLine are not held back.
  bool consoleQuiet = false;
};

/// The state of this process.
ProcessState& State();

/// Puts every process-wide object back into its state before the entry ran: the log is flushed
/// and closed, everything else takes its first value.
void ResetProcessState();

}  // namespace vexa
