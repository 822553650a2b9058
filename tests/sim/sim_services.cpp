#include "sim/sim_services.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "sim/sim_machine.h"

namespace vexa::sim {

// Both names go through SimFold and the first match in list order wins; null when there is none.
// The pointer leads into the deque, so services added later at its end leave it valid.
SimService* SimServiceManager::Find(const std::wstring& name) {
  for (SimService& service : services)
    if (SimFold(service.name) == SimFold(name)) return &service;
  return nullptr;
}

// --- the service manager of SimMachine -----------------------------------------------------------

void SimMachine::Refresh(SimService& service) {
  // A service whose process has ended has crashed, as far as the service manager can tell: once
  // it has noticed, it counts a failure and takes the recovery action of that failure.
  if (!scm.wine && service.state != win::kServiceStopped && service.processId != 0 &&
      !IsAlive(service.processId)) {
    // The first refresh that sees the dead process only stamps the clock. Seen at 1000 with
    // crashNoticedAfter 500, the crash is noticed by the first refresh at 1500 or later; with 0 it
    // is noticed in this same call.
    if (service.processEndSeenAt == 0) service.processEndSeenAt = tickCount;
    if (tickCount >= service.processEndSeenAt + service.crashNoticedAfter) {
      // State and process ID are cleared together, which makes the condition above false from now
      // on: one crash counts one failure.
      service.state = win::kServiceStopped;
      service.processId = 0;
      service.processEndSeenAt = 0;
      ++service.failures;
      const std::vector<ServiceRecoveryAction>& actions = service.failureActions.actions;
      if (!actions.empty()) {
        // The count was just raised, so it is at least 1 and the index stays in range. With three
        // actions, failure 1 takes index 0, failure 3 index 2, and failure 5 again index 2.
        const std::size_t taken =
            std::min(static_cast<std::size_t>(service.failures), actions.size()) - 1;
        // Other action types have no effect here: the failure is counted and the service stays
        // stopped.
        if (actions[taken].type == win::kScActionRestart) {
          service.restartDue = true;
          // The delay runs from the moment the crash is noticed, not from the end of the process.
          service.restartAt = tickCount + actions[taken].delayMilliseconds;
        }
      }
    }
  }
  // Checked after the crash step, so a delay of 0 restarts the service within the same call. A
  // crash noticed at 1500 with a delay of 1000 restarts at the first refresh from 2500 on.
  if (service.restartDue && tickCount >= service.restartAt) {
    service.restartDue = false;
    // The flag is already cleared, so a service that was started or disabled in the meantime loses
    // this restart for good instead of having it put off.
    if (service.state == win::kServiceStopped && service.startType != win::kServiceDisabled) {
      ++service.recoveryRestarts;
      service.state = win::kServiceRunning;
      service.processId = 0;  // a process of its own, which the machine leaves out
      scm.startOrder.push_back(L"recover " + service.name);
    }
  }
}

// ElapseMilliseconds calls this, so crashes are noticed as time passes even when nobody queries
// the service. A single step of 5000 ms is judged once, at its end, and restart delays count from
// there.
void SimMachine::RefreshServices() {
  for (SimService& service : scm.services) Refresh(service);
}

// Copies the state as it stands, so callers refresh the service first. controlsAccepted is 1 only
// while the service runs, and 0 when it is stopped or pending.
ServiceEntry SimMachine::EntryOf(const SimService& service) const {
  ServiceEntry entry;
  entry.name = service.name;
  entry.displayName = service.displayName;
  entry.status.serviceType = service.serviceType;
  entry.status.currentState = service.state;
  entry.status.controlsAccepted = service.state == win::kServiceRunning ? 1u : 0u;
  entry.status.processId = service.processId;
  return entry;
}

// Null for a handle that is not open and for a manager handle. The table holds the service's name,
// not a pointer, so it is looked up anew each time, and the refresh lets the caller judge the
// state as of the current clock.
SimService* SimMachine::ServiceOf(ScHandle handle) {
  auto it = scm.handles.find(handle);
  if (it == scm.handles.end() || it->second.manager) return nullptr;
  SimService* service = scm.Find(it->second.service);
  if (service) Refresh(*service);
  return service;
}

// The access check comes before openError, so asking for too much is noticed even when the open is
// set to fail.
ScHandle SimMachine::OpenSCManager(uint32_t access) {
  Expect((access & ~(win::kScManagerConnect | win::kScManagerEnumerateService)) == 0,
         "OpenSCManager asks for more than connecting and enumerating");
  if (scm.openError) {
    lastError_ = scm.openError;
    return ScHandle();
  }
  // Manager and service handles draw on the same counter, which only goes up: a closed value is
  // not handed out again and cannot come to mean another service.
  const ScHandle handle(scm.nextHandle);
  scm.nextHandle += 4;
  scm.handles[handle] = {true, L""};
  return handle;
}

namespace {
// Pending states count as active, so a stop-pending service passes the kServiceActive filter. Bit
// 2 selects stopped services, and a filter with both bits takes all of them.
bool MatchesState(uint32_t state, uint32_t filter) {
  const bool active = state != win::kServiceStopped;
  return (active && (filter & win::kServiceActive)) || (!active && (filter & 2u));
}
}  // namespace

// The list is cleared before any check, so a failed call leaves it empty.
bool SimMachine::EnumServicesStatus(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                                    std::vector<ServiceEntry>* services) {
  services->clear();
  auto it = scm.handles.find(manager);
  if (it == scm.handles.end() || !it->second.manager) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (scm.enumerateError) {
    lastError_ = scm.enumerateError;
    return false;
  }
  for (SimService& service : scm.services) {
    Refresh(service);
    // The type is a bit mask and one shared bit is enough: a service of type 0x10 passes a mask of
    // 0x30.
    if ((service.serviceType & serviceType) == 0) continue;
    if (!MatchesState(service.state, serviceState)) continue;
    services->push_back(EntryOf(service));
  }
  return true;
}

// A bad manager handle is reported before an unknown name, and that before the service's own
// openError. No handle is recorded unless the open succeeds.
ScHandle SimMachine::OpenService(ScHandle manager, const std::wstring& name, uint32_t access) {
  auto it = scm.handles.find(manager);
  if (it == scm.handles.end() || !it->second.manager) {
    lastError_ = win::kErrorInvalidHandle;
    return ScHandle();
  }
  SimService* service = scm.Find(name);
  if (!service) {
    lastError_ = win::kErrorServiceDoesNotExist;
    return ScHandle();
  }
  Expect(access != 0, "OpenService asks for no access");
  if (service->openError) {
    lastError_ = service->openError;
    return ScHandle();
  }
  const ScHandle handle(scm.nextHandle);
  scm.nextHandle += 4;
  // The granted access is kept because the failure-actions calls check it later. The name is
  // stored as the service spells it, not as the caller did.
  scm.handles[handle] = {false, service->name, access};
  return handle;
}

bool SimMachine::QueryServiceConfig(ScHandle handle, ServiceConfig* config) {
  SimService* service = ServiceOf(handle);
  if (!service) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  // Noted before configError is looked at, so failed reads are listed too. The entries 0 and 2
  // mean one read before any termination and one after two of them.
  service->configReadsAt.push_back(calls.terminated.size());
  if (service->configError) {
    lastError_ = service->configError;
    return false;
  }
  config->serviceType = service->serviceType;
  config->startType = service->startType;
  config->binaryPathName = service->binaryPathName;
  config->dependencies = service->dependencies;
  config->displayName = service->displayName;
  return true;
}

// Works by name, as a registry read does, so it needs no handle and refreshes nothing. An unknown
// service, an empty serviceDll and a failure set by the test all give the same error.
bool SimMachine::QueryServiceDll(const std::wstring& serviceName, std::wstring* dll) {
  SimService* service = scm.Find(serviceName);
  if (!service || service->serviceDll.empty() || service->failServiceDll) {
    lastError_ = win::kErrorFileNotFound;
    return false;
  }
  *dll = service->serviceDll;
  return true;
}

bool SimMachine::QueryServiceImagePath(const std::wstring& serviceName, std::wstring* imagePath) {
  const SimService* service = scm.Find(serviceName);
  if (!service || service->registryImagePathError) {
    // An unknown service gives file-not-found; a known one gives the error set for it.
    lastError_ = service ? service->registryImagePathError : win::kErrorFileNotFound;
    return false;
  }
  *imagePath =
      service->registryImagePath.empty() ? service->binaryPathName : service->registryImagePath;
  return true;
}

bool SimMachine::EnumDependentServices(ScHandle handle, uint32_t serviceState,
                                       std::vector<ServiceEntry>* dependents) {
  dependents->clear();
  SimService* service = ServiceOf(handle);
  if (!service) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (service->dependentsError) {
    lastError_ = service->dependentsError;
    return false;
  }
  // Success with an empty list, which is also why ControlNow accepts a stop on Wine while
  // dependents run.
  if (scm.wine) return true;
  // Dependents of dependents come first: the order in which they can be stopped.
  std::vector<std::wstring> seen;
  // A depth-first walk that lists a service after everything that depends on it. If B depends on A
  // and C on B, visiting A finds B, goes on to C, and lists C, then B. It is a std::function
  // because it calls itself.
  std::function<void(const std::wstring&)> visit = [&](const std::wstring& name) {
    for (SimService& other : scm.services) {
      bool depends = false;
      for (const auto& dependency : other.dependencies)
        depends = depends || SimFold(dependency) == SimFold(name);
      if (!depends) continue;
      bool known = false;
      for (const auto& s : seen) known = known || SimFold(s) == SimFold(other.name);
      if (known) continue;
      // Marked before going deeper, so a dependency cycle ends and a service reached by two paths
      // is listed once.
      seen.push_back(other.name);
      visit(other.name);
      Refresh(other);
      // The filter decides only what is listed. The walk also goes through services it leaves out,
      // so a running service behind a stopped one is still found.
      if (MatchesState(other.state, serviceState)) dependents->push_back(EntryOf(other));
    }
  };
  visit(service->name);
  return true;
}

bool SimMachine::QueryServiceStatus(ScHandle handle, ServiceStatus* status) {
  SimService* service = ServiceOf(handle);
  if (!service) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (service->statusError) {
    lastError_ = service->statusError;
    return false;
  }
  // A stop advances by status queries, not by the clock. With stopPendingQueries at 1, the first
  // query reports stop-pending and the second reports stopped.
  if (service->state == win::kServiceStopPending && !service->neverStops) {
    if (service->stopPendingQueries > 0) {
      --service->stopPendingQueries;
    } else {
      // Saved before it is cleared, since the search for sharers and the process lookup below need
      // it.
      const uint32_t pid = service->processId;
      service->state = win::kServiceStopped;
      service->processId = 0;
      bool othersRun = false;
      for (SimService& other : scm.services)
        othersRun = othersRun || (&other != service && other.processId == pid &&
                                  other.state != win::kServiceStopped);
      SimProcess* process = FindProcess(pid);
      // A process shared with another service that is not stopped lives on; the last one to stop
      // ends it. The service is already marked stopped, so Refresh does not take this end for a
      // crash.
      if (process && service->processEndsWithService && !othersRun) {
        process->alive = false;
        process->exitCode = 0;
      }
    }
  }
  *status = EntryOf(*service).status;
  return true;
}

ServiceControlResult SimMachine::ControlNow(ScHandle handle, uint32_t control) {
  Expect(control == win::kServiceControlStop, "ControlService with a control other than stop");
  ServiceControlResult result;
  // Refusals travel in the result, so a caller reads the error from there and not from lastError_.
  const auto fail = [&result](uint32_t error) {
    result.error = error;
    return result;
  };
  SimService* service = ServiceOf(handle);
  if (!service) return fail(win::kErrorInvalidHandle);
  if (service->controlError) return fail(service->controlError);
  if (service->state == win::kServiceStopped) return fail(win::kErrorServiceNotActive);
  // A second stop while the first is pending is refused, not counted again.
  if (service->state == win::kServiceStartPending || service->state == win::kServiceStopPending)
    return fail(win::kErrorServiceCannotAcceptCtrl);
  if (scm.wine && service->processId != 0 && !IsAlive(service->processId)) {
    // The first refused stop drops the dead process ID, so the next one passes this check and can
    // be accepted.
    if (service->state == win::kServiceRunning) service->processId = 0;
    return fail(win::kErrorServiceCannotAcceptCtrl);
  }
  std::vector<ServiceEntry> dependents;
  EnumDependentServices(handle, win::kServiceActive, &dependents);
  if (!dependents.empty()) return fail(win::kErrorDependentServicesRunning);
  // Reached only after every refusal above, so the counter and stopOrder hold accepted stops
  // alone.
  ++service->stopRequests;
  scm.stopOrder.push_back(L"stop " + service->name);
  service->state = win::kServiceStopPending;
  result.succeeded = true;
  result.status = EntryOf(*service).status;
  // Only the returned copy loses the process ID. The service keeps its own until it has stopped,
  // and a status query still shows it.
  result.status.processId = 0;
  return result;
}

// A control call of the simulated machine. It owns its service handle, as the real call's thread
// does, and closes it when the call returns; one let go of before then keeps it open.
class SimControlCall : public ServiceControlCall {
 public:
  // The due time is fixed from the clock at sending. With a delay of 0 the control takes effect
  // right here, before the caller holds the object.
  SimControlCall(SimMachine& machine, ScHandle service, uint32_t control, uint32_t returnsAfter)
      : machine_(machine), service_(service), control_(control) {
    never_ = returnsAfter == SimService::kNeverReturns;
    returnsAt_ = machine.tickCount + (never_ ? 0 : returnsAfter);
    if (!never_ && returnsAfter == 0) Return();
  }
  /// A call that never reached the service: it has returned with `error`.
  explicit SimControlCall(SimMachine& machine, uint32_t error) : machine_(machine) {
    // Starts out returned, so Wait hands over the error without moving the clock and the
    // destructor does not count the call as abandoned.
    returned_ = true;
    result_.error = error;
  }
  // An unreturned call leaves its handle in the table, where OpenHandleCount still sees it, and
  // its control is not carried out.
  ~SimControlCall() override {
    if (!returned_) ++machine_.scm.abandonedCalls;
  }

