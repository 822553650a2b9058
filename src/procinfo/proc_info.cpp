/*
 * Chooses between the native and the WMI source of process facts, then lists the processes that
 * match the configured directory. SelectProvider stores its choice in the shared process state,
 * where GetProcessList reads it, so a choice affects only lists taken after it.
 */
#include "procinfo/proc_info.h"

#include "log/log_stream.h"
#include "log/printable_text.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "procinfo/nt_proc_info.h"
#include "procinfo/wmi_proc_info.h"
#include "state/process_state.h"
#include "state/run_settings.h"

namespace vexa {

int32_t& useNtProcInfo = State().useNtProcInfo;

void SelectProvider() {
  if (!Sys().HasNtFunction("NtQueryInformationProcess")) {
    LogDebug() << L"NtQueryInformationProcess not found on system.  Using WMI." << EndLine;
    useNtProcInfo = 0;
    return;
  }
  if (IsSwitchOn(L"VEXA_USE_WMI")) {
    LogDebug() << L"KILL_WITH_WMI=1 is set.  Using WMI." << EndLine;
    useNtProcInfo = 0;
    return;
  }
  LogDebug() << L"Using NtProcInfo." << EndLine;
  useNtProcInfo = 1;
}

// Returns the result of FindProcesses, or -2 when creating the WMI provider throws; `provider`
// then keeps its former value, possibly null.
int32_t GetProcessList(std::vector<uint32_t>& pidList, std::unique_ptr<IProcInfo>& provider,
                       bool readCritical, bool keepForTermination) {
  if (useNtProcInfo == 0) {
    try {
      provider = CreateConnectedProcInfo();
    } catch (const _com_error& error) {
      const wchar_t* text = error.MessageText();
      LogAlways() << L"Cannot create ProcInfo object: " << (text ? text : L"") << EndLine;
      return -2;
    }
  } else {
    // Both flags reach only the native provider; the WMI path drops them.
    provider = std::make_unique<NtProcInfo>(readCritical, keepForTermination);
  }

  const int32_t result = provider->FindProcesses(pidList, Settings().matchDir);

  if (debugEnabled) {
    for (uint32_t pid : pidList) {
      std::wstring exePath;
      std::wstring commandLine;
      // The native provider answers from the snapshot just taken, but rereads IDs that were
      // already in the caller's list.
      provider->GetProcessInfo(pid, exePath, commandLine, 1);
      LogDebug() << L"  - (" << pid << L") " << PrintableText(exePath) << EndLine;
    }
    LogDebug() << L"" << EndLine;
  }
  return result;
}

}  // namespace vexa
