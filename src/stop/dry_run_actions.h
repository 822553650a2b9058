// The actions of a dry run: the stop walks its whole plan and nothing on the machine changes.
// Every request is taken as granted, so the report names what a real run would do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stop/stop_actions.h"

namespace vexa {

class DryRunStopActions : public StopActions {
 public:
  DryRunStopActions();
  /// Accepted: a real run would ask it.
  StopRequest RequestServiceStop(const std::wstring& name) override;
  /// Stopped: a real run waits until it is.
  bool QueryServiceState(const std::wstring& name, uint32_t* state) override;
  /// Killed for each, protected and critical processes kProtected as a real run has them; no
  /// process is opened.
  std::vector<KillOutcome> TerminateAll(const std::vector<uint32_t>& pids,
                                        const std::vector<uint64_t>& creationTimes) override;
  /// The processes a real run would ask to close (those that show a visible window); nothing is
  /// posted to them.
  std::vector<uint32_t> AskToClose(const std::vector<uint32_t>& pids) override;
  /// Nothing ends in a dry run: a real run would wait out the grace for what does not close.
  bool HasEnded(uint32_t pid) override;
  void EndClosing() override {}
  /// Nothing runs after the stop: no respawn is predicted.
  bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members) override;
  /// Read from the machine: describing a process changes nothing.
  ProcessFacts DescribeProcess(uint32_t pid) override;
  std::vector<HolderFacts> FindHolders(const std::wstring& installDir,
                                       const std::vector<uint32_t>& members) override;
  /// Read from the machine, as the inventory is.
  bool ReadServiceConfig(ServiceFacts* facts) override;
  /// A service's process is taken as running: the manager's word decides, as it does for a stop.
  bool ProcessEnded(uint32_t pid) override;
  /// Changes nothing and reports success.
  uint32_t SetServiceStartType(const std::wstring& name, uint32_t startType) override;
  /// The machine's clock plus the time the run would have slept: waiting is skipped.
  uint64_t Ticks() override;
  void Sleep(uint32_t milliseconds) override;

 private:
  uint64_t start_ = 0;
  uint64_t slept_ = 0;
  ServiceManager services_;  // connected on first use
};

}  // namespace vexa
