// The service, registry and module calls of the real platform against real services installed
// with sc.exe, a real holder of a DLL and a real watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"
// After <windows.h>, before the seam: the Win32 macros that would rename its operations go.
#include "platform/win32/windows_support.h"
// clang-format off
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_services.h"
// clang-format on

namespace vexa::e2e {

namespace {

// A seam handle of the service manager or a service, closed through the seam.
class SeamService {
 public:
  SeamService(Platform& platform, ScHandle handle) : platform_(platform), handle_(handle) {}
  ~SeamService() {
    if (handle_) platform_.CloseServiceHandle(handle_);
  }
  SeamService(const SeamService&) = delete;
  SeamService& operator=(const SeamService&) = delete;
  ScHandle get() const { return handle_; }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  Platform& platform_;
  ScHandle handle_;
};

const ServiceEntry* FindEntry(const std::vector<ServiceEntry>& entries, const std::wstring& name) {
  for (const auto& entry : entries) {
    if (SamePath(entry.name, name)) return &entry;
  }
  return nullptr;
}

std::wstring ImagePathOf(DWORD pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::wstring();
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::wstring();
  return path;
}

// The DependOnService list of a service's registry key.
std::vector<std::wstring> RegistryDependencies(const std::wstring& name) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
  wchar_t buffer[4096] = {};
  DWORD bytes = sizeof buffer - 2 * sizeof(wchar_t);
  std::vector<std::wstring> items;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ,
                   nullptr, buffer, &bytes) != ERROR_SUCCESS)
    return items;
  for (const wchar_t* item = buffer; *item != L'\0'; item += wcslen(item) + 1)
    items.emplace_back(item);
  return items;
}

bool Contains(const std::wstring& text, const std::wstring& part) {
  std::wstring a = text;
  std::wstring b = part;
  CharLowerBuffW(a.data(), static_cast<DWORD>(a.size()));
  CharLowerBuffW(b.data(), static_cast<DWORD>(b.size()));
  return a.find(b) != std::wstring::npos;
}

// A stop request sent through the seam, waited for until it returns.
ServiceControlResult StopThroughSeam(Platform& platform, ScHandle scm, const std::wstring& name) {
  const std::unique_ptr<ServiceControlCall> call =
      platform.SendServiceControl(scm, name, win::kServiceStop, win::kServiceControlStop);
  ServiceControlResult result;
  EXPECT_TRUE(call->Wait(30000, &result)) << "the stop request to " << Utf8(name) << " is held";
  return result;
}

class ServiceSeamTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    platform_ = MakeWin32Platform();
    service_ = tree_.bin() + L"\\vexa_service.exe";
    ASSERT_TRUE(CopyFileTo(Helpers().service, service_)) << Utf8(Helpers().service);
  }

  // Installs a service of the test program under a fresh name, started or not.
  std::wstring Install(const std::wstring& stem, bool start,
                       const std::vector<std::wstring>& arguments = {},
                       const std::vector<std::wstring>& dependencies = {},
                       const std::wstring& displayName = std::wstring()) {
    const std::wstring name = UniqueServiceName(stem);
    EXPECT_TRUE(services_.Create({name, service_, arguments, dependencies, displayName}));
    if (start) {
      EXPECT_TRUE(services_.Start(name));
    }
    return name;
  }

  ScHandle Manager() {
    return platform_->OpenSCManager(win::kScManagerConnect | win::kScManagerEnumerateService);
  }

  std::unique_ptr<Platform> platform_;
  std::wstring service_;
  InstalledServices services_;  // removed before the tree goes
};

