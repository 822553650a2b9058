#include "service_support.h"

#include <winsvc.h>

#include <cstdlib>
#include <vector>

namespace vexa::e2e {

namespace {

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring SystemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return name;
  return std::wstring(folder) + L"\\" + name;
}

// A service manager or service handle, closed once.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// A copy of `program` at `folder`\`name`, made unless it is there already.
std::wstring CopyInto(const std::wstring& program, const std::wstring& folder,
                      const std::wstring& name) {
  const std::wstring copy = folder + L"\\" + name;
  if (!FileExists(copy) && !CopyFileTo(program, copy))
    ADD_FAILURE() << "cannot copy " << Utf8(program) << " to " << Utf8(copy);
  return copy;
}

std::wstring BaseName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

HelperPrograms Helpers() {
  const std::wstring folder = FolderOf(Programs().worker);
  return HelperPrograms{folder + L"\\vexa_service.exe", folder + L"\\vexa_holder.exe",
                        folder + L"\\vexa_module.dll", folder + L"\\vexa_watchdog.exe"};
}

CapturedRun RunSc(const std::vector<std::wstring>& arguments) {
  return RunCaptured(CommandLine(SystemProgram(L"sc.exe"), arguments), {}, 60000);
}

DWORD ScState(const std::string& output) {
  const std::size_t label = output.find("STATE");
  if (label == std::string::npos) return 0;
  const std::size_t colon = output.find(':', label);
  if (colon == std::string::npos) return 0;
  return static_cast<DWORD>(std::strtoul(output.c_str() + colon + 1, nullptr, 10));
}

std::wstring UniqueServiceName(const std::wstring& stem) {
  static unsigned counter = 0;
  return stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(GetTickCount64() % 100000000) + L"_" + std::to_wstring(++counter);
}

ServiceState QueryState(const std::wstring& name) {
  ServiceState result;
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return result;
  const ScHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return result;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed))
    return result;
  result.state = status.dwCurrentState;
  result.processId = status.dwProcessId;
  return result;
}

namespace {

// A run of a suite that ended before its teardown (its timeout, say) leaves its services behind,
// and a display name no second service may take: the name of a leftover of the suites' own
// ("vexa_" names) under `displayName`, empty when there is none.
std::wstring LeftoverNamed(const std::wstring& displayName) {
  if (displayName.empty()) return std::wstring();
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return std::wstring();
  wchar_t key[257] = {};
  DWORD size = 257;
  if (!GetServiceKeyNameW(manager.get(), displayName.c_str(), key, &size)) return std::wstring();
  const std::wstring name = key;
  return name.rfind(L"vexa_", 0) == 0 ? name : std::wstring();
}

}  // namespace

