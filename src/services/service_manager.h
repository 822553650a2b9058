// The service manager as the tool sees it: every service with its state, configuration and
// dependents, stop requests and status queries, over the platform seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "services/service_handle.h"

namespace vexa {

/// One service as the inventory of a stop records it.
struct ServiceFacts {
  std::wstring name;
  std::wstring displayName;
  uint32_t state = 0;
  uint32_t processId = 0;
  uint32_t startType = 0;
  bool configRead = false;  // false: its configuration could not be read, program and DLL unknown
  std::wstring program;     // what its image path starts (ResolveServiceProgram); empty: not known
  std::wstring serviceDll;  // the DLL a shared host loads for it; empty when there is none
  std::vector<std::wstring> dependencies;  // the services it depends on ("+group" for groups)
};

/// True for every state but stopped.
inline bool IsServiceActive(uint32_t state) { return state != win::kServiceStopped; }

/// How a stop request ended; kPending while it has not returned.
enum class StopRequest { kAccepted, kNotActive, kNotNow, kFailed, kPending };

/// A stop request on its way (ServiceManager::SendStop). Letting go of one that has not returned
/// abandons it: its service's handler may hold it for good, and it holds nothing of the caller's.
class PendingStop {
 public:
  PendingStop(std::wstring name, std::unique_ptr<ServiceControlCall> call)
      : name_(std::move(name)), call_(std::move(call)) {}
  /// Waits up to `milliseconds` for the request: kPending when it has not returned by then,
  /// otherwise how it ended, with `*error` set when it failed. kNotNow: the service cannot take
  /// the request yet (a start or stop under way, dependents still running); ask again later.
  StopRequest Wait(uint32_t milliseconds, uint32_t* error);

 private:
  std::wstring name_;
  std::unique_ptr<ServiceControlCall> call_;
};

class ServiceManager {
 public:
  /// Connects to the service manager; false, with `*error` set, when it cannot be opened.
  bool Open(uint32_t* error);
  /// Connects on the first call and says on every later one how that went.
  bool OpenOnce(uint32_t* error);
  /// Every Win32 service with its configuration and ServiceDll; false, with `*error` set, when the
  /// services could not be enumerated. A service whose configuration cannot be read is kept with
  /// `configRead` false. With `activeConfigsOnly`, a stopped service's configuration is not read
  /// (ReadConfig reads it later) and it too comes with `configRead` false.
  bool ListServices(std::vector<ServiceFacts>* services, uint32_t* error,
                    bool activeConfigsOnly = false);
  /// Reads the configuration and ServiceDll of the listed service `facts->name` into `*facts`;
  /// false, with `configRead` left false, when it cannot be read.
  bool ReadConfig(ServiceFacts* facts);
  /// The names of the active services that depend on `name`, in the order they must be stopped;
  /// false, with `*error` set, when they could not be read.
  bool ReadDependents(const std::wstring& name, std::vector<std::wstring>* dependents,
                      uint32_t* error);
  /// Sends a service a stop request and returns at once, whatever its handler does with it.
  PendingStop SendStop(const std::wstring& name);
  /// The current state of a service; false, with `*error` set, when it could not be read.
  bool QueryState(const std::wstring& name, ServiceStatus* status, uint32_t* error);
  /// Sets the start type of a service; false, with `*error` set, when it could not be changed.
  bool SetStartType(const std::wstring& name, uint32_t startType, uint32_t* error);
  /// Starts a service. A service that already runs counts as started (1056 is not a failure);
  /// false, with `*error` set, otherwise.
  bool Start(const std::wstring& name, uint32_t* error);
  /// The failure actions of a service; false, with `*error` set, when they could not be read
  /// (kErrorInvalidLevel where the system does not support them).
  bool ReadFailureActions(const std::wstring& name, ServiceFailureActions* actions,
                          uint32_t* error);
  /// Sets the failure actions of a service (none: an empty list); false, with `*error` set, when
  /// they could not be set.
  bool SetFailureActions(const std::wstring& name, const ServiceFailureActions& actions,
                         uint32_t* error);

 private:
  ServiceHandle manager_;
  bool openTried_ = false;
  uint32_t openError_ = 0;
};

/// The program and ServiceDll of the service `facts->name` as its registry key holds them, found
/// as ServiceManager::ReadConfig finds them, without a question to the manager's process;
/// `configRead` is left alone. false when the key's ImagePath cannot be read.
bool ReadRegisteredProgram(ServiceFacts* facts);

}  // namespace vexa