TEST_F(ServiceSeamTest, EnumeratesEveryServiceWithItsStateAndProcess) {
  const std::wstring running = Install(L"vexa_enum_run", true);
  const std::wstring stopped = Install(L"vexa_enum_idle", false);
  const SeamService scm(*platform_, Manager());
  ASSERT_TRUE(scm) << platform_->GetLastError();

  std::vector<ServiceEntry> all;
  ASSERT_TRUE(
      platform_->EnumServicesStatus(scm.get(), win::kServiceWin32, win::kServiceStateAll, &all))
      << platform_->GetLastError();
  const ServiceEntry* run = FindEntry(all, running);
  const ServiceEntry* idle = FindEntry(all, stopped);
  ASSERT_NE(run, nullptr);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(run->status.currentState, win::kServiceRunning);
  EXPECT_EQ(run->status.processId, QueryState(running).processId);
  ASSERT_NE(run->status.processId, 0u);
  EXPECT_TRUE(SamePath(ImagePathOf(run->status.processId), service_))
      << Utf8(ImagePathOf(run->status.processId));
  EXPECT_EQ(idle->status.currentState, win::kServiceStopped);
  EXPECT_EQ(idle->status.processId, 0u);

  std::vector<ServiceEntry> active;
  ASSERT_TRUE(
      platform_->EnumServicesStatus(scm.get(), win::kServiceWin32, win::kServiceActive, &active));
  EXPECT_NE(FindEntry(active, running), nullptr);
  EXPECT_EQ(FindEntry(active, stopped), nullptr);

  // A buffer that holds about one entry a call walks the resume handle to the same list.
  std::vector<ServiceEntry> stepwise;
  ASSERT_TRUE(
      win32::EnumServices(scm.get(), win::kServiceWin32, win::kServiceStateAll, &stepwise, 256))
      << platform_->GetLastError();
  // Other test programs may install services of their own meanwhile: those of the system and the
  // two of this test must all be there, each once.
  for (const auto& entry : all) {
    if (entry.name.rfind(L"vexa_", 0) != 0 || entry.name == running || entry.name == stopped) {
      EXPECT_NE(FindEntry(stepwise, entry.name), nullptr) << Utf8(entry.name);
    }
  }
  for (std::size_t i = 0; i < stepwise.size(); ++i) {
    for (std::size_t j = i + 1; j < stepwise.size(); ++j) {
      EXPECT_NE(stepwise[i].name, stepwise[j].name);
    }
  }
  const ServiceEntry* again = FindEntry(stepwise, running);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->status.processId, run->status.processId);
}

TEST_F(ServiceSeamTest, ConfigNamesTheImagePathAndTheDependencies) {
  const std::wstring base = Install(L"vexa_cfg_base", false);
  const std::wstring top =
      Install(L"vexa_cfg_top", false, {L"--ignore-stop"}, {base}, L"Orvane Probe Service");
  const SeamService scm(*platform_, Manager());
  const SeamService service(*platform_,
                            platform_->OpenService(scm.get(), top, win::kServiceQueryConfig));
  ASSERT_TRUE(service) << platform_->GetLastError();
  ServiceConfig config;
  ASSERT_TRUE(platform_->QueryServiceConfig(service.get(), &config)) << platform_->GetLastError();
  EXPECT_EQ(config.binaryPathName, L"\"" + service_ + L"\" --ignore-stop");
  // The seam names the dependencies everywhere: where the manager lists none, from the registry.
  EXPECT_EQ(config.dependencies, std::vector<std::wstring>{base});
  if (RunningUnderWine()) {
    // Wine's service manager keeps the dependencies in the registry but does not report them.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE raw = OpenServiceW(manager, top.c_str(), SERVICE_QUERY_CONFIG);
    std::vector<uint64_t> buffer(1024);
    DWORD needed = 0;
    auto* stored = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(raw, stored, static_cast<DWORD>(buffer.size() * 8), &needed))
        << GetLastError();
    EXPECT_TRUE(stored->lpDependencies == nullptr || stored->lpDependencies[0] == L'\0');
    CloseServiceHandle(raw);
    CloseServiceHandle(manager);
    EXPECT_EQ(RegistryDependencies(top), std::vector<std::wstring>{base});
  }
  EXPECT_EQ(config.displayName, L"Orvane Probe Service");
  EXPECT_EQ(config.startType, win::kServiceDemandStart);
  EXPECT_EQ(config.serviceType, 0x10u);  // SERVICE_WIN32_OWN_PROCESS
  // The registry holds the same command line, read without a question to the manager.
  std::wstring imagePath;
  ASSERT_TRUE(platform_->QueryServiceImagePath(top, &imagePath)) << platform_->GetLastError();
  EXPECT_EQ(imagePath, config.binaryPathName);
  imagePath = L"untouched";
  EXPECT_FALSE(platform_->QueryServiceImagePath(UniqueServiceName(L"vexa_none"), &imagePath));
  EXPECT_EQ(platform_->GetLastError(), win::kErrorFileNotFound);
  EXPECT_EQ(imagePath, L"untouched");

  EXPECT_FALSE(
      platform_->OpenService(scm.get(), UniqueServiceName(L"vexa_none"), win::kServiceQueryConfig));
  EXPECT_EQ(platform_->GetLastError(), win::kErrorServiceDoesNotExist);
}

