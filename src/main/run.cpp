#include "main/run.h"

#include "exclude/exclude_list.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/install_dir.h"
#include "main/option_parser.h"
#include "main/run_header.h"
#include "main/usage.h"
#include "procinfo/proc_info.h"
#include "state/process_state.h"
#include "state/run_settings.h"
#include "stop/restore.h"
#include "stop/stop.h"

namespace vexa {

namespace {

bool IsKillMode(RunMode mode) {
  return mode == VEXA_BYNAME || mode == VEXA_BYPID || mode == VEXA_AUTOKILL || mode == VEXA_STOP ||
         mode == VEXA_RESTORE;
}

// COM for the WMI provider; false after the failure has been reported.
bool InitializeCom() {
  Platform& sys = Sys();
  int32_t hr = sys.CoInitializeEx(win::kCoinitMultithreaded);
  if (hr < 0) {
    LogAlways() << L"Failed to initialize COM library. Error code = 0x" << Hex << StatusCode{hr}
                << EndLine;
  } else {
    hr = sys.CoInitializeSecurity();
    if (hr >= 0) return true;
    LogAlways() << L"Failed to initialize security. Error code = 0x" << Hex << StatusCode{hr}
                << EndLine;
    sys.CoUninitialize();
  }
  LogAlways() << L"Failed to initialize COM." << EndLine;
  return false;
}

bool HasJsonOption(int argc, const wchar_t* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && std::wstring(argv[i]) == L"--json") return true;
  return false;
}

}  // namespace

int32_t Run(int argc, const wchar_t* const* argv) {
  // A JSON document on standard output must come alone, from the log's first lines on; a
  // rejected command line still says why on the console.
  State().consoleQuiet = HasJsonOption(argc, argv);
  OpenLog();
  State().consoleQuiet = false;
  if (ElevatePrivileges() == 0) {
    LogAlways() << L"Failed to elevate user privileges." << EndLine;
    return -1;
  }
  if (!ParseCommandLine(argc, argv)) {
    PrintUsage();
    return -1;
  }
  State().consoleQuiet = Settings().json;
  if (Settings().showHelp) {
    PrintHelp();
    return 0;
  }
  ResolveInstallDir();
  LogRunHeader(argc, argv);
  LoadExcludeList();
  SelectProvider();

  const RunSettings& settings = Settings();
  // A kill mode aimed at a whole drive, at the system's folders or at a text that is no folder of a
  // product would stop processes that are not the product's, the system's among them.
  if (IsKillMode(settings.runMode)) {
    const InstallDirRefusal refusal =
        CheckInstallDirForKilling(settings.installDir, settings.matchDir);
    if (refusal != InstallDirRefusal::kNone) {
      LogAlways() << L"Refusing to kill processes: the install dir " << settings.installDir << L" "
                  << RefusalText(refusal) << EndLine;
      return -1;
    }
  }

  const bool useCom = useNtProcInfo == 0;
  if (useCom && !InitializeCom()) return -1;

  RecordProtectedProcesses();
  int32_t result = 0;
  switch (settings.runMode) {
    case VEXA_LIST:
      result = ListProcesses();
      break;
    case VEXA_BYNAME:
      result = KillNamedProcesses(settings.nameList);
      break;
    case VEXA_BYPID:
      // Every given process that passes the image and command-line checks is terminated, then all
      // are waited for.
      KillProcessIds(settings.pidArgList);
      break;
    case VEXA_AUTOKILL:
      result = AutoKill();
      break;
    case VEXA_STOP:
      result = StopInstallation({settings.stopTimeoutSeconds, settings.killHolders,
                                 settings.stopGraceSeconds, settings.dryRun, settings.hold,
                                 settings.json});
      break;
    case VEXA_RESTORE:
      result = RestoreInstallation({settings.stopTimeoutSeconds, settings.json});
      break;
    case VEXA_NONE:
      break;
  }

  if (useCom) Sys().CoUninitialize();
  LogDebug() << L"Exiting with: " << result << EndLine;
  return result;
}

}  // namespace vexa