::testing::AssertionResult InstalledServices::Create(const ServiceSpec& wanted) {
  if (const std::wstring leftover = LeftoverNamed(wanted.displayName); !leftover.empty()) {
    Stop(leftover);
    WaitForState(leftover, SERVICE_STOPPED, 5000);
    RunSc({L"delete", leftover});
  }
  names_.push_back(wanted.name);
  programs_.push_back(wanted.program);
  std::wstring imagePath = wanted.unquoted ? wanted.program : L"\"" + wanted.program + L"\"";
  for (const auto& argument : wanted.arguments) imagePath += L" " + QuoteArgument(argument);
  std::vector<std::wstring> arguments = {L"create", wanted.name, L"binPath=", imagePath};
  if (!wanted.displayName.empty()) {
    arguments.push_back(L"DisplayName=");
    arguments.push_back(wanted.displayName);
  }
  if (!wanted.dependencies.empty()) {
    std::wstring joined;
    for (const auto& dependency : wanted.dependencies)
      joined += (joined.empty() ? L"" : L"/") + dependency;
    arguments.push_back(L"depend=");
    arguments.push_back(joined);
    // Wine's sc.exe hands the value on as it is, as a list that should end in two NULs: an empty
    // argument after it supplies the second one (the runtime lays the arguments out one after the
    // other). Wine does not split at '/' either, so there one dependency is all a test can give.
    if (RunningUnderWine()) arguments.push_back(L"");
  }
  const CapturedRun run = RunSc(arguments);
  if (!run.finished || run.exitCode != 0) {
    return ::testing::AssertionFailure()
           << "sc create " << Utf8(wanted.name) << " exited with " << run.exitCode << ":\n"
           << run.output;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult InstalledServices::Start(const std::wstring& name, DWORD milliseconds) {
  CapturedRun run = RunSc({L"start", name});
  if (run.finished && run.exitCode != 0) {
    // Wine's service manager may give up on a service that is slow to report running on a busy
    // machine (sc exits 1 with no text): it may still come up, or start when asked once more.
    if (WaitForState(name, SERVICE_RUNNING, 2000)) return ::testing::AssertionSuccess();
    run = RunSc({L"start", name});
  }
  if (!run.finished || run.exitCode != 0) {
    return ::testing::AssertionFailure()
           << "sc start " << Utf8(name) << " exited with " << run.exitCode << ":\n"
           << run.output;
  }
  return WaitForState(name, SERVICE_RUNNING, milliseconds);
}

CapturedRun InstalledServices::Stop(const std::wstring& name) { return RunSc({L"stop", name}); }

CapturedRun InstalledServices::Query(const std::wstring& name) { return RunSc({L"query", name}); }

::testing::AssertionResult InstalledServices::WaitForState(const std::wstring& name, DWORD state,
                                                           DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  ServiceState now = QueryState(name);
  while (now.state != state && GetTickCount64() < deadline) {
    Sleep(20);
    now = QueryState(name);
  }
  if (now.state == state) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Utf8(name) << " is in state " << now.state << " after "
                                       << milliseconds << " ms, not " << state;
}

void InstalledServices::RemoveAll() {
  for (std::size_t i = names_.size(); i-- > 0;) {
    const std::wstring& name = names_[i];
    ServiceState now = QueryState(name);
    if (now.state != 0 && now.state != SERVICE_STOPPED) {
      Stop(name);
      if (!WaitForState(name, SERVICE_STOPPED, 2000)) {
        // A service that does not stop on request is ended through its process: when it still
        // runs the service's program. Wine's manager goes on naming a process that has ended,
        // and its ID may belong to another program by now.
        now = QueryState(name);
        EndProcessIfUnder(now.processId, programs_[i]);
        // Wine's manager does not notice the end of a service's process: no long wait there.
        WaitForState(name, SERVICE_STOPPED, RunningUnderWine() ? 200 : 5000);
      }
    }
    if (now.state != 0) RunSc({L"delete", name});
  }
  names_.clear();
  programs_.clear();
}

KeepAlive::KeepAlive(const std::wstring& folder) {
  const std::wstring copy = CopyInto(Programs().worker, folder, L"vexa_keepalive.exe");
  process_ = StartProcess(CommandLine(copy, {}));
}

Process StartHolder(const std::wstring& folder, const std::vector<std::wstring>& dlls,
                    const Environment& environment) {
  const std::wstring copy = CopyInto(Helpers().holder, folder, BaseName(Helpers().holder));
  return StartProcess(CommandLine(copy, dlls), environment);
}

Process StartWatchdog(const std::wstring& folder, const std::wstring& name,
                      const std::wstring& program, const std::vector<std::wstring>& arguments,
                      const std::wstring& record, const Environment& environment,
                      const std::vector<std::wstring>& options) {
  const std::wstring copy = CopyInto(Helpers().watchdog, folder, name);
  std::vector<std::wstring> all;
  if (!record.empty()) {
    all.push_back(L"--record");
    all.push_back(record);
  }
  all.insert(all.end(), options.begin(), options.end());
  all.push_back(program);
  all.insert(all.end(), arguments.begin(), arguments.end());
  return StartProcess(CommandLine(copy, all), environment);
}

std::vector<DWORD> RecordedChildren(const std::wstring& record) {
  std::vector<DWORD> pids;
  const std::string text = ReadFileBytes(record);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    const DWORD pid = static_cast<DWORD>(std::strtoul(text.c_str() + start, nullptr, 10));
    if (pid != 0) pids.push_back(pid);
    start = end + 1;
  }
  return pids;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

DWORD StartTypeOf(const std::wstring& name) {
  DWORD startType = MAXDWORD;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return startType;
  if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG)) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 64);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed))
      startType = config->dwStartType;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return startType;
}

bool ReconfigureService(const std::wstring& name, DWORD startType, const std::wstring& imagePath) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  bool changed = false;
  if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_CHANGE_CONFIG)) {
    changed = ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                                   imagePath.empty() ? nullptr : imagePath.c_str(), nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr) != FALSE;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return changed;
}

}  // namespace vexa::e2e
