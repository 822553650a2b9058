#include "stop/run/stop_actions.h"

#include "log/log_stream.h"
#include "platform/scoped_handle.h"
#include "procinfo/critical_processes.h"
#include "stop/journal/journal.h"
#include "stop/rules/belonging.h"

namespace vexa {

namespace {

// Whether the registry key of a service shows that it does not belong to the install dir, decided
// as ServiceInInstallDir decides on its configuration: the manager took the command line from
// there, and the DLL is read from there in either case. A question to the service manager is a
// call into another process, a read of the registry is not: most services of a machine are told
// apart in this way. One whose command line cannot be read is not shown outside.
bool RegistryShowsOutside(const std::wstring& name, const std::wstring& installDir) {
  ServiceFacts registered;
  registered.name = name;
  if (!ReadRegisteredProgram(&registered)) return false;
  // What the registry gave stands for the configuration the belonging is decided on.
  registered.configRead = true;
  return !ServiceInInstallDir(registered, installDir);
}

}  // namespace

StopRequest SystemStopActions::RequestServiceStop(const std::wstring& name, uint32_t milliseconds) {
  uint32_t error = 0;
  if (!services_.OpenOnce(&error)) return StopRequest::kFailed;
  auto request = stopRequests_.find(name);
  if (request == stopRequests_.end())
    request = stopRequests_.emplace(name, services_.SendStop(name)).first;
  const StopRequest result = request->second.Wait(milliseconds, &error);
  if (result != StopRequest::kPending) stopRequests_.erase(request);
  return result;
}

bool SystemStopActions::QueryServiceState(const std::wstring& name, uint32_t* state) {
  uint32_t error = 0;
  if (!services_.OpenOnce(&error)) return false;
  ServiceStatus status;
  if (!services_.QueryState(name, &status, &error)) return false;
  *state = status.currentState;
  return true;
}

std::vector<KillOutcome> SystemStopActions::TerminateAll(
    const std::vector<ExaminedProcess>& processes, uint64_t waitUntil) {
  TerminationRules rules;
  rules.protectionRead = true;
  rules.timeoutFails = true;
  rules.waitUntil = waitUntil;
  return TerminateExamined(processes, rules);
}

std::map<uint32_t, std::vector<uint64_t>> WindowsToClose(
    const std::vector<uint32_t>& pids, const std::vector<TopLevelWindow>& windows) {
  struct Shown {
    bool visible = false;
    std::vector<uint64_t> windows;
  };
  std::map<uint32_t, Shown> byProcess;
  for (const TopLevelWindow& window : windows) {
    Shown& shown = byProcess[window.processId];
    shown.visible = shown.visible || window.visible;
    shown.windows.push_back(window.handle);
  }
  std::map<uint32_t, std::vector<uint64_t>> selected;
  for (const uint32_t pid : pids) {
    const auto found = byProcess.find(pid);
    if (found == byProcess.end() || !found->second.visible) continue;
    if (IsProtectedProcess(pid) || IsCriticalProcessId(pid)) continue;
    selected[pid] = found->second.windows;
  }
  return selected;
}

std::vector<uint32_t> SystemStopActions::AskToClose(const std::vector<uint32_t>& pids) {
  std::vector<uint32_t> asked;
  if (pids.empty()) return asked;
  Platform& sys = Sys();
  std::vector<TopLevelWindow> windows;
  if (!sys.EnumTopLevelWindows(&windows)) {
    LogDebug() << L"EnumWindows failed with (" << sys.GetLastError() << L")." << EndLine;
    return asked;
  }
  const std::map<uint32_t, std::vector<uint64_t>> selected = WindowsToClose(pids, windows);
  for (const uint32_t pid : pids) {
    const auto found = selected.find(pid);
    if (found == selected.end() || asked_.count(pid) != 0) continue;
    ScopedHandle process(sys.OpenProcess(win::kMaximumAllowed, false, pid));
    if (!process) {
      LogDebug() << L"OpenProcess(" << pid << L") failed with (" << sys.GetLastError() << L")."
                 << EndLine;
      continue;
    }
    if (sys.WaitForSingleObject(process.get(), 0) == win::kWaitObject0) continue;
    bool posted = false;
    for (const uint64_t window : found->second) {
      if (sys.PostCloseMessage(window)) {
        posted = true;
      } else {
        LogDebug() << L"PostMessage(WM_CLOSE) to a window of " << pid << L" failed with ("
                   << sys.GetLastError() << L")." << EndLine;
      }
    }
    if (!posted) continue;
    asked_.emplace(pid, std::move(process));
    asked.push_back(pid);
  }
  return asked;
}

bool SystemStopActions::HasEnded(uint32_t pid) {
  const auto found = asked_.find(pid);
  if (found == asked_.end()) return false;
  return Sys().WaitForSingleObject(found->second.get(), 0) == win::kWaitObject0;
}

void SystemStopActions::EndClosing() { asked_.clear(); }

bool SystemStopActions::ScanMembers(const std::wstring& installDir,
                                    std::vector<ProcessFacts>* members) {
  return vexa::ScanMembers(installDir, members);
}

ProcessFacts MachineReadingActions::DescribeProcess(uint32_t pid) {
  return vexa::DescribeProcess(pid);
}

std::vector<HolderFacts> MachineReadingActions::FindHolders(const std::wstring& installDir,
                                                            const std::vector<uint32_t>& members) {
  return vexa::FindHolders(installDir, members);
}

HolderSearch MachineReadingActions::SearchHolders(const std::wstring& installDir,
                                                  const std::vector<uint32_t>& members,
                                                  uint32_t scanMilliseconds) {
  std::unique_ptr<StartedHolderSearch> begun = std::move(begun_);
  if (!begun || begunFor_ != installDir)
    return vexa::SearchHolders(installDir, members, scanMilliseconds);
  return begun->Finish(members, scanMilliseconds);
}

void MachineReadingActions::BeginHolderSearch(const std::wstring& installDir,
                                              const std::vector<uint32_t>& members) {
  begun_ = std::make_unique<StartedHolderSearch>(installDir, members);
  begunFor_ = installDir;
}

bool MachineReadingActions::ReadServiceConfig(ServiceFacts* facts, const std::wstring& installDir) {
  if (RegistryShowsOutside(facts->name, installDir)) return false;
  uint32_t error = 0;
  return services_.OpenOnce(&error) && services_.ReadConfig(facts);
}

bool MachineReadingActions::StillRuns(uint32_t pid, uint64_t creationTime) {
  Platform& sys = Sys();
  ScopedHandle process(
      sys.OpenProcess(win::kSynchronize | win::kProcessQueryLimitedInformation, false, pid));
  if (!process) return sys.GetLastError() != win::kErrorInvalidParameter;
  if (sys.WaitForSingleObject(process.get(), 0) == win::kWaitObject0) return false;
  uint64_t created = 0;
  return creationTime == 0 || !sys.GetProcessCreationTime(process.get(), &created) ||
         created == creationTime;
}

bool SystemStopActions::ProcessEnded(uint32_t pid) {
  Platform& sys = Sys();
  ScopedHandle process(sys.OpenProcess(win::kSynchronize, false, pid));
  if (!process) return sys.GetLastError() == win::kErrorInvalidParameter;
  return sys.WaitForSingleObject(process.get(), 0) == win::kWaitObject0;
}

uint32_t SystemStopActions::SetServiceStartType(const std::wstring& name, uint32_t startType) {
  uint32_t error = 0;
  if (!services_.OpenOnce(&error)) return error == 0 ? win::kErrorAccessDenied : error;
  return services_.SetStartType(name, startType, &error) ? 0 : (error == 0 ? 1 : error);
}

uint32_t SystemStopActions::ReadFailureActions(const std::wstring& name,
                                               ServiceFailureActions* actions) {
  uint32_t error = 0;
  if (!services_.OpenOnce(&error)) return error == 0 ? win::kErrorAccessDenied : error;
  return services_.ReadFailureActions(name, actions, &error) ? 0 : (error == 0 ? 1 : error);
}

bool SystemStopActions::RecordFailureActions(const std::wstring& name,
                                             const ServiceFailureActions& actions,
                                             std::wstring* problem) {
  if (journalPath_.empty()) {
    *problem = L"this run wrote no journal";
    return false;
  }
  return vexa::RecordFailureActions(journalPath_, journalInstallDir_, name, actions, problem);
}

uint32_t SystemStopActions::SetFailureActions(const std::wstring& name,
                                              const ServiceFailureActions& actions) {
  uint32_t error = 0;
  if (!services_.OpenOnce(&error)) return error == 0 ? win::kErrorAccessDenied : error;
  return services_.SetFailureActions(name, actions, &error) ? 0 : (error == 0 ? 1 : error);
}

uint64_t SystemStopActions::Ticks() { return Sys().TickCount64(); }

void SystemStopActions::Sleep(uint32_t milliseconds) { Sys().Sleep(milliseconds); }

ReplaceProof SystemStopActions::ProveInstallDirReplaceable(const std::wstring& installDir,
                                                           const std::vector<std::wstring>& exempt,
                                                           const ProofLimits& limits,
                                                           const HolderLookup& holders) {
  return ProveReplaceable(installDir, exempt, limits, holders);
}

}  // namespace vexa
