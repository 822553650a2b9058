// Helpers for the end-to-end tests that need what keeps an installation up: services installed
// with the system's sc.exe, a process that keeps the service manager running, holders of a DLL and
// watchdogs, all started from copies of the test programs beside the worker.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win_support.h"

namespace vexa::e2e {

/// The test programs beside the worker: the service, the holder, its DLL and the watchdog.
struct HelperPrograms {
  std::wstring service;  // vexa_service.exe [--ignore-stop|--stop-pending|--hang-stop] [<name>]
  std::wstring holder;   // vexa_holder.exe <dll>...
  std::wstring module;   // vexa_module.dll
  // vexa_watchdog.exe [--record <file>] [--pause <ms>] [--once] <program> [<arguments>...]
  std::wstring watchdog;
};
/// Found in the folder of Programs().worker.
HelperPrograms Helpers();

/// Runs the system's sc.exe with these arguments, its output captured.
CapturedRun RunSc(const std::vector<std::wstring>& arguments);

/// The state number of the "STATE : <n> <NAME>" line of `sc query` output; 0 when there is none.
DWORD ScState(const std::string& scQueryOutput);

/// A service name no other test run uses at the same time: the prefix's service manager is shared
/// by every test program of the build.
std::wstring UniqueServiceName(const std::wstring& stem);

/// What `sc create` is given.
struct ServiceSpec {
  std::wstring name;
  std::wstring program;                 // the executable's path
  std::vector<std::wstring> arguments;  // appended to the image path
  std::vector<std::wstring> dependencies;
  std::wstring displayName;  // empty: sc's default (the name)
  /// The image path starts with the program as it is, not quoted, as a careless installer writes
  /// it.
  bool unquoted = false;
};

/// The state and process ID the service manager reports for a service, read directly.
struct ServiceState {
  DWORD state = 0;  // 0: the service cannot be queried
  DWORD processId = 0;
};
ServiceState QueryState(const std::wstring& name);

/// Services a test installed. When the object goes away, each is stopped (its process ended when
/// it does not stop on request) and deleted, the dependents first.
class InstalledServices {
 public:
  InstalledServices() = default;
  ~InstalledServices() { RemoveAll(); }
  InstalledServices(const InstalledServices&) = delete;
  InstalledServices& operator=(const InstalledServices&) = delete;

  /// `sc create`; the service is remembered for removal even when sc fails.
  ::testing::AssertionResult Create(const ServiceSpec& wanted);
  /// `sc start`, then waits until the manager reports it running.
  ::testing::AssertionResult Start(const std::wstring& name, DWORD milliseconds = 10000);
  /// `sc stop` (sc's exit status is not checked: a stubborn service makes it fail).
  CapturedRun Stop(const std::wstring& name);
  /// `sc query`.
  CapturedRun Query(const std::wstring& name);
  /// Polls the manager until the service reports `state`.
  ::testing::AssertionResult WaitForState(const std::wstring& name, DWORD state,
                                          DWORD milliseconds);
  /// Stops, ends and deletes every service created here, in reverse order of creation.
  void RemoveAll();

 private:
  std::vector<std::wstring> names_;
  std::vector<std::wstring> programs_;  // the executable of each, as given to sc create
};

/// An ordinary process of the prefix that lives as long as the object: Wine's service manager
/// stops every service once the last ordinary process of the prefix has ended. The test program
/// itself is such a process; this one is for tests that start services and then let programs of
/// their own end, or that stop the test program's children wholesale. A copy of the worker under
/// `folder`\vexa_keepalive.exe.
class KeepAlive {
 public:
  explicit KeepAlive(const std::wstring& folder);
  const Process& process() const { return process_; }

 private:
  Process process_;
};

/// Copies the holder into `folder` and starts it loading each of `dlls` by its full path. It exits
/// with code 3 when one of them does not load. The holder expands %NAME% in its arguments from
/// `environment`, for a holder whose command line must not name where its DLL lies.
Process StartHolder(const std::wstring& folder, const std::vector<std::wstring>& dlls,
                    const Environment& environment = {});
/// Copies the watchdog into `folder` under `name` and starts it with `program` and `arguments`;
/// with a `record` path every child's process ID is appended there as a decimal line. The
/// watchdog expands %NAME% in `program` from `environment`. `options` go before the program
/// ("--pause", "<ms>"; "--once").
Process StartWatchdog(const std::wstring& folder, const std::wstring& name,
                      const std::wstring& program, const std::vector<std::wstring>& arguments,
                      const std::wstring& record = std::wstring(),
                      const Environment& environment = {},
                      const std::vector<std::wstring>& options = {});
/// The process IDs a watchdog recorded so far, in order.
std::vector<DWORD> RecordedChildren(const std::wstring& record);

/// The start type the service manager holds for a service; MAXDWORD when it cannot be read.
DWORD StartTypeOf(const std::wstring& name);
/// Changes the start type of a service, and its image path unless `imagePath` is empty; false when
/// the manager refuses.
bool ReconfigureService(const std::wstring& name, DWORD startType,
                        const std::wstring& imagePath = std::wstring());

/// Whether two paths name the same file, compared without regard to case (Wine reports system
/// DLLs in mixed case).
bool SamePath(const std::wstring& a, const std::wstring& b);

}  // namespace vexa::e2e
