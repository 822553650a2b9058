#include "platform/win32/win32_services.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_processes.h"
#include "platform/win32/windows_support.h"

namespace vexa::win32 {

namespace {

SC_HANDLE ToScHandle(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle.value()); }
ScHandle FromScHandle(SC_HANDLE handle) {
  return ScHandle(reinterpret_cast<std::uintptr_t>(handle));
}

// A byte buffer aligned for the structures the service calls write into it, which hold pointers
// into the same buffer.
class StructBuffer {
 public:
  explicit StructBuffer(std::size_t bytes) { Resize(bytes); }
  void Resize(std::size_t bytes) {
    words_.resize((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  }
  BYTE* data() { return reinterpret_cast<BYTE*>(words_.data()); }
  DWORD bytes() const { return static_cast<DWORD>(words_.size() * sizeof(uint64_t)); }
  template <typename T>
  const T* As() const {
    return reinterpret_cast<const T*>(words_.data());
  }

 private:
  std::vector<uint64_t> words_;
};

// The documented ceiling of one EnumServicesStatusExW call's array; larger buffers gain nothing.
constexpr std::size_t kEnumBufferCeiling = 256 * 1024;
// Calls that grow their buffer give up after this many rounds that brought nothing new: the list
// they read changes under them, and a loop without end would hang the run.
constexpr int kGrowRounds = 8;

std::wstring Text(const wchar_t* text) {
  return text != nullptr ? std::wstring(text) : std::wstring();
}

// SERVICE_STATUS and SERVICE_STATUS_PROCESS share these fields, names and all.
template <typename Status>
ServiceStatus FromCommonStatus(const Status& status) {
  ServiceStatus result;
  result.serviceType = status.dwServiceType;
  result.currentState = status.dwCurrentState;
  result.controlsAccepted = status.dwControlsAccepted;
  result.win32ExitCode = status.dwWin32ExitCode;
  result.checkPoint = status.dwCheckPoint;
  result.waitHint = status.dwWaitHint;
  return result;
}

ServiceStatus FromStatus(const SERVICE_STATUS& status) { return FromCommonStatus(status); }

ServiceStatus FromStatus(const SERVICE_STATUS_PROCESS& status) {
  ServiceStatus result = FromCommonStatus(status);
  result.processId = status.dwProcessId;
  return result;
}

// A list of strings each ended by a NUL, the list ended by an empty one (lpDependencies).
std::vector<std::wstring> SplitMultiString(const wchar_t* list) {
  std::vector<std::wstring> items;
  if (list == nullptr) return items;
  for (const wchar_t* item = list; *item != L'\0'; item += std::wcslen(item) + 1)
    items.emplace_back(item);
  return items;
}

// An open registry key, closed once.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY get() const { return key_; }
  HKEY* put() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// A string value of a key, REG_EXPAND_SZ expanded unless `expand` is false. The error is a Win32
// error code.
LSTATUS ReadStringValue(const std::wstring& keyPath, const wchar_t* valueName, std::wstring* value,
                        bool expand = true) {
  RegistryKey key;
  LSTATUS status =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put());
  if (status != ERROR_SUCCESS) return status;
  std::vector<wchar_t> text(MAX_PATH);
  DWORD type = 0;
  for (int round = 0;; ++round) {
    // Room for a terminator the stored value may lack.
    DWORD bytes = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
    status = ::RegQueryValueExW(key.get(), valueName, nullptr, &type,
                                reinterpret_cast<BYTE*>(text.data()), &bytes);
    if (status == ERROR_SUCCESS) {
      text[bytes / sizeof(wchar_t)] = L'\0';
      break;
    }
    if (status != ERROR_MORE_DATA || round == kGrowRounds) return status;
    text.resize(bytes / sizeof(wchar_t) + 2);
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATATYPE;
  if (type == REG_SZ || !expand) {
    *value = text.data();
    return ERROR_SUCCESS;
  }
  std::vector<wchar_t> expanded(MAX_PATH);
  for (int round = 0;; ++round) {
    const DWORD needed = ::ExpandEnvironmentStringsW(text.data(), expanded.data(),
                                                     static_cast<DWORD>(expanded.size()));
    if (needed == 0) return static_cast<LSTATUS>(::GetLastError());
    if (needed <= expanded.size()) break;
    if (round == kGrowRounds) return ERROR_INSUFFICIENT_BUFFER;
    expanded.resize(needed);
  }
  *value = expanded.data();
  return ERROR_SUCCESS;
}

// A REG_MULTI_SZ value of a key; empty when it is missing, of another type or unreadable.
std::vector<std::wstring> ReadMultiStringValue(const std::wstring& keyPath,
                                               const wchar_t* valueName) {
  RegistryKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
      ERROR_SUCCESS)
    return {};
  std::vector<wchar_t> text(1024);
  DWORD type = 0;
  for (int round = 0;; ++round) {
    // Room for the two terminators the stored value may lack.
    DWORD bytes = static_cast<DWORD>((text.size() - 2) * sizeof(wchar_t));
    const LSTATUS status = ::RegQueryValueExW(key.get(), valueName, nullptr, &type,
                                              reinterpret_cast<BYTE*>(text.data()), &bytes);
    if (status == ERROR_SUCCESS) {
      const std::size_t end = bytes / sizeof(wchar_t);
      text[end] = L'\0';
      text[end + 1] = L'\0';
      break;
    }
    if (status != ERROR_MORE_DATA || round == kGrowRounds) return {};
    text.resize(bytes / sizeof(wchar_t) + 3);
  }
  if (type != REG_MULTI_SZ) return {};
  return SplitMultiString(text.data());
}

}  // namespace

std::vector<std::wstring> ReadRegistryDependencies(const std::wstring& serviceName) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
  std::vector<std::wstring> dependencies = ReadMultiStringValue(key, L"DependOnService");
  for (const std::wstring& group : ReadMultiStringValue(key, L"DependOnGroup"))
    dependencies.push_back(L"+" + group);
  return dependencies;
}