TEST_F(ServiceSeamTest, DependentsComeDeepestFirst) {
  const std::wstring base = Install(L"vexa_dep_base", true);
  const std::wstring middle = Install(L"vexa_dep_mid", true, {}, {base});
  const std::wstring top = Install(L"vexa_dep_top", true, {}, {middle});
  const SeamService scm(*platform_, Manager());
  const SeamService service(
      *platform_, platform_->OpenService(scm.get(), base, win::kServiceEnumerateDependents));
  ASSERT_TRUE(service) << platform_->GetLastError();
  std::vector<ServiceEntry> dependents;
  ASSERT_TRUE(platform_->EnumDependentServices(service.get(), win::kServiceStateAll, &dependents))
      << platform_->GetLastError();
  std::vector<std::wstring> names;
  for (const auto& entry : dependents) names.push_back(entry.name);
  if (RunningUnderWine()) {
    // Wine tracks no dependents: the call succeeds with none.
    EXPECT_TRUE(names.empty()) << names.size();
  } else {
    EXPECT_EQ(names, (std::vector<std::wstring>{top, middle}));
  }
  for (const auto& entry : dependents) EXPECT_EQ(entry.status.currentState, win::kServiceRunning);
}

TEST_F(ServiceSeamTest, StopRequestAndStatusPolling) {
  const std::wstring base = Install(L"vexa_stop_base", true);
  const std::wstring top = Install(L"vexa_stop_top", true, {}, {base});
  const SeamService scm(*platform_, Manager());
  const uint32_t access = win::kServiceStop | win::kServiceQueryStatus;
  const SeamService baseService(*platform_, platform_->OpenService(scm.get(), base, access));
  const SeamService topService(*platform_, platform_->OpenService(scm.get(), top, access));
  ASSERT_TRUE(baseService && topService) << platform_->GetLastError();

  ServiceStatus status;
  ASSERT_TRUE(platform_->QueryServiceStatus(topService.get(), &status));
  EXPECT_EQ(status.currentState, win::kServiceRunning);
  const uint32_t pid = status.processId;
  EXPECT_NE(pid, 0u);

  if (RunningUnderWine()) {
    // Wine stops a service that another running one depends on, and the dependent runs on.
    EXPECT_TRUE(StopThroughSeam(*platform_, scm.get(), base).succeeded);
    EXPECT_TRUE(services_.WaitForState(base, SERVICE_STOPPED, 10000));
    EXPECT_EQ(QueryState(top).state, SERVICE_RUNNING);
  } else {
    // The service another running one depends on is refused until that one has stopped.
    const ServiceControlResult refused = StopThroughSeam(*platform_, scm.get(), base);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.error, win::kErrorDependentServicesRunning);
  }

  const ServiceControlResult accepted = StopThroughSeam(*platform_, scm.get(), top);
  ASSERT_TRUE(accepted.succeeded) << accepted.error;
  status = accepted.status;
  EXPECT_EQ(status.processId, 0u);
  EXPECT_TRUE(status.currentState == win::kServiceStopPending ||
              status.currentState == win::kServiceStopped)
      << status.currentState;
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (status.currentState != win::kServiceStopped && GetTickCount64() < deadline) {
    Sleep(20);
    ASSERT_TRUE(platform_->QueryServiceStatus(topService.get(), &status));
  }
  EXPECT_EQ(status.currentState, win::kServiceStopped);
  EXPECT_EQ(status.processId, 0u);
  EXPECT_EQ(ScState(services_.Query(top).output), SERVICE_STOPPED);

  // A stopped service is not active.
  const ServiceControlResult again = StopThroughSeam(*platform_, scm.get(), top);
  EXPECT_FALSE(again.succeeded);
  EXPECT_EQ(again.error, win::kErrorServiceNotActive);
  if (!RunningUnderWine()) {
    const ServiceControlResult baseStop = StopThroughSeam(*platform_, scm.get(), base);
    EXPECT_TRUE(baseStop.succeeded) << baseStop.error;
    EXPECT_TRUE(services_.WaitForState(base, SERVICE_STOPPED, 10000));
  }
}

