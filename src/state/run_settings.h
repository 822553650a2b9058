// The run mode and the process-wide run settings, written while the command line is parsed and the
// install dir resolved, and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

struct RunRefusal;

enum RunMode : int32_t {
  VEXA_NONE = 0,
  VEXA_LIST = 1,
  VEXA_BYNAME = 2,
  VEXA_BYPID = 3,
  VEXA_AUTOKILL = 4,
  VEXA_STOP = 5,
  VEXA_RESTORE = 6,
};

/// The name of a run mode as the run header prints it.
const wchar_t* RunModeName(RunMode mode);

struct RunSettings {
  /// The install dir as it was given (or found): the text shown in the header and the messages.
  std::wstring installDir;
  /// The same folder in the one spelling that processes are matched against: full, without
  /// trailing separators, dots or blanks, short names in their long form. Written by the
  /// install-dir resolution only.
  std::wstring matchDir;
  std::wstring productString;
  std::wstring installDirArg;
  bool productInstallDirProvided = false;
  RunMode runMode = VEXA_NONE;
  std::vector<std::wstring> nameList;
  std::vector<uint32_t> pidArgList;
  /// --stop: the deadline of the whole stop, and whether holders of its DLLs are killed too.
  uint32_t stopTimeoutSeconds = 30;
  bool killHolders = false;
  /// --stop: how long the processes asked to close their windows get before they are terminated;
  /// 0 asks none.
  uint32_t stopGraceSeconds = 5;
  /// --proof-files: the most files --stop opens for replacement to prove the install dir free.
  uint32_t proofFileLimit = 100000;
  /// --proof-retry: how long the proof tries a locked file again before it counts as locked.
  uint32_t proofRetrySeconds = 0;
  /// --stop: how long the install dir must stay empty when a process outside it that started its
  /// processes still runs and may start them again.
  uint32_t stopSettleSeconds = 5;
  /// --dry-run: --stop decides everything and changes nothing.
  bool dryRun = false;
  /// --json: the report of --stop or --restore is one JSON document on standard output.
  bool json = false;
  /// --hold: the services --stop stopped are disabled until --restore.
  bool hold = false;
  /// --help: the usage text and the long options are shown, nothing else is done.
  bool showHelp = false;
  /// --version: "vexa <version>" is shown, nothing else is done.
  bool showVersion = false;
};

/// The settings of this run, for reading.
const RunSettings& Settings();

/// The one way to write the run settings. Only its friends reach them: the option parser, the
/// install-dir resolution and the tests' set-up of a run (tests/sim/run_settings_for_tests.h);
/// any other writer does not compile.
class RunSettingsWriter {
 private:
  static RunSettings& Settings();

  friend bool ParseCommandLine(int argc, const wchar_t* const* argv, RunRefusal* refusal);
  friend int32_t ResolveInstallDir();
  friend struct RunSettingsForTests;
};

}  // namespace vexa