ScHandle OpenServiceManager(uint32_t access) {
  return FromScHandle(::OpenSCManagerW(nullptr, nullptr, access));
}

bool EnumServices(ScHandle scm, uint32_t serviceType, uint32_t serviceState,
                  std::vector<ServiceEntry>* services, std::size_t initialBytes) {
  services->clear();
  StructBuffer buffer(std::max<std::size_t>(initialBytes, sizeof(ENUM_SERVICE_STATUS_PROCESSW)));
  DWORD resume = 0;
  for (int idle = 0; idle <= kGrowRounds;) {
    DWORD needed = 0;
    DWORD returned = 0;
    const BOOL ok = ::EnumServicesStatusExW(ToScHandle(scm), SC_ENUM_PROCESS_INFO, serviceType,
                                            serviceState, buffer.data(), buffer.bytes(), &needed,
                                            &returned, &resume, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && error != ERROR_MORE_DATA) {
      services->clear();
      ::SetLastError(error);
      return false;
    }
    const auto* entries = buffer.As<ENUM_SERVICE_STATUS_PROCESSW>();
    for (DWORD i = 0; i < returned; ++i) {
      ServiceEntry entry;
      entry.name = Text(entries[i].lpServiceName);
      entry.displayName = Text(entries[i].lpDisplayName);
      entry.status = FromStatus(entries[i].ServiceStatusProcess);
      services->push_back(std::move(entry));
    }
    if (ok) return true;
    // The rest did not fit: the next call goes on from the resume handle, with room for at least
    // the entry that did not fit.
    idle = returned == 0 ? idle + 1 : 0;
    if (needed > buffer.bytes() && (buffer.bytes() < kEnumBufferCeiling || returned == 0)) {
      buffer.Resize(returned == 0 ? needed : std::min<std::size_t>(needed, kEnumBufferCeiling));
    }
  }
  services->clear();
  ::SetLastError(ERROR_MORE_DATA);
  return false;
}

bool EnumServices(ScHandle scm, uint32_t serviceType, uint32_t serviceState,
                  std::vector<ServiceEntry>* services) {
  return EnumServices(scm, serviceType, serviceState, services, 64 * 1024);
}

ScHandle OpenOneService(ScHandle scm, const std::wstring& name, uint32_t access) {
  return FromScHandle(::OpenServiceW(ToScHandle(scm), name.c_str(), access));
}