TEST_F(ServiceSeamTest, ServicesThatDoNotStopStayWhereTheyAre) {
  // The two ways the test service fails a stop request: it runs on, or it stays stop-pending.
  const struct {
    const wchar_t* flag;
    uint32_t stuckIn;
  } kCases[] = {{L"--ignore-stop", win::kServiceRunning},
                {L"--stop-pending", win::kServiceStopPending}};
  for (const auto& stuck : kCases) {
    SCOPED_TRACE(Utf8(stuck.flag));
    const std::wstring name = Install(L"vexa_stubborn", true, {stuck.flag});
    const SeamService scm(*platform_, Manager());
    const SeamService service(
        *platform_,
        platform_->OpenService(scm.get(), name, win::kServiceStop | win::kServiceQueryStatus));
    ASSERT_TRUE(service) << platform_->GetLastError();
    ServiceStatus before;
    ASSERT_TRUE(platform_->QueryServiceStatus(service.get(), &before));
    const ServiceControlResult accepted = StopThroughSeam(*platform_, scm.get(), name);
    EXPECT_TRUE(accepted.succeeded) << accepted.error;
    EXPECT_EQ(accepted.status.currentState, stuck.stuckIn);
    ServiceStatus status;
    Sleep(1000);
    ASSERT_TRUE(platform_->QueryServiceStatus(service.get(), &status));
    EXPECT_EQ(status.currentState, stuck.stuckIn);
    EXPECT_EQ(status.processId, before.processId);
    EXPECT_FALSE(ImagePathOf(before.processId).empty());

    // Ended through its process, as a stop that runs out of time ends it.
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, before.processId));
    ASSERT_TRUE(process) << GetLastError();
    TerminateProcess(process.get(), 1);
    ASSERT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
    if (RunningUnderWine()) {
      // Wine's service manager does not see the process go: the service keeps its state and old
      // process ID. A stop request is refused (a pending service's before the manager tries the
      // process); one that finds no process clears the ID, not the state.
      Sleep(1000);
      ASSERT_TRUE(platform_->QueryServiceStatus(service.get(), &status));
      EXPECT_EQ(status.currentState, stuck.stuckIn);
      EXPECT_EQ(status.processId, before.processId);
      const ServiceControlResult refused = StopThroughSeam(*platform_, scm.get(), name);
      EXPECT_FALSE(refused.succeeded);
      EXPECT_EQ(refused.error, win::kErrorServiceCannotAcceptCtrl);
      ASSERT_TRUE(platform_->QueryServiceStatus(service.get(), &status));
      EXPECT_EQ(status.currentState, stuck.stuckIn);
      EXPECT_EQ(status.processId, stuck.stuckIn == win::kServiceRunning ? 0u : before.processId);
    } else {
      EXPECT_TRUE(services_.WaitForState(name, SERVICE_STOPPED, 10000));
    }
  }
}

TEST_F(ServiceSeamTest, AStopRequestItsHandlerHoldsIsLeftWhileTheServiceIsStillRead) {
  const std::wstring name = Install(L"vexa_hang", true, {L"--hang-stop"});
  const SeamService scm(*platform_, Manager());
  const SeamService service(*platform_,
                            platform_->OpenService(scm.get(), name, win::kServiceQueryStatus));
  ASSERT_TRUE(service) << platform_->GetLastError();
  ServiceStatus before;
  ASSERT_TRUE(platform_->QueryServiceStatus(service.get(), &before));
  ASSERT_NE(before.processId, 0u);

  const std::unique_ptr<ServiceControlCall> call =
      platform_->SendServiceControl(scm.get(), name, win::kServiceStop, win::kServiceControlStop);
  // The handler never answers, and the manager answers status queries meanwhile.
  ServiceControlResult result;
  EXPECT_FALSE(call->Wait(1000, &result));
  ServiceStatus status;
  ASSERT_TRUE(platform_->QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.currentState, win::kServiceRunning);
  EXPECT_EQ(status.processId, before.processId);

  // Once the service's process is ended, as a stop that runs out of time ends it, the request
  // returns: the thread of one that was let go of does not linger either.
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, before.processId));
  ASSERT_TRUE(process) << GetLastError();
  TerminateProcess(process.get(), 1);
  ASSERT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(call->Wait(5000, &result));
  EXPECT_FALSE(result.succeeded);
  if (RunningUnderWine()) {
    // Wine's manager reads the answer from a pipe to the process, which broke.
    EXPECT_EQ(result.error, 109u);
  }

  // A request to a service that cannot be opened has returned by the time it is sent.
  const std::unique_ptr<ServiceControlCall> none = platform_->SendServiceControl(
      scm.get(), name + L"_none", win::kServiceStop, win::kServiceControlStop);
  ASSERT_TRUE(none->Wait(0, &result));
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.error, win::kErrorServiceDoesNotExist);
}

