#include "stop/run/dry_run_actions.h"

#include <map>

#include "kill/kill.h"
#include "platform/platform.h"

namespace vexa {

DryRunStopActions::DryRunStopActions() : start_(Sys().TickCount64()) {}

StopRequest DryRunStopActions::RequestServiceStop(const std::wstring&, uint32_t) {
  return StopRequest::kAccepted;
}

bool DryRunStopActions::QueryServiceState(const std::wstring&, uint32_t* state) {
  *state = win::kServiceStopped;
  return true;
}

std::vector<KillOutcome> DryRunStopActions::TerminateAll(
    const std::vector<ExaminedProcess>& processes, uint64_t /*waitUntil*/) {
  return PredictTermination(processes);
}

bool DryRunStopActions::ScanMembers(const std::wstring&, std::vector<ProcessFacts>* members) {
  members->clear();
  return true;
}

uint32_t DryRunStopActions::SetServiceStartType(const std::wstring&, uint32_t) { return 0; }

uint32_t DryRunStopActions::ReadFailureActions(const std::wstring&,
                                               ServiceFailureActions* actions) {
  *actions = ServiceFailureActions();
  return 0;
}

bool DryRunStopActions::RecordFailureActions(const std::wstring&, const ServiceFailureActions&,
                                             std::wstring*) {
  return true;
}

uint32_t DryRunStopActions::SetFailureActions(const std::wstring&, const ServiceFailureActions&) {
  return 0;
}

uint64_t DryRunStopActions::Ticks() { return start_ + slept_; }

void DryRunStopActions::Sleep(uint32_t milliseconds) { slept_ += milliseconds; }

std::vector<uint32_t> DryRunStopActions::AskToClose(const std::vector<uint32_t>& pids) {
  std::vector<uint32_t> asked;
  std::vector<TopLevelWindow> windows;
  // Listing the windows changes nothing; a failed list asks no one, as in a real run.
  if (pids.empty() || !Sys().EnumTopLevelWindows(&windows)) return asked;
  const std::map<uint32_t, std::vector<uint64_t>> selected = WindowsToClose(pids, windows);
  for (const uint32_t pid : pids)
    if (selected.count(pid) != 0) asked.push_back(pid);
  return asked;
}

bool DryRunStopActions::HasEnded(uint32_t) { return false; }

bool DryRunStopActions::ProcessEnded(uint32_t) { return false; }

ReplaceProof DryRunStopActions::ProveInstallDirReplaceable(const std::wstring&,
                                                           const std::vector<std::wstring>&,
                                                           const ProofLimits& limits,
                                                           const HolderLookup&) {
  ReplaceProof proof;
  proof.run = ProofRun::kDryRun;
  proof.fileLimit = limits.maxFiles;
  return proof;
}

}  // namespace vexa
