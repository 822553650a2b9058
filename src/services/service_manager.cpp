#include "services/service_manager.h"

#include "log/log_stream.h"
#include "services/service_program.h"

namespace vexa {

namespace {

// The program the manager starts for the service and its ServiceDll, from the image path the
// manager starts it with.
void SetProgramAndDll(const std::wstring& imagePath, ServiceFacts* facts) {
  facts->program = ResolveServiceProgram(imagePath);
  std::wstring dll;
  if (Sys().QueryServiceDll(facts->name, &dll)) facts->serviceDll = dll;
}

}  // namespace

bool ReadRegisteredProgram(ServiceFacts* facts) {
  std::wstring imagePath;
  if (!Sys().QueryServiceImagePath(facts->name, &imagePath)) return false;
  SetProgramAndDll(imagePath, facts);
  return true;
}

bool ServiceManager::Open(uint32_t* error) {
  Platform& sys = Sys();
  // ListServices depends on the enumerate right asked for here; connecting alone would not allow
  // it. A second call replaces the handle held before.
  manager_.reset(sys.OpenSCManager(win::kScManagerConnect | win::kScManagerEnumerateService));
  if (manager_) return true;
  *error = sys.GetLastError();
  LogDebug() << L"OpenSCManager failed with (" << *error << L")." << EndLine;
  return false;
}

bool ServiceManager::OpenOnce(uint32_t* error) {
  if (!openTried_) {
    // Set before the attempt, so a failure is remembered as well: if the first call fails with 5,
    // later calls return false with 5 without trying again. After a success `openError_` is still
    // 0, and that is what `*error` receives.
    openTried_ = true;
    Open(&openError_);
  }
  *error = openError_;
  return static_cast<bool>(manager_);
}

bool ServiceManager::ListServices(std::vector<ServiceFacts>* services, uint32_t* error,
                                  bool activeConfigsOnly) {
  Platform& sys = Sys();
  // Cleared before the enumeration, so a failure leaves an empty list rather than the entries of
  // an earlier call.
  services->clear();
  std::vector<ServiceEntry> entries;
  if (!sys.EnumServicesStatus(manager_.get(), win::kServiceWin32, win::kServiceStateAll,
                              &entries)) {
    *error = sys.GetLastError();
    LogDebug() << L"EnumServicesStatusEx failed with (" << *error << L")." << EndLine;
    return false;
  }
  for (const ServiceEntry& entry : entries) {
    ServiceFacts facts;
    facts.name = entry.name;
    facts.displayName = entry.displayName;
    facts.state = entry.status.currentState;
    facts.processId = entry.status.processId;
    // The result is dropped on purpose: one unreadable service must not end the listing, and
    // `configRead` already tells the caller.
    if (!activeConfigsOnly || IsServiceActive(facts.state)) ReadConfig(&facts);
    services->push_back(std::move(facts));
  }
  return true;
}

bool ServiceManager::ReadConfig(ServiceFacts* facts) {
  Platform& sys = Sys();
  ServiceHandle service(sys.OpenService(manager_.get(), facts->name, win::kServiceQueryConfig));
  ServiceConfig config;
  if (!service) {
    const uint32_t openError = sys.GetLastError();
    LogDebug() << L"OpenService(" << facts->name << L") failed with (" << openError << L")."
               << EndLine;
    return false;
  }
  if (!sys.QueryServiceConfig(service.get(), &config)) {
    const uint32_t queryError = sys.GetLastError();
    LogDebug() << L"QueryServiceConfig(" << facts->name << L") failed with (" << queryError << L")."
               << EndLine;
    return false;
  }
  facts->configRead = true;
  facts->startType = config.startType;
  facts->dependencies = config.dependencies;
  SetProgramAndDll(config.binaryPathName, facts);
  return true;
}

bool ServiceManager::ReadDependents(const std::wstring& name, std::vector<std::wstring>* dependents,
                                    uint32_t* error) {
  Platform& sys = Sys();
  dependents->clear();
  ServiceHandle service(sys.OpenService(manager_.get(), name, win::kServiceEnumerateDependents));
  std::vector<ServiceEntry> entries;
  // When the open fails the enumeration is skipped, so the error fetched below belongs to
  // whichever call failed.
  if (!service || !sys.EnumDependentServices(service.get(), win::kServiceActive, &entries)) {
    *error = sys.GetLastError();
    LogDebug() << L"The dependents of " << name << L" could not be read (" << *error << L")."
               << EndLine;
    return false;
  }
  // The order is kept as delivered: Windows lists dependents in reverse start order, which is the
  // order to stop them in.
  for (const ServiceEntry& entry : entries) dependents->push_back(entry.name);
  return true;
}

// No failure shows up here, not even for a service that cannot be opened; it is reported by
// PendingStop::Wait.
PendingStop ServiceManager::SendStop(const std::wstring& name) {
  return PendingStop(name, Sys().SendServiceControl(manager_.get(), name, win::kServiceStop,
                                                    win::kServiceControlStop));
}

// Can be called again after kPending, which leaves `*error` untouched. kAccepted means that the
// request was taken, not that the service has stopped; QueryState shows when it has.
StopRequest PendingStop::Wait(uint32_t milliseconds, uint32_t* error) {
  ServiceControlResult result;
  if (!call_->Wait(milliseconds, &result)) return StopRequest::kPending;
  if (result.succeeded) return StopRequest::kAccepted;
  *error = result.error;
  LogDebug() << L"The stop request to " << name_ << L" failed with (" << *error << L")." << EndLine;
  // 1062 means there is nothing left to stop, so it is kept apart from real failures. 1061 and
  // 1051, below, may pass with time and become kNotNow.
  if (*error == win::kErrorServiceNotActive) return StopRequest::kNotActive;
  if (*error == win::kErrorServiceCannotAcceptCtrl || *error == win::kErrorDependentServicesRunning)
    return StopRequest::kNotNow;
  return StopRequest::kFailed;
}

bool ServiceManager::QueryState(const std::wstring& name, ServiceStatus* status, uint32_t* error) {
  Platform& sys = Sys();
  ServiceHandle service(sys.OpenService(manager_.get(), name, win::kServiceQueryStatus));
  if (service && sys.QueryServiceStatus(service.get(), status)) return true;
  *error = sys.GetLastError();
  LogDebug() << L"The status of " << name << L" could not be read (" << *error << L")." << EndLine;
  return false;
}

// Affects later starts only; a service that is running keeps running.
bool ServiceManager::SetStartType(const std::wstring& name, uint32_t startType, uint32_t* error) {
  Platform& sys = Sys();
  ServiceHandle service(sys.OpenService(manager_.get(), name, win::kServiceChangeConfig));
  if (service && sys.ChangeServiceStartType(service.get(), startType)) return true;
  *error = sys.GetLastError();
  LogDebug() << L"The start type of " << name << L" could not be set to " << startType << L" ("
             << *error << L")." << EndLine;
  return false;
}

bool ServiceManager::Start(const std::wstring& name, uint32_t* error) {
  Platform& sys = Sys();
  ServiceHandle service(sys.OpenService(manager_.get(), name, win::kServiceStart));
  if (service && sys.StartService(service.get())) return true;
  *error = sys.GetLastError();
  // The handle is checked again so that only an error of StartService itself can count as already
  // running. True means the start was accepted; the service may still be starting.
  if (service && *error == win::kErrorServiceAlreadyRunning) return true;
  LogDebug() << L"The start of " << name << L" failed with (" << *error << L")." << EndLine;
  return false;
}

bool ServiceManager::ReadFailureActions(const std::wstring& name, ServiceFailureActions* actions,
                                        uint32_t* error) {
  Platform& sys = Sys();
  ServiceHandle service(sys.OpenService(manager_.get(), name, win::kServiceQueryConfig));
  if (service && sys.QueryServiceFailureActions(service.get(), actions)) return true;
  *error = sys.GetLastError();
  LogDebug() << L"The failure actions of " << name << L" could not be read (" << *error
             << (*error == win::kErrorInvalidLevel ? L": the system does not support them" : L"")
             << L")." << EndLine;
  return false;
}

bool ServiceManager::SetFailureActions(const std::wstring& name,
                                       const ServiceFailureActions& actions, uint32_t* error) {
  Platform& sys = Sys();
  // One restart anywhere in the list is enough: {restart, none} asks for the change and start
  // rights, while an empty list asks for the change right alone, so clearing the actions works
  // without the right to start.
  bool restarts = false;
  for (const ServiceRecoveryAction& action : actions.actions)
    restarts = restarts || action.type == win::kScActionRestart;
  // The manager lets only those who may start a service make it restart one.
  const uint32_t access = win::kServiceChangeConfig | (restarts ? win::kServiceStart : 0);
  ServiceHandle service(sys.OpenService(manager_.get(), name, access));
  if (service && sys.ChangeServiceFailureActions(service.get(), actions)) return true;
  *error = sys.GetLastError();
  LogDebug() << L"The failure actions of " << name << L" could not be set (" << *error << L")."
             << EndLine;
  return false;
}

}  // namespace vexa