bool QueryConfig(ScHandle service, const std::wstring& name, ServiceConfig* config) {
  StructBuffer buffer(8 * 1024);
  for (int round = 0;; ++round) {
    DWORD needed = 0;
    if (::QueryServiceConfigW(ToScHandle(service),
                              reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                              buffer.bytes(), &needed))
      break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || round == kGrowRounds || needed <= buffer.bytes()) {
      ::SetLastError(error);
      return false;
    }
    buffer.Resize(needed);
  }
  const auto* stored = buffer.As<QUERY_SERVICE_CONFIGW>();
  config->serviceType = stored->dwServiceType;
  config->startType = stored->dwStartType;
  config->binaryPathName = Text(stored->lpBinaryPathName);
  config->dependencies = SplitMultiString(stored->lpDependencies);
  if (config->dependencies.empty() && !name.empty())
    config->dependencies = ReadRegistryDependencies(name);
  config->displayName = Text(stored->lpDisplayName);
  return true;
}

bool ReadServiceDll(const std::wstring& serviceName, std::wstring* dll) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
  std::wstring value;
  // A shared host's service names its DLL under Parameters; older ones keep it on the service key.
  LSTATUS status = ReadStringValue(key + L"\\Parameters", L"ServiceDll", &value);
  if (status != ERROR_SUCCESS || value.empty())
    status = ReadStringValue(key, L"ServiceDll", &value);
  if (status != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(status));
    return false;
  }
  if (value.empty()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  *dll = std::move(value);
  return true;
}

bool ReadPendingRenames(std::vector<std::wstring>* strings) {
  strings->clear();
  RegistryKey key;
  LSTATUS status =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_QUERY_VALUE, key.put());
  if (status != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(status));
    return false;
  }
  for (const wchar_t* name : {L"PendingFileRenameOperations", L"PendingFileRenameOperations2"}) {
    std::vector<wchar_t> text(4096);
    DWORD type = 0;
    DWORD bytes = 0;
    for (int round = 0;; ++round) {
      bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      status = ::RegQueryValueExW(key.get(), name, nullptr, &type,
                                  reinterpret_cast<BYTE*>(text.data()), &bytes);
      if (status != ERROR_MORE_DATA || round == kGrowRounds) break;
      text.resize(bytes / sizeof(wchar_t) + 1);
    }
    if (status == ERROR_FILE_NOT_FOUND) continue;
    if (status != ERROR_SUCCESS) {
      ::SetLastError(static_cast<DWORD>(status));
      return false;
    }
    if (type != REG_MULTI_SZ) continue;
    std::size_t end = bytes / sizeof(wchar_t);
    // The list ends with an empty string; a deletion's empty target inside it is kept.
    if (end > 0 && text[end - 1] == L'\0') --end;
    if (end > 0 && text[end - 1] == L'\0') --end;
    std::wstring part;
    for (std::size_t i = 0; i < end; ++i) {
      if (text[i] == L'\0') {
        strings->push_back(part);
        part.clear();
      } else {
        part.push_back(text[i]);
      }
    }
    if (end > 0) strings->push_back(part);
  }
  return true;
}

bool ReadServiceImagePath(const std::wstring& serviceName, std::wstring* imagePath) {
  std::wstring value;
  const LSTATUS status = ReadStringValue(L"SYSTEM\\CurrentControlSet\\Services\\" + serviceName,
                                         L"ImagePath", &value, false);
  if (status != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(status));
    return false;
  }
  *imagePath = std::move(value);
  return true;
}

bool EnumDependents(ScHandle service, uint32_t serviceState,
                    std::vector<ServiceEntry>* dependents) {
  dependents->clear();
  StructBuffer buffer(4 * 1024);
  DWORD count = 0;
  for (int round = 0;; ++round) {
    DWORD needed = 0;
    if (::EnumDependentServicesW(ToScHandle(service), serviceState,
                                 reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()),
                                 buffer.bytes(), &needed, &count))
      break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_MORE_DATA || round == kGrowRounds) {
      ::SetLastError(error);
      return false;
    }
    buffer.Resize(std::max<std::size_t>(needed, buffer.bytes() * 2));
  }
  const auto* entries = buffer.As<ENUM_SERVICE_STATUSW>();
  for (DWORD i = 0; i < count; ++i) {
    ServiceEntry entry;
    entry.name = Text(entries[i].lpServiceName);
    entry.displayName = Text(entries[i].lpDisplayName);
    entry.status = FromStatus(entries[i].ServiceStatus);
    dependents->push_back(std::move(entry));
  }
  return true;
}

bool QueryStatus(ScHandle service, ServiceStatus* status) {
  SERVICE_STATUS_PROCESS stored{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(ToScHandle(service), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&stored), sizeof stored, &needed))
    return false;
  *status = FromStatus(stored);
  return true;
}

