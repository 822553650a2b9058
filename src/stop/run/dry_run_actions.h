// The actions of a dry run: the stop walks its whole plan and nothing on the machine changes.
// Every request is taken as granted, so the report names what a real run would do; what is only
// read (a process described, the holders, a service's configuration) is read from the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stop/run/stop_actions.h"

namespace vexa {

class DryRunStopActions : public MachineReadingActions {
 public:
  DryRunStopActions();
  /// Accepted: a real run would ask it.
  StopRequest RequestServiceStop(const std::wstring& name, uint32_t milliseconds) override;
  /// Stopped: a real run waits until it is.
  bool QueryServiceState(const std::wstring& name, uint32_t* state) override;
  /// Killed for each, protected and critical processes kProtected as a real run has them; no
  /// process is opened.
  std::vector<KillOutcome> TerminateAll(const std::vector<ExaminedProcess>& processes,
                                        uint64_t waitUntil) override;
  /// The processes a real run would ask to close (those that show a visible window); nothing is
  /// posted to them.
  std::vector<uint32_t> AskToClose(const std::vector<uint32_t>& pids) override;
  /// Nothing ends in a dry run: a real run would wait out the grace for what does not close.
  bool HasEnded(uint32_t pid) override;
  void EndClosing() override {}
  /// Nothing runs after the stop: no respawn is predicted.
  bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members) override;
  /// A service's process is taken as running: the manager's word decides, as it does for a stop.
  bool ProcessEnded(uint32_t pid) override;
  /// Changes nothing and reports success.
  uint32_t SetServiceStartType(const std::wstring& name, uint32_t startType) override;
  /// Reads nothing: a dry run does not look at what only a real run would change, so it finds
  /// nothing to suspend.
  uint32_t ReadFailureActions(const std::wstring& name, ServiceFailureActions* actions) override;
  /// Records nothing and reports success.
  bool RecordFailureActions(const std::wstring& name, const ServiceFailureActions& actions,
                            std::wstring* problem) override;
  /// Changes nothing and reports success.
  uint32_t SetFailureActions(const std::wstring& name,
                             const ServiceFailureActions& actions) override;
  /// The machine's clock plus the time the run would have slept: waiting is skipped.
  uint64_t Ticks() override;
  void Sleep(uint32_t milliseconds) override;
  /// Opens nothing: while the members run, no file could be proven replaceable.
  ReplaceProof ProveInstallDirReplaceable(const std::wstring& installDir,
                                          const std::vector<std::wstring>& exempt,
                                          const ProofLimits& limits,
                                          const HolderLookup& holders) override;

 private:
  uint64_t start_ = 0;
  uint64_t slept_ = 0;
};

}  // namespace vexa
