#include "fuzz_platform.h"

#include <algorithm>
#include <cstring>

#include "main/run.h"

namespace vexa::fuzz {

const wchar_t kFuzzExePath[] = L"C:\\Orvane\\Core\\bin\\vexa.exe";

namespace {

constexpr uint32_t kErrorCallNotImplemented = 120;

// Copies `text` with its terminator into a buffer of `size` characters, cut to fit.
std::size_t CopyOut(const std::wstring& text, wchar_t* buffer, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::min(text.size(), size - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = L'\0';
  return n;
}

// A file whose bytes live in the platform's map; it looks them up on every call, so a file that
// was moved or deleted while open behaves like one whose name is gone.
class MemoryFile : public File {
 public:
  MemoryFile(FuzzPlatform* owner, std::wstring path) : owner_(owner), path_(std::move(path)) {}

  bool Read(char* buffer, std::size_t size, std::size_t* got) override {
    *got = 0;
    auto it = owner_->files.find(path_);
    if (closed_ || it == owner_->files.end()) return false;
    const std::string& bytes = it->second;
    if (position_ >= bytes.size()) return true;
    const std::size_t n = std::min({size, bytes.size() - position_, owner_->maxReadChunk});
    std::memcpy(buffer, bytes.data() + position_, n);
    position_ += n;
    *got = n;
    return true;
  }

  bool Write(std::string_view bytes) override {
    if (closed_) return false;
    ++owner_->changes[path_];
    owner_->files[path_].append(bytes.data(), bytes.size());
    return true;
  }

  bool Close() override {
    if (closed_) return false;
    closed_ = true;
    return true;
  }

 private:
  FuzzPlatform* owner_;
  std::wstring path_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

}  // namespace

FuzzPlatform::FuzzPlatform() { Clear(); }
FuzzPlatform::~FuzzPlatform() = default;

void FuzzPlatform::Clear() {
  environment.clear();
  exePath = kFuzzExePath;
  console.clear();
  files.clear();
  changes.clear();
  maxReadChunk = 4096;
  lastError_ = 0;
}

uint32_t FuzzPlatform::GetEnvironmentVariable(const std::wstring& name, wchar_t* buffer,
                                              uint32_t size) {
  auto it = environment.find(name);
  if (it == environment.end()) {
    lastError_ = win::kErrorEnvvarNotFound;
    return 0;
  }
  const std::wstring& value = it->second;
  if (value.empty()) {
    if (size) buffer[0] = L'\0';
    return 0;
  }
  if (value.size() + 1 > size) return static_cast<uint32_t>(value.size() + 1);
  return static_cast<uint32_t>(CopyOut(value, buffer, size));
}

uint32_t FuzzPlatform::GetModuleFileName(wchar_t* buffer, uint32_t size) {
  if (exePath.size() + 1 > size) {
    CopyOut(exePath, buffer, size);
    lastError_ = win::kErrorInsufficientBuffer;
    return size;
  }
  return static_cast<uint32_t>(CopyOut(exePath, buffer, size));
}

bool FuzzPlatform::GetUserName(wchar_t* buffer, uint32_t* size) {
  static const std::wstring kUser = L"fuzz";
  if (kUser.size() + 1 > *size) {
    lastError_ = win::kErrorInsufficientBuffer;
    *size = static_cast<uint32_t>(kUser.size() + 1);
    return false;
  }
  CopyOut(kUser, buffer, *size);
  *size = static_cast<uint32_t>(kUser.size() + 1);
  return true;
}

bool FuzzPlatform::OpenProcessToken(uint32_t, Handle*) {
  lastError_ = win::kErrorAccessDenied;
  return false;
}

bool FuzzPlatform::LookupPrivilegeValue(const std::wstring&, uint64_t*) {
  lastError_ = win::kErrorNoSuchPrivilege;
  return false;
}

bool FuzzPlatform::AdjustTokenPrivileges(Handle, uint64_t, uint32_t) {
  lastError_ = win::kErrorInvalidHandle;
  return false;
}

bool FuzzPlatform::EnumProcesses(uint32_t*, uint32_t, uint32_t* bytesReturned) {
  *bytesReturned = 0;
  return true;
}

Handle FuzzPlatform::OpenProcess(uint32_t, bool, uint32_t) {
  lastError_ = win::kErrorInvalidParameter;
  return 0;
}

bool FuzzPlatform::CloseHandle(Handle) {
  lastError_ = win::kErrorInvalidHandle;
  return false;
}

bool FuzzPlatform::TerminateProcess(Handle, uint32_t) {
  lastError_ = win::kErrorInvalidHandle;
  return false;
}

uint32_t FuzzPlatform::WaitForSingleObject(Handle, uint32_t) {
  lastError_ = win::kErrorInvalidHandle;
  return win::kWaitFailed;
}

uint32_t FuzzPlatform::GetProcessImageFileName(Handle, wchar_t*, uint32_t) {
  lastError_ = win::kErrorInvalidHandle;
  return 0;
}

uint32_t FuzzPlatform::QueryDosDevice(const std::wstring&, wchar_t*, uint32_t) {
  lastError_ = win::kErrorFileNotFound;
  return 0;
}

bool FuzzPlatform::GetProcessLineage(uint32_t, uint32_t*, uint64_t*) { return false; }

bool FuzzPlatform::HasNtFunction(const char*) { return false; }

int32_t FuzzPlatform::NtQueryInformationProcess(Handle, uint32_t, void*, uint32_t,
                                                uint32_t* returned) {
  if (returned) *returned = 0;
  return win::kStatusInvalidHandle;
}

uint32_t FuzzPlatform::RtlNtStatusToDosError(int32_t status) {
  return status == win::kStatusAccessDenied ? win::kErrorAccessDenied : win::kErrorInvalidHandle;
}

bool FuzzPlatform::ReadProcessMemory(Handle, uint64_t, void*, std::size_t, std::size_t* read) {
  if (read) *read = 0;
  lastError_ = win::kErrorInvalidHandle;
  return false;
}

bool FuzzPlatform::StrStrI(const std::wstring& text, const std::wstring& pattern) {
  auto same = [](wchar_t a, wchar_t b) { return FoldAscii(a) == FoldAscii(b); };
  return std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), same) != text.end();
}

void FuzzPlatform::ConsoleWrite(std::wstring_view text) { console.append(text); }

void FuzzPlatform::ConsoleWriteNarrow(std::string_view text) {
  for (char c : text) console.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

std::unique_ptr<File> FuzzPlatform::OpenFile(const std::wstring& path, FileMode mode) {
  const bool exists = files.count(path) != 0;
  switch (mode) {
    case FileMode::kReadShared:
      if (!exists) {
        lastError_ = win::kErrorFileNotFound;
        return nullptr;
      }
      break;
    case FileMode::kWriteTruncate:
      ++changes[path];
      files[path].clear();
      break;
    case FileMode::kAppendShared:
      if (!exists) ++changes[path];
      files[path];
      break;
    case FileMode::kCreateNew:
      if (exists) {
        lastError_ = win::kErrorFileExists;
        return nullptr;
      }
      ++changes[path];
      files[path];
      break;
  }
  return std::make_unique<MemoryFile>(this, path);
}

bool FuzzPlatform::MoveFileNoReplace(const std::wstring& from, const std::wstring& to) {
  auto it = files.find(from);
  if (it == files.end()) {
    lastError_ = win::kErrorFileNotFound;
    return false;
  }
  if (files.count(to) != 0) {
    lastError_ = win::kErrorAccessDenied;
    return false;
  }
  ++changes[from];
  ++changes[to];
  std::string bytes = std::move(it->second);
  files.erase(it);
  files[to] = std::move(bytes);
  return true;
}

bool FuzzPlatform::DeleteFile(const std::wstring& path) {
  if (files.erase(path) == 0) {
    lastError_ = win::kErrorFileNotFound;
    return false;
  }
  ++changes[path];
  return true;
}

int32_t FuzzPlatform::CoInitializeEx(uint32_t) { return win::kEFail; }
int32_t FuzzPlatform::CoInitializeSecurity() { return win::kEFail; }

int32_t FuzzPlatform::CreateWbemLocator(std::unique_ptr<WmiLocator>* locator) {
  locator->reset();
  return win::kEFail;
}

bool FuzzPlatform::FormatSystemMessage(int32_t, std::wstring*) {
  lastError_ = kErrorCallNotImplemented;
  return false;
}

Handle FuzzPlatform::OpenSCManager(uint32_t) {
  lastError_ = win::kErrorServiceDoesNotExist;
  return 0;
}
bool FuzzPlatform::EnumServicesStatus(Handle, uint32_t, uint32_t,
                                      std::vector<ServiceEntry>* services) {
  services->clear();
  lastError_ = win::kErrorServiceDoesNotExist;
  return false;
}
Handle FuzzPlatform::OpenService(Handle, const std::wstring&, uint32_t) {
  lastError_ = win::kErrorServiceDoesNotExist;
  return 0;
}
bool FuzzPlatform::QueryServiceConfig(Handle, ServiceConfig*) {
  lastError_ = win::kErrorServiceDoesNotExist;
  return false;
}
bool FuzzPlatform::QueryServiceDll(const std::wstring&, std::wstring*) {
  lastError_ = win::kErrorFileNotFound;
  return false;
}
bool FuzzPlatform::EnumDependentServices(Handle, uint32_t, std::vector<ServiceEntry>* dependents) {
  dependents->clear();
  lastError_ = win::kErrorServiceDoesNotExist;
  return false;
}
bool FuzzPlatform::QueryServiceStatus(Handle, ServiceStatus*) {
  lastError_ = win::kErrorServiceDoesNotExist;
  return false;
}
bool FuzzPlatform::ControlService(Handle, uint32_t, ServiceStatus*) {
  lastError_ = win::kErrorServiceDoesNotExist;
  return false;
}
bool FuzzPlatform::StartService(Handle) {
  lastError_ = win::kErrorServiceDoesNotExist;
  return false;
}
bool FuzzPlatform::ChangeServiceStartType(Handle, uint32_t) {
  lastError_ = win::kErrorServiceDoesNotExist;
  return false;
}
bool FuzzPlatform::CloseServiceHandle(Handle) {
  lastError_ = win::kErrorInvalidHandle;
  return false;
}
bool FuzzPlatform::EnumProcessModulePaths(Handle, std::vector<std::wstring>* paths) {
  paths->clear();
  lastError_ = win::kErrorAccessDenied;
  bool FuzzPlatform::EnumTopLevelWindows(std::vector<TopLevelWindow> * windows) {
    windows->clear();
    return true;
  }

  bool FuzzPlatform::PostCloseMessage(uint64_t) {
    lastError_ = win::kErrorInvalidWindowHandle;
    return false;
  }

  FuzzPlatform& StartInput() {
    static FuzzPlatform* platform = new FuzzPlatform();  // lives as long as the fuzzer process
    SetPlatform(platform);
    // The reset closes a log file left open by the previous input, which may still write to the
    // machine, so the machine is emptied only afterwards.
    ResetProcessState();
    platform->Clear();
    return *platform;
  }

}  // namespace vexa::fuzz