TEST_F(ServiceSeamTest, DisabledServiceDoesNotStartUntilRestored) {
  const std::wstring name = Install(L"vexa_disable", false);
  const SeamService scm(*platform_, Manager());
  const SeamService service(
      *platform_, platform_->OpenService(scm.get(), name,
                                         win::kServiceChangeConfig | win::kServiceQueryConfig |
                                             win::kServiceStart | win::kServiceQueryStatus));
  ASSERT_TRUE(service) << platform_->GetLastError();
  ServiceConfig config;
  ASSERT_TRUE(platform_->QueryServiceConfig(service.get(), &config));
  const uint32_t original = config.startType;

  ASSERT_TRUE(platform_->ChangeServiceStartType(service.get(), win::kServiceDisabled))
      << platform_->GetLastError();
  ASSERT_TRUE(platform_->QueryServiceConfig(service.get(), &config));
  EXPECT_EQ(config.startType, win::kServiceDisabled);
  EXPECT_FALSE(platform_->StartService(service.get()));
  EXPECT_EQ(platform_->GetLastError(), win::kErrorServiceDisabled);

  ASSERT_TRUE(platform_->ChangeServiceStartType(service.get(), original));
  ASSERT_TRUE(platform_->QueryServiceConfig(service.get(), &config));
  EXPECT_EQ(config.startType, original);
  EXPECT_TRUE(platform_->StartService(service.get())) << platform_->GetLastError();
  EXPECT_TRUE(services_.WaitForState(name, SERVICE_RUNNING, 10000));
  EXPECT_FALSE(platform_->StartService(service.get()));
  EXPECT_EQ(platform_->GetLastError(), win::kErrorServiceAlreadyRunning);
}

// Wine's service manager knows no failure actions: the query answers ERROR_INVALID_LEVEL and a
// change is taken and kept nowhere. On Windows both work, and a change reads back as made.
TEST_F(ServiceSeamTest, FailureActionsAreReadAndChangedOrUnsupportedUnderWine) {
  const std::wstring name = Install(L"vexa_recovery", false);
  const SeamService scm(*platform_, Manager());
  const SeamService service(
      *platform_, platform_->OpenService(
                      scm.get(), name,
                      win::kServiceChangeConfig | win::kServiceQueryConfig | win::kServiceStart));
  ASSERT_TRUE(service) << platform_->GetLastError();
  ServiceFailureActions restart;
  restart.resetPeriodSeconds = 3600;
  restart.actions = {{win::kScActionRestart, 2000}, {win::kScActionNone, 0}};
  const bool changed = platform_->ChangeServiceFailureActions(service.get(), restart);
  const uint32_t changeError = platform_->GetLastError();
  ServiceFailureActions read;
  const bool queried = platform_->QueryServiceFailureActions(service.get(), &read);
  const uint32_t queryError = platform_->GetLastError();
  EXPECT_TRUE(changed) << changeError;
  if (RunningUnderWine()) {
    EXPECT_FALSE(queried);
    EXPECT_EQ(queryError, win::kErrorInvalidLevel);
    return;
  }
  ASSERT_TRUE(queried) << queryError;
  EXPECT_EQ(read.resetPeriodSeconds, 3600u);
  ASSERT_EQ(read.actions.size(), 2u);
  EXPECT_EQ(read.actions[0].type, win::kScActionRestart);
  EXPECT_EQ(read.actions[0].delayMilliseconds, 2000u);
  // An empty list takes every action away.
  ASSERT_TRUE(platform_->ChangeServiceFailureActions(service.get(), ServiceFailureActions()));
  ASSERT_TRUE(platform_->QueryServiceFailureActions(service.get(), &read));
  EXPECT_TRUE(read.actions.empty());
}

