// The actions of a stop: what carrying out a plan asks of the machine, behind one interface so
// that a run which only shows its plan walks the same code with actions that do nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kill/kill.h"
#include "services/service_manager.h"
#include "stop/stop_inventory.h"

namespace vexa {

class StopActions {
 public:
  virtual ~StopActions() = default;
  virtual StopRequest RequestServiceStop(const std::wstring& name) = 0;
  /// The state of a service; false when it could not be read.
  virtual bool QueryServiceState(const std::wstring& name, uint32_t* state) = 0;
  /// Terminates the processes one after the other without waiting, then waits for them all; one
  /// outcome per process, in order. Protected and critical processes come back as kProtected.
  virtual std::vector<KillOutcome> TerminateAll(const std::vector<uint32_t>& pids) = 0;
  /// The members running now; false when the process list could not be had.
  virtual bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members) = 0;
  virtual ProcessFacts DescribeProcess(uint32_t pid) = 0;
  /// Sets the start type of a service: 0 when it was set, else the error of the call that failed.
  virtual uint32_t SetServiceStartType(const std::wstring& name, uint32_t startType) = 0;
  /// Milliseconds on a steady clock.
  virtual uint64_t Ticks() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

/// The actions on the machine, through the platform.
class SystemStopActions : public StopActions {
 public:
  StopRequest RequestServiceStop(const std::wstring& name) override;
  bool QueryServiceState(const std::wstring& name, uint32_t* state) override;
  std::vector<KillOutcome> TerminateAll(const std::vector<uint32_t>& pids) override;
  bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members) override;
  ProcessFacts DescribeProcess(uint32_t pid) override;
  uint32_t SetServiceStartType(const std::wstring& name, uint32_t startType) override;
  uint64_t Ticks() override;
  void Sleep(uint32_t milliseconds) override;

 private:
  bool OpenServices();

  ServiceManager services_;
  bool servicesTried_ = false;
  bool servicesOpen_ = false;
};

}  // namespace vexa