namespace {

// What the thread of a control call shares with the call its caller holds: each keeps a reference,
// so whichever lets go last frees it, and an abandoned call's thread still has somewhere to write.
struct ControlState {
  SC_HANDLE service = nullptr;  // the thread's: it closes the handle when the call returns
  DWORD control = 0;
  ServiceControlResult result;
  UniqueNullHandle returned;  // a manual-reset event, set once `result` holds the answer
};

DWORD WINAPI RunControl(LPVOID parameter) {
  const std::unique_ptr<std::shared_ptr<ControlState>> reference(
      static_cast<std::shared_ptr<ControlState>*>(parameter));
  ControlState& state = **reference;
  SERVICE_STATUS stored{};
  const BOOL ok = ::ControlService(state.service, state.control, &stored);
  state.result.error = ok ? 0 : ::GetLastError();
  state.result.succeeded = ok != FALSE;
  // The system fills the status on some failures too (not active, cannot accept the control).
  state.result.status = FromStatus(stored);
  ::CloseServiceHandle(state.service);
  state.service = nullptr;
  ::SetEvent(state.returned.get());
  return 0;
}

class ThreadControlCall : public ServiceControlCall {
 public:
  explicit ThreadControlCall(std::shared_ptr<ControlState> state) : state_(std::move(state)) {}

  bool Wait(uint32_t milliseconds, ServiceControlResult* result) override {
    if (::WaitForSingleObject(state_->returned.get(), milliseconds) != WAIT_OBJECT_0) return false;
    *result = state_->result;
    return true;
  }

 private:
  std::shared_ptr<ControlState> state_;
};

// A call that never reached the service: it has returned with the error that stopped it.
class ReturnedControlCall : public ServiceControlCall {
 public:
  explicit ReturnedControlCall(DWORD error) { result_.error = error; }

  bool Wait(uint32_t, ServiceControlResult* result) override {
    *result = result_;
    return true;
  }

 private:
  ServiceControlResult result_;
};

}  // namespace

std::unique_ptr<ServiceControlCall> SendControlBeside(ScHandle scm, const std::wstring& name,
                                                      uint32_t access, uint32_t control) {
  const SC_HANDLE service = ::OpenServiceW(ToScHandle(scm), name.c_str(), access);
  if (service == nullptr) return std::make_unique<ReturnedControlCall>(::GetLastError());
  auto state = std::make_shared<ControlState>();
  state->service = service;
  state->control = control;
  state->returned.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD error = ::GetLastError();
  if (state->returned) {
    auto reference = std::make_unique<std::shared_ptr<ControlState>>(state);
    const UniqueNullHandle thread(
        ::CreateThread(nullptr, 0, RunControl, reference.get(), 0, nullptr));
    if (thread) {
      reference.release();  // the thread's own now
      return std::make_unique<ThreadControlCall>(std::move(state));
    }
    error = ::GetLastError();
  }
  ::CloseServiceHandle(service);
  return std::make_unique<ReturnedControlCall>(error);
}

bool StartOneService(ScHandle service) {
  return ::StartServiceW(ToScHandle(service), 0, nullptr) != FALSE;
}

bool ChangeStartType(ScHandle service, uint32_t startType) {
  return ::ChangeServiceConfigW(ToScHandle(service), SERVICE_NO_CHANGE, startType,
                                SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr) != FALSE;
}

bool CloseService(ScHandle handle) { return ::CloseServiceHandle(ToScHandle(handle)) != FALSE; }

