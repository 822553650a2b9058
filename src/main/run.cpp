#include "main/run.h"

#include <memory>

#include "exclude/exclude_list.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/install_dir.h"
#include "main/option_parser.h"
#include "main/refusal.h"
#include "main/run_header.h"
#include "main/usage.h"
#include "procinfo/proc_info.h"
#include "report/stop_status.h"
#include "state/process_state.h"
#include "state/run_settings.h"
#include "stop/lock/run_lock.h"
#include "stop/run/interruption.h"
#include "stop/run/restore.h"
#include "stop/run/stop.h"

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
StopOptions StopOptionsOf(const RunSettings& settings, uint64_t startTick) {
  StopOptions options;
  options.timeoutSeconds = settings.stopTimeoutSeconds;
  options.killHolders = settings.killHolders;
  options.graceSeconds = settings.stopGraceSeconds;
  options.settleSeconds = settings.stopSettleSeconds;
  options.dryRun = settings.dryRun;
  options.hold = settings.hold;
  options.json = settings.json;
  options.startTick = startTick;
  options.proofFileLimit = settings.proofFileLimit;
  options.proofRetrySeconds = settings.proofRetrySeconds;
  return options;
}

RestoreOptions RestoreOptionsOf(const RunSettings& settings, uint64_t startTick) {
  RestoreOptions options;
  options.timeoutSeconds = settings.stopTimeoutSeconds;
  options.json = settings.json;
  options.startTick = startTick;
  return options;
}

// The exit status and the JSON code of a run that could not take its lock: another run held it
// (5, nothing was done: a script tries again later), it cannot be had (1, nothing was done), or
// the wait for it was interrupted.
RunRefusal LockRefusal(const RunLockOutcome& outcome, const std::wstring& shownDir) {
  const std::wstring text = RunLockRefusalText(outcome, shownDir);
  switch (outcome.result) {
    case RunLockResult::kHeld:
      return RunRefusal(RefusalCode::kInstallDirLocked, text, kLockHeldStatus);
    case RunLockResult::kInterrupted:
      return RunRefusal(RefusalCode::kInterrupted, text, kInterruptedStatus);
    case RunLockResult::kUnavailable:
    case RunLockResult::kTaken:
    case RunLockResult::kTakenAbandoned:
      break;
  }
  return RunRefusal(RefusalCode::kLockUnavailable, text, 1);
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
  bool debugPrivilegeHeld = false;
  if (ElevatePrivileges(&debugPrivilegeHeld) == 0)
    return EndBeforeReport(
        RunRefusal(RefusalCode::kPrivilegesNotAdjusted, L"Failed to elevate user privileges."),
        json);
  RunRefusal refusal;
  if (!ParseCommandLine(argc, argv, &refusal)) {
    for (int i = 1; i < argc; ++i)
      if (argv[i] != nullptr && std::wstring(argv[i]).rfind(L"--", 0) == 0)
        refusal.pointToHelp = true;
    return EndBeforeReport(refusal, json);
  }
  if (Settings().showHelp) {
    PrintHelp();
    return 0;
  }
  if (Settings().showVersion) {
    ConsoleLine(VersionText());
    return 0;
  }
  // Without the debug privilege the services' processes and other users' cannot be read or
  // ended: a stop or a restore would report an installation down that still runs, so they refuse
  // before touching anything; the classic modes go on as they always did, and say what they miss.
  if (!debugPrivilegeHeld) {
    const RunMode mode = Settings().runMode;
    if (mode == VEXA_STOP || mode == VEXA_RESTORE)
      return EndBeforeReport(RunRefusal(RefusalCode::kPrivilegesNotAdjusted,
                                        L"vexa must run elevated (as an administrator): the "
                                        L"debug privilege is not held, so services and other "
                                        L"users' processes can be neither read nor ended.",
                                        1),
                             json);
    if (IsKillMode(mode) || mode == VEXA_LIST)
      ConsoleLine(
          L"Warning: vexa is not running elevated (the debug privilege is not held): "
          L"services and other users' processes may be left out.");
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

  // A stop, its dry run and a restore work on one installation at a time: the second waits, within
  // its own deadline, and then reads the installation afresh. Ctrl-C is watched for from here on,
  // so that a run stopped early says so and what it did.
  std::unique_ptr<InterruptionWatch> interruptions;
  RunLock lock;
  const uint64_t startTick = Sys().TickCount64();
  if (settings.runMode == VEXA_STOP || settings.runMode == VEXA_RESTORE) {
    interruptions = std::make_unique<InterruptionWatch>();
    const uint64_t deadline = startTick + uint64_t{settings.stopTimeoutSeconds} * 1000;
    const RunLockOutcome locked =
        LockInstallDir(&lock, settings.installDir, settings.matchDir, deadline, RunInterrupted);
    if (!lock.held()) return EndBeforeReport(LockRefusal(locked, settings.installDir), json);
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
      result = StopInstallation(StopOptionsOf(settings, startTick));
      break;
    case VEXA_RESTORE:
      result = RestoreInstallation(RestoreOptionsOf(settings, startTick));
      break;
    case VEXA_NONE:
      break;
  }

  if (useCom) Sys().CoUninitialize();
  LogDebug() << L"Exiting with: " << result << EndLine;
  return result;
}

}  // namespace vexa