  // Moves the clock itself instead of blocking. For a call sent at 1000 that takes 300 ms,
  // Wait(200) moves to 1200 and gives false; a second Wait(200) moves only to 1300 and gives true.
  // On a timeout the result is left untouched.
  bool Wait(uint32_t milliseconds, ServiceControlResult* result) override {
    if (!returned_) {
      const uint64_t now = machine_.tickCount;
      if (never_ || returnsAt_ > now + milliseconds) {
        Elapse(milliseconds);
        return false;
      }
      // Other waits may have moved the clock past the due time; the unsigned difference would then
      // wrap, so nothing more elapses.
      Elapse(returnsAt_ > now ? returnsAt_ - now : 0);
      Return();
    }
    *result = result_;
    return true;
  }

 private:
  // The machine's tick count and the window clock must move together. The tick count goes first,
  // because ElapseMilliseconds ends by refreshing the services against it.
  void Elapse(uint64_t milliseconds) {
    machine_.tickCount += milliseconds;
    machine_.ElapseMilliseconds(milliseconds);
  }
  void Return() {
    // The service is judged as it is when the call returns, not when it was sent. The handle has
    // to stay open for this, so it is closed afterwards.
    result_ = machine_.ControlNow(service_, control_);
    machine_.CloseServiceHandle(service_);
    returned_ = true;
  }

