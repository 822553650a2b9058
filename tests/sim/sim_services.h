// The service manager of the simulated machine: services as plain data with the state machine of
// a real one (pending states, dependents, a service that never stops) and a failure per call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa::sim {

/// The recovery an installer often gives its service: restart after `delayMilliseconds` on the
/// first and second failure, run a command after a minute on later ones; the count starts again
/// after a day.
inline ServiceFailureActions RestartsAfter(uint32_t delayMilliseconds) {
  ServiceFailureActions actions;
  actions.resetPeriodSeconds = 86400;
  actions.actions = {{win::kScActionRestart, delayMilliseconds},
                     {win::kScActionRestart, delayMilliseconds},
                     {win::kScActionRunCommand, 60000}};
  return actions;
}

/// One service. Set up what a test needs; the rest has working defaults.
struct SimService {
  std::wstring name;
  std::wstring displayName;
  std::wstring binaryPathName;  // as the service manager stores it: quoted or not, with arguments
  std::wstring serviceDll;      // the ServiceDll value; empty when there is none
  /// The ImagePath value of its registry key, when it is not what the manager holds (edited since
  /// the manager read it); empty: binaryPathName.
  std::wstring registryImagePath;
  uint32_t serviceType = 0x10;  // SERVICE_WIN32_OWN_PROCESS
  uint32_t startType = win::kServiceAutoStart;
  uint32_t state = win::kServiceRunning;
  uint32_t processId = 0;
  std::vector<std::wstring> dependencies;  // the services this one depends on
  /// Status queries after a stop request that still report STOP_PENDING before it is stopped.
  int stopPendingQueries = 1;
  /// Accepts the stop request and keeps running: a service that never stops.
  bool neverStops = false;
  /// Milliseconds of the machine's clock its handler holds a stop request before the call returns
  /// (the request takes effect then); kNeverReturns: the call never returns.
  uint32_t controlReturnsAfter = 0;
  static constexpr uint32_t kNeverReturns = 0xFFFFFFFF;
  /// Its process ends when it stops and no other running service lives in that process.
  bool processEndsWithService = true;

  // Failures, each the last error of its call (0: the call works).
  uint32_t openError = 0;
  uint32_t configError = 0;
  bool failServiceDll = false;
  uint32_t registryImagePathError = 0;  // reading ImagePath from its registry key fails with this
  uint32_t dependentsError = 0;
  uint32_t statusError = 0;
  uint32_t controlError = 0;
  uint32_t startError = 0;
  uint32_t changeConfigError = 0;
  bool closeFails = false;

  // Recovery: when its process ends while it runs, the manager counts a failure and takes the
  // action of that failure (the last one for later failures); a restart comes that many
  // milliseconds of the machine's clock later, unless it is disabled by then.
  ServiceFailureActions failureActions;
  /// Milliseconds of the machine's clock between the end of its process and the manager noticing
  /// it: until then it is reported as running.
  uint32_t crashNoticedAfter = 0;
  uint32_t queryFailureActionsError = 0;  // QueryServiceConfig2W fails with this
  /// The last error of each ChangeServiceConfig2W in turn (0: that one works); later calls work.
  std::vector<uint32_t> changeFailureActionsErrors;
  /// Runs at every ChangeServiceConfig2W before it answers, with the actions asked for; lets a
  /// test look at the machine at the moment of the change.
  std::function<void(const ServiceFailureActions&)> onFailureActionsChange;

  // Record.
  int failureActionsQueries = 0;  // QueryServiceConfig2W calls, failed ones included
  /// Every failure-actions list set, in order.
  std::vector<ServiceFailureActions> failureActionsSet;
  int failures = 0;          // ends of its process the manager took for crashes
  int recoveryRestarts = 0;  // restarts its failure actions made
  int stopRequests = 0;
  int starts = 0;
  /// For each query of its configuration, how many processes had been terminated by then.
  std::vector<std::size_t> configReadsAt;

  // The manager's own state of a crash and the restart it leads to.
  uint64_t processEndSeenAt = 0;  // 0: no end of its process seen
  bool restartDue = false;
  uint64_t restartAt = 0;
};

/// The service manager: its services in enumeration order, its failures and its open handles.
struct SimServiceManager {
  uint32_t openError = 0;       // OpenSCManagerW fails with this
  uint32_t enumerateError = 0;  // EnumServicesStatusExW fails with this
  // Wine's service manager: it lists no dependents (the configurations still name what each
  // service depends on, as the real platform reads them from the registry there), stops a service
  // whose dependents run, and goes on reporting a service whose process ended as running, with
  // its old process ID; a stop request then fails with 1061. It knows no failure actions: their
  // query fails with 124 and a change of them is taken and kept nowhere.
  bool wine = false;
  std::deque<SimService> services;  // references stay valid as services are added

  SimService& Add(const std::wstring& name, const std::wstring& binaryPathName,
                  uint32_t processId = 0) {
    SimService service;
    service.name = name;
    service.displayName = name + L" Service";
    service.binaryPathName = binaryPathName;
    service.processId = processId;
    if (processId == 0) service.state = win::kServiceStopped;
    services.push_back(service);
    return services.back();
  }
  SimService* Find(const std::wstring& name);

  /// Handles to the manager and to services opened and not closed.
  int OpenHandleCount() const { return static_cast<int>(handles.size()); }

  struct HandleInfo {
    bool manager;
    std::wstring service;
    uint32_t access = 0;  // what OpenService was asked for
  };
  std::map<ScHandle, HandleInfo> handles;
  std::uintptr_t nextHandle = 0x70000;
  /// "stop <name>" for every stop request the manager accepted, in order.
  std::vector<std::wstring> stopOrder;
  /// Control calls sent and let go of before they returned; each keeps its service handle open
  /// until it returns.
  int abandonedCalls = 0;
  /// "start <name>" for every start that succeeded, in order.
  std::vector<std::wstring> startOrder;
};

}  // namespace vexa::sim
