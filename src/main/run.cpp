#include "main/run.h"

#include "exclude/exclude_list.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/install_dir.h"
#include "main/option_parser.h"
#include "main/refusal.h"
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

std::wstring HexText(int32_t value) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  uint32_t bits = static_cast<uint32_t>(value);
  std::wstring text;
  do {
    text.insert(text.begin(), kDigits[bits % 16]);
    bits /= 16;
  } while (bits != 0);
  return text;
}

// COM for the WMI provider; false with the lines that say why in `refusal`.
bool InitializeCom(RunRefusal* refusal) {
  Platform& sys = Sys();
  *refusal = RunRefusal();
  refusal->code = RefusalCode::kComNotInitialized;
  int32_t hr = sys.CoInitializeEx(win::kCoinitMultithreaded);
  if (hr < 0) {
    refusal->Add(L"Failed to initialize COM library. Error code = 0x" + HexText(hr));
  } else {
    hr = sys.CoInitializeSecurity();
    if (hr >= 0) return true;
    refusal->Add(L"Failed to initialize security. Error code = 0x" + HexText(hr));
    sys.CoUninitialize();
  }
  refusal->Add(L"Failed to initialize COM.");
  return false;
}

// Field by field, so that no two options of the same type can change places unseen.
StopOptions StopOptionsOf(const RunSettings& settings) {
  StopOptions options;
  options.timeoutSeconds = settings.stopTimeoutSeconds;
  options.killHolders = settings.killHolders;
  options.graceSeconds = settings.stopGraceSeconds;
  options.settleSeconds = settings.stopSettleSeconds;
  options.dryRun = settings.dryRun;
  options.hold = settings.hold;
  options.json = settings.json;
  return options;
}

RestoreOptions RestoreOptionsOf(const RunSettings& settings) {
  RestoreOptions options;
  options.timeoutSeconds = settings.stopTimeoutSeconds;
  options.json = settings.json;
  return options;
}

bool HasJsonOption(int argc, const wchar_t* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && std::wstring(argv[i]) == L"--json") return true;
  return false;
}

}  // namespace

int32_t Run(int argc, const wchar_t* const* argv) {
  // A JSON document on standard output must come alone, from the log's first lines on, in every
  // outcome: what a refusal says goes to standard error then.
  const bool json = HasJsonOption(argc, argv);
  State().consoleQuiet = json;
  OpenLog();
  if (ElevatePrivileges() == 0)
    return EndBeforeReport(
        RunRefusal(RefusalCode::kPrivilegesNotAdjusted, L"Failed to elevate user privileges."),
        json);
  RunRefusal refusal;
  if (!ParseCommandLine(argc, argv, &refusal)) return EndBeforeReport(refusal, json);
  if (Settings().showHelp) {
    PrintHelp();
    return 0;
  }
  if (Settings().showVersion) {
    ConsoleLine(VersionText());
    return 0;
  }
  ResolveInstallDir();
  LogRunHeader(argc, argv);
  LoadExcludeList();
  SelectProvider();

  const RunSettings& settings = Settings();
  // A kill mode aimed at a whole drive, at the system's folders or at a text that is no folder of a
  // product would stop processes that are not the product's, the system's among them; one aimed
  // at no folder at all would find nothing and report a running product down.
  if (IsKillMode(settings.runMode)) {
    const InstallDirRefusal refused = CheckInstallDirForKilling(settings);
    if (refused != InstallDirRefusal::kNone)
      return EndBeforeReport(
          RunRefusal(RefusalCode::kInstallDirRefused, RefusalMessage(refused, settings)), json);
  }

  const bool useCom = useNtProcInfo == 0;
  if (useCom && !InitializeCom(&refusal)) return EndBeforeReport(refusal, json);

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
      result = StopInstallation(StopOptionsOf(settings));
      break;
    case VEXA_RESTORE:
      result = RestoreInstallation(RestoreOptionsOf(settings));
      break;
    case VEXA_NONE:
      break;
  }

  if (useCom) Sys().CoUninitialize();
  LogDebug() << L"Exiting with: " << result << EndLine;
  return result;
}

}  // namespace vexa