// ServiceDll values written with reg.exe under keys of their own, removed afterwards.
class ServiceDllKeys {
 public:
  ~ServiceDllKeys() {
    for (const auto& key : keys_) RunCaptured(CommandLine(Reg(), {L"delete", key, L"/f"}));
  }
  ::testing::AssertionResult Add(const std::wstring& service, const std::wstring& subKey,
                                 const std::wstring& type, const std::wstring& data) {
    const std::wstring key = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service;
    keys_.push_back(key);
    const CapturedRun run = RunCaptured(CommandLine(
        Reg(), {L"add", key + subKey, L"/v", L"ServiceDll", L"/t", type, L"/d", data, L"/f"}));
    if (run.finished && run.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "reg add exited with " << run.exitCode << "\n"
                                         << run.output;
  }

 private:
  static std::wstring Reg() {
    wchar_t folder[MAX_PATH + 1] = {};
    GetSystemDirectoryW(folder, MAX_PATH + 1);
    return std::wstring(folder) + L"\\reg.exe";
  }
  std::vector<std::wstring> keys_;
};

std::wstring Expanded(const std::wstring& text) {
  wchar_t buffer[MAX_PATH * 4] = {};
  ExpandEnvironmentStringsW(text.c_str(), buffer, MAX_PATH * 4);
  return buffer;
}

TEST_F(ServiceSeamTest, ServiceDllFromParametersOrTheServiceKeyExpanded) {
  ServiceDllKeys keys;
  const std::wstring inParameters = UniqueServiceName(L"vexa_dll_param");
  const std::wstring onService = UniqueServiceName(L"vexa_dll_key");
  const std::wstring expandable = L"%SystemRoot%\\Orvane\\core_svc.dll";
  const std::wstring plain = tree_.bin() + L"\\plain_svc.dll";
  ASSERT_TRUE(keys.Add(inParameters, L"\\Parameters", L"REG_EXPAND_SZ", expandable));
  ASSERT_TRUE(keys.Add(onService, L"", L"REG_SZ", plain));

  std::wstring dll;
  ASSERT_TRUE(platform_->QueryServiceDll(inParameters, &dll)) << platform_->GetLastError();
  EXPECT_EQ(dll, Expanded(expandable));
  EXPECT_EQ(dll.find(L'%'), std::wstring::npos) << Utf8(dll);
  ASSERT_TRUE(platform_->QueryServiceDll(onService, &dll)) << platform_->GetLastError();
  EXPECT_EQ(dll, plain);
  dll = L"untouched";
  EXPECT_FALSE(platform_->QueryServiceDll(UniqueServiceName(L"vexa_dll_none"), &dll));
  EXPECT_EQ(dll, L"untouched");
}

class ModuleSeamTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    platform_ = MakeWin32Platform();
  }
  std::unique_ptr<Platform> platform_;
};

TEST_F(ModuleSeamTest, HolderListsTheDllItLoadedFromTheInstallDir) {
  const std::wstring dll = tree_.bin() + L"\\vexa_module.dll";
  ASSERT_TRUE(CopyFileTo(Helpers().module, dll));
  // Loaded through an upper-case spelling: the list may give the path back in either case.
  std::wstring shouted = dll;
  CharUpperBuffW(shouted.data(), static_cast<DWORD>(shouted.size()));
  Process holder = StartHolder(tree_.outside(), {shouted});
  ASSERT_TRUE(holder.IsAlive());

  const Handle process = platform_->OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead,
                                                false, holder.pid());
  ASSERT_TRUE(process) << platform_->GetLastError();
  std::vector<std::wstring> paths;
  bool found = false;
  // The holder loads the DLL right after it starts.
  for (int attempt = 0; attempt < 250 && !found; ++attempt) {
    if (attempt > 0) Sleep(20);
    if (!platform_->EnumProcessModulePaths(process, &paths)) continue;
    found = std::any_of(paths.begin(), paths.end(),
                        [&dll](const std::wstring& path) { return SamePath(path, dll); });
  }
  EXPECT_TRUE(found) << "holder exit code " << holder.ExitCode();
  ASSERT_FALSE(paths.empty());
  EXPECT_TRUE(SamePath(paths.front(), tree_.outside() + L"\\vexa_holder.exe"))
      << Utf8(paths.front());
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                          [](const std::wstring& path) { return Contains(path, L"\\ntdll.dll"); }));

  holder.Kill();
  EXPECT_FALSE(platform_->EnumProcessModulePaths(process, &paths));
  EXPECT_TRUE(paths.empty());
  platform_->CloseHandle(process);
}