namespace {

// The loader's list of a process of this one's own bitness, read in one walk: each entry and its
// full name once. GetModuleFileNameExW walks the list from its head for every module it is asked
// about, which makes a process of k modules cost some k * k / 2 reads of its memory, and each
// read stops the target. The offsets are those of the published 64-bit layouts.
bool WalkLoaderList(HANDLE target, std::vector<std::wstring>* paths) {
  if (Nt().NtQueryInformationProcess == nullptr) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  BasicInformation basic{};
  const LONG status = QueryBasicInformation(target, &basic);
  if (status < 0) {
    ::SetLastError(Nt().RtlNtStatusToDosError != nullptr ? Nt().RtlNtStatusToDosError(status)
                                                         : ERROR_ACCESS_DENIED);
    return false;
  }
  auto read = [target](uint64_t address, void* buffer, std::size_t bytes) {
    SIZE_T copied = 0;
    return ::ReadProcessMemory(target, reinterpret_cast<const void*>(address), buffer, bytes,
                               &copied) != FALSE &&
           copied == bytes;
  };
  constexpr uint64_t kPebLdr = 0x18;               // PEB.Ldr
  constexpr uint64_t kLdrInLoadOrder = 0x10;       // PEB_LDR_DATA.InLoadOrderModuleList
  constexpr std::size_t kEntryFullDllName = 0x48;  // LDR_DATA_TABLE_ENTRY.FullDllName
  constexpr std::size_t kEntryBytes = 0x58;        // through FullDllName.Buffer
  constexpr std::size_t kEntrySpan = 1024;         // an entry and what follows it
  uint64_t ldr = 0;
  if (!read(reinterpret_cast<uint64_t>(basic.PebBaseAddress) + kPebLdr, &ldr, sizeof ldr))
    return false;
  // A process still starting has no loader data yet, as EnumProcessModulesEx finds.
  if (ldr == 0) {
    ::SetLastError(ERROR_PARTIAL_COPY);
    return false;
  }
  const uint64_t head = ldr + kLdrInLoadOrder;
  uint64_t entry = 0;
  if (!read(head, &entry, sizeof entry)) return false;
  // A list that a dying or hostile process has left circular must not hold the run.
  constexpr int kMostModules = 16384;
  std::vector<wchar_t> name;
  unsigned char span[kEntrySpan];
  for (int count = 0; entry != head; ++count) {
    if (count == kMostModules) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    // The loader allocates an entry's name right after the entry more often than not: the entry
    // is read with the bytes that follow it, and the name is read on its own only when it lies
    // elsewhere. A span that runs past the readable memory fails as a whole; the entry is then
    // read alone.
    std::size_t spanBytes = kEntrySpan;
    if (!read(entry, span, spanBytes)) {
      spanBytes = kEntryBytes;
      if (!read(entry, span, spanBytes)) return false;
    }
    uint64_t next = 0;
    uint16_t length = 0;
    uint64_t buffer = 0;
    std::memcpy(&next, span, sizeof next);
    std::memcpy(&length, span + kEntryFullDllName, sizeof length);
    std::memcpy(&buffer, span + kEntryFullDllName + 8, sizeof buffer);
    // A module whose name cannot be read is left out, as the documented calls leave it.
    name.resize(length / sizeof(wchar_t));
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    if (length != 0 && buffer != 0) {
      if (buffer >= entry && nameBytes <= spanBytes && buffer - entry <= spanBytes - nameBytes) {
        if (nameBytes != 0) std::memcpy(name.data(), span + (buffer - entry), nameBytes);
        paths->emplace_back(name.data(), name.size());
      } else if (read(buffer, name.data(), nameBytes)) {
        paths->emplace_back(name.data(), name.size());
      }
    }
    entry = next;
  }
  return true;
}

}  // namespace

bool EnumModulePaths(Handle process, std::vector<std::wstring>* paths) {
  paths->clear();
  const HANDLE target = reinterpret_cast<HANDLE>(process.value());
  BOOL wow64 = FALSE;
  if (sizeof(void*) == 8 && ::IsWow64Process(target, &wow64) && !wow64) {
    if (WalkLoaderList(target, paths)) return true;
    const DWORD error = ::GetLastError();
    paths->clear();
    ::SetLastError(error);
    return false;
  }
  std::vector<HMODULE> modules(256);
  for (int round = 0;; ++round) {
    const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    DWORD needed = 0;
    if (!::K32EnumProcessModulesEx(target, modules.data(), bytes, &needed, LIST_MODULES_ALL))
      return false;
    if (needed <= bytes) {
      modules.resize(needed / sizeof(HMODULE));
      break;
    }
    if (round == kGrowRounds) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    // Room for what was needed and for the modules loaded before the next try.
    modules.resize(needed / sizeof(HMODULE) + 64);
  }
  // The longest path the system can name; a name that fills the buffer may have been cut.
  constexpr DWORD kLongestPath = 32768;
  std::vector<wchar_t> name(MAX_PATH + 1);
  for (const HMODULE module : modules) {
    for (;;) {
      const DWORD size = static_cast<DWORD>(name.size());
      const DWORD length = ::K32GetModuleFileNameExW(target, module, name.data(), size);
      if (length == 0) break;
      if (length + 1 < size || size >= kLongestPath) {
        paths->emplace_back(name.data(), std::min(length, size - 1));
        break;
      }
      name.resize(std::min<std::size_t>(name.size() * 2, kLongestPath));
    }
  }
  return true;
}

}  // namespace vexa::win32