  // The machine must outlive the call, since even the destructor may write to it.
  SimMachine& machine_;
  ScHandle service_;
  uint32_t control_ = 0;
  bool never_ = false;
  uint64_t returnsAt_ = 0;
  bool returned_ = false;
  ServiceControlResult result_;
};

// The parameter hides the machine's member of the same name, so in here `scm` is the caller's
// manager handle. The service handle opened below passes to the call object.
std::unique_ptr<ServiceControlCall> SimMachine::SendServiceControl(ScHandle scm,
                                                                   const std::wstring& name,
                                                                   uint32_t access,
                                                                   uint32_t control) {
  Expect(control != win::kServiceControlStop || (access & win::kServiceStop) != 0,
         "a stop control sent without SERVICE_STOP access");
  const ScHandle service = OpenService(scm, name, access);
  if (!service) return std::make_unique<SimControlCall>(*this, lastError_);
  // Not null: OpenService has just recorded this handle for an existing service.
  const uint32_t returnsAfter = ServiceOf(service)->controlReturnsAfter;
  return std::make_unique<SimControlCall>(*this, service, control, returnsAfter);
}

// The errors are checked in a fixed order, startError first, so a set failure shows even on a
// running service. A successful start goes straight to running, with no pending state.
bool SimMachine::StartService(ScHandle handle) {
  SimService* service = ServiceOf(handle);
  if (!service) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (service->startError) {
    lastError_ = service->startError;
    return false;
  }
  if (service->state != win::kServiceStopped) {
    lastError_ = win::kErrorServiceAlreadyRunning;
    return false;
  }
  if (service->startType == win::kServiceDisabled) {
    lastError_ = win::kErrorServiceDisabled;
    return false;
  }
  ++service->starts;
  service->state = win::kServiceRunning;
  service->processId = 0;  // a start makes a process of its own, which the machine leaves out
  scm.startOrder.push_back(L"start " + service->name);
  return true;
}

// ServiceOf refreshes before the change, so a recovery restart already due still happens.
// Disabling the service cancels one that is due later.
bool SimMachine::ChangeServiceStartType(ScHandle handle, uint32_t startType) {
  SimService* service = ServiceOf(handle);
  if (!service) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (service->changeConfigError) {
    lastError_ = service->changeConfigError;
    return false;
  }
  service->startType = startType;
  return true;
}

bool SimMachine::QueryServiceFailureActions(ScHandle handle, ServiceFailureActions* actions) {
  // ServiceOf leaves the table alone, so the iterator stays valid, and a service found through the
  // handle proves that it is not end().
  auto it = scm.handles.find(handle);
  SimService* service = ServiceOf(handle);
  if (!service) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  Expect((it->second.access & win::kServiceQueryConfig) != 0,
         "QueryServiceConfig2W on a handle without SERVICE_QUERY_CONFIG");
  ++service->failureActionsQueries;
  if (scm.wine) {
    lastError_ = win::kErrorInvalidLevel;
    return false;
  }
  if (service->queryFailureActionsError) {
    lastError_ = service->queryFailureActionsError;
    return false;
  }
  *actions = service->failureActions;
  return true;
}

bool SimMachine::ChangeServiceFailureActions(ScHandle handle,
                                             const ServiceFailureActions& actions) {
  auto it = scm.handles.find(handle);
  SimService* service = ServiceOf(handle);
  if (!service) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  Expect((it->second.access & win::kServiceChangeConfig) != 0,
         "ChangeServiceConfig2W on a handle without SERVICE_CHANGE_CONFIG");
  // Runs before anything is recorded or changed, so the callback sees the old actions.
  if (service->onFailureActionsChange) service->onFailureActionsChange(actions);
  // The number of earlier attempts, failed ones included, picks this call's error. With the list
  // {0, 5} the first change works, the second fails with 5 and later ones work.
  const std::size_t call = service->failureActionsSet.size();
  service->failureActionsSet.push_back(actions);
  if (call < service->changeFailureActionsErrors.size() &&
      service->changeFailureActionsErrors[call] != 0) {
    lastError_ = service->changeFailureActionsErrors[call];
    return false;
  }
  bool restarts = false;
  for (const ServiceRecoveryAction& action : actions.actions)
    restarts = restarts || action.type == win::kScActionRestart;
  // The manager's rule: who may make it restart a service must be allowed to start it.
  if (restarts && (it->second.access & win::kServiceStart) == 0) {
    lastError_ = win::kErrorAccessDenied;
    return false;
  }
  // Wine's manager takes the change and keeps nothing of it.
  if (!scm.wine) service->failureActions = actions;
  return true;
}

bool SimMachine::CloseServiceHandle(ScHandle handle) {
  auto it = scm.handles.find(handle);
  if (it == scm.handles.end()) {
    Expect(false,
           "CloseServiceHandle on a handle that is not open: " + std::to_string(handle.value()));
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  // Copied, because erasing the entry ends the reference into it.
  const auto info = it->second;
  scm.handles.erase(it);
  SimService* service = info.manager ? nullptr : scm.Find(info.service);
  // The entry is already gone, so a close set to fail still lowers OpenHandleCount, and closing
  // again meets an unknown handle.
  if (service && service->closeFails) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  return true;
}

// --- modules and the clock -----------------------------------------------------------------------

bool SimMachine::EnumProcessModulePaths(Handle handle, std::vector<std::wstring>* paths) {
  paths->clear();
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kProcess);
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  SimProcess* process = FindProcess(info->pid);
  if (process->modulesError) {
    lastError_ = process->modulesError;
    return false;
  }
  // The program's own image comes first, then its other modules in the order the test gave them.
  paths->push_back(process->imagePath);
  paths->insert(paths->end(), process->modules.begin(), process->modules.end());
  return true;
}

void SimMachine::Sleep(uint32_t milliseconds) {
  tickCount += milliseconds;
  for (auto& entry : processes_) EndLate(entry.second);
  // The programs asked to close move on with the same clock as the one that waits for them.
  ElapseMilliseconds(milliseconds);
  sleeps.push_back(milliseconds);
  if (onSleep) onSleep(*this, milliseconds);
}

}  // namespace vexa::sim