// What the system's own calls list: EnumProcessModulesEx, then GetModuleFileNameExW per module.
std::vector<std::wstring> SystemModuleList(HANDLE process) {
  std::vector<std::wstring> paths;
  std::vector<HMODULE> modules(1024);
  DWORD needed = 0;
  if (!K32EnumProcessModulesEx(process, modules.data(),
                               static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed,
                               LIST_MODULES_ALL))
    return paths;
  modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
  for (const HMODULE module : modules) {
    wchar_t name[MAX_PATH * 4];
    const DWORD length = K32GetModuleFileNameExW(process, module, name, MAX_PATH * 4);
    if (length != 0) paths.emplace_back(name, length);
  }
  return paths;
}

// The seam reads the loader's list itself: it must give what the system's own calls give, every
// module in the same order, for a program that loaded a DLL late and for the test program.
TEST_F(ModuleSeamTest, ListsWhatTheSystemsModuleCallsList) {
  const std::wstring dll = tree_.bin() + L"\\vexa_module.dll";
  ASSERT_TRUE(CopyFileTo(Helpers().module, dll));
  Process holder = StartHolder(tree_.outside(), {dll});
  ASSERT_TRUE(holder.IsAlive());
  // A program that loaded a DLL late, and the test program itself with its longer list.
  for (const DWORD pid : {holder.pid(), GetCurrentProcessId()}) {
    const Handle process =
        platform_->OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead, false, pid);
    ASSERT_TRUE(process) << platform_->GetLastError();
    const HANDLE target = reinterpret_cast<HANDLE>(process.value());
    std::vector<std::wstring> mine;
    std::vector<std::wstring> theirs;
    // The holder loads the DLL right after it starts; a module loaded between the two reads
    // makes them differ, so they are read again.
    for (int attempt = 0; attempt < 250; ++attempt) {
      if (attempt > 0) Sleep(20);
      theirs = SystemModuleList(target);
      const bool loaded = pid != holder.pid() || std::any_of(theirs.begin(), theirs.end(),
                                                             [&dll](const std::wstring& path) {
                                                               return SamePath(path, dll);
                                                             });
      if (!loaded) continue;
      ASSERT_TRUE(platform_->EnumProcessModulePaths(process, &mine)) << platform_->GetLastError();
      if (mine == theirs) break;
    }
    EXPECT_GT(theirs.size(), 2u);
    EXPECT_EQ(mine, theirs) << "process " << pid;
    platform_->CloseHandle(process);
  }
  holder.Kill();
}

class WatchdogTest : public VexaTest {};

TEST_F(WatchdogTest, RestartsItsChildAfterEachEnd) {
  Worker& child = StartWorker(Place::kBin, L"orvane_agent.exe", {L"30000"});
  child.process.Kill();  // only the copy in bin is needed
  const std::wstring record = tree_.root() + L"\\children.txt";
  Process watchdog =
      StartWatchdog(tree_.outside(), L"orvane_guard.exe", child.path, {L"30000"}, record);
  auto waitForChildren = [&record](std::size_t count) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    std::vector<DWORD> pids = RecordedChildren(record);
    while (pids.size() < count && GetTickCount64() < deadline) {
      Sleep(10);
      pids = RecordedChildren(record);
    }
    return pids;
  };
  for (std::size_t round = 1; round <= 3; ++round) {
    const std::vector<DWORD> pids = waitForChildren(round);
    ASSERT_EQ(pids.size(), round);
    UniqueHandle running(OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pids.back()));
    ASSERT_TRUE(running) << GetLastError();
    EXPECT_TRUE(SamePath(ImagePathOf(pids.back()), child.path));
    const ULONGLONG ended = GetTickCount64();
    TerminateProcess(running.get(), 1);
    WaitForSingleObject(running.get(), 5000);
    const std::vector<DWORD> next = waitForChildren(round + 1);
    ASSERT_EQ(next.size(), round + 1);
    // The restart comes after the pause, not at once.
    EXPECT_GE(GetTickCount64() - ended, 190u);
  }
  EXPECT_TRUE(watchdog.IsAlive());
  watchdog.Kill();
  // The last child outlives the watchdog; end it too.
  EndProcessIfUnder(RecordedChildren(record).back(), tree_.root());
}

}  // namespace

}  // namespace vexa::e2e
