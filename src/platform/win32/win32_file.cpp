#include "platform/win32/win32_file.h"

#include <algorithm>

#include "platform/win32/win32_handles.h"
#include "platform/win32/windows_support.h"

#include <aclapi.h>
#include <sddl.h>

namespace vexa::win32 {

namespace {

// The largest count one ReadFile or WriteFile call is given.
constexpr std::size_t kMaxTransfer = 0x40000000;

// Appenders in several processes take turns through a lock on one byte far beyond any real end of
// file, so readers are never blocked. Windows already puts each append whole at the end; the lock
// keeps that true where the file system does not (Wine's, for one).
constexpr DWORD kAppendLockOffsetHigh = 0x40000000;

// How long an append waits for the lock before it writes without it, and how often it asks.
constexpr ULONGLONG kAppendLockPatienceMs = 1000;
constexpr DWORD kAppendLockRetryMs = 10;

// Anyone who may open the log for reading can take the byte lock too and hold it for good; no
// line waits longer than about a second for it. After one such wait the file asks for the lock
// only once per line, so that a held lock costs a run one second, not one per line.
class AppendLock {
 public:
  AppendLock(HANDLE file, bool* gaveUp) : file_(file) {
    const DWORD error = ::GetLastError();
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
      OVERLAPPED where = {};
      where.OffsetHigh = kAppendLockOffsetHigh;
      if (::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &where)) {
        locked_ = true;
        *gaveUp = false;
        break;
      }
      // Only a lock someone else holds is worth waiting for.
      if (::GetLastError() != ERROR_LOCK_VIOLATION || *gaveUp) break;
      if (::GetTickCount64() - start >= kAppendLockPatienceMs) {
        *gaveUp = true;
        break;
      }
      ::Sleep(kAppendLockRetryMs);
    }
    ::SetLastError(error);
  }
  ~AppendLock() {
    if (!locked_) return;
    const DWORD error = ::GetLastError();
    OVERLAPPED where = {};
    where.OffsetHigh = kAppendLockOffsetHigh;
    ::UnlockFileEx(file_, 0, 1, 0, &where);
    ::SetLastError(error);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  HANDLE file_;
  bool locked_ = false;
};

class Win32File : public File {
 public:
  Win32File(UniqueFileHandle handle, bool append) : handle_(std::move(handle)), append_(append) {}

  bool Read(char* buffer, std::size_t size, std::size_t* got) override {
    DWORD read = 0;
    const BOOL ok = ::ReadFile(handle_.get(), buffer,
                               static_cast<DWORD>(std::min(size, kMaxTransfer)), &read, nullptr);
    *got = read;
    return ok != FALSE;
  }

  bool Write(std::string_view bytes) override {
    if (!append_) return WriteAll(bytes);
    AppendLock lock(handle_.get(), &lockGivenUp_);
    return WriteAll(bytes);
  }

  bool WriteAll(std::string_view bytes) {
    // One call for the whole buffer, so that an append lands in one piece; the loop only serves a
    // write that the system took in part.
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD count = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
      if (!::WriteFile(handle_.get(), bytes.data(), count, &written, nullptr)) return false;
      if (written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  bool Close() override {
    if (!handle_) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    return FileHandleTraits::CloseReportingError(handle_.release());
  }

 private:
  UniqueFileHandle handle_;
  bool append_;
  bool lockGivenUp_ = false;  // the last wait for the append lock ran out
};

}  // namespace

std::unique_ptr<File> OpenWin32File(const std::wstring& path, FileMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case FileMode::kReadShared:
      break;
    case FileMode::kWriteTruncate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case FileMode::kAppendShared:
      // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the current end
      // of the file, also while other processes append to it. Reading is asked for too, since
      // the lock that orders the appenders needs it.
      access = FILE_APPEND_DATA | FILE_READ_DATA;
      disposition = OPEN_ALWAYS;
      break;
    case FileMode::kCreateNew:
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
  }
  UniqueFileHandle handle(::CreateFileW(path.c_str(), access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Nothing runs between the failing call and the return, so its last error reaches the caller.
  if (!handle) return nullptr;
  return std::make_unique<Win32File>(std::move(handle), mode == FileMode::kAppendShared);
}

bool CreateAdminFolder(const std::wstring& path) {
  // Protected (P) so that nothing the parent folder grants reaches it; full access (FA) for the
  // built-in Administrators (BA) and SYSTEM (SY), inherited by files and folders inside (OICI).
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const BOOL made = ::CreateDirectoryW(path.c_str(), &attributes);
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  ::SetLastError(error);
  return made != FALSE;
}

namespace {

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::IsValidSid(sid) || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring copy(text);
  ::LocalFree(text);
  return copy;
}

// Wine reports every file as owned by the user it runs as, whatever made it; its ntdll exports
// wine_get_version, which Windows' never does.
bool OwnersAreReported() {
  static const bool reported = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
  }();
  return reported;
}

}  // namespace

bool GetWin32FileSecurity(const std::wstring& path, FileSecurity* security) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetNamedSecurityInfoW(
      path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    ::SetLastError(status);
    return false;
  }
  FileSecurity read;
  read.owner = SidText(owner);
  read.ownerKnown = OwnersAreReported();
  read.daclPresent = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry entry;
    entry.type = header->AceType;
    entry.flags = header->AceFlags;
    // The plain allowed and denied entries (and their callback forms) keep mask and SID at the
    // same place; an object entry's SID lies elsewhere and is left unknown.
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
        const auto* plain = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        entry.mask = plain->Mask;
        entry.sid = SidText(const_cast<DWORD*>(&plain->SidStart));
        break;
      }
      default:
        entry.mask = static_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
        break;
    }
    read.dacl.push_back(std::move(entry));
  }
  ::LocalFree(descriptor);
  *security = std::move(read);
  return true;
}

bool ListWin32Folder(const std::wstring& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  // The basic information leaves out the short names, and the large fetch reads the folder in
  // fewer calls: a walk of a whole installation lists many folders.
  UniqueFindHandle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH));
  if (!search) {
    // An empty folder still lists "." and "..": no file at all means the folder cannot be read.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) ::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::vector<FolderEntry> listed;
  for (;;) {
    const std::wstring name(found.cFileName);
    const DWORD tag =
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.dwReserved0 : 0;
    if (name != L"." && name != L"..") listed.push_back({name, found.dwFileAttributes, tag});
    if (!::FindNextFileW(search.get(), &found)) break;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    search.reset();
    ::SetLastError(error);
    return false;
  }
  *entries = std::move(listed);
  return true;
}

bool OpenWin32ForReplacement(const std::wstring& path, ReplacementOpen how) {
  DWORD access = DELETE;
  // Never followed, and never lending vexa's token to a pipe server a name may lead to.
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  if (how == ReplacementOpen::kOverwrite) access |= FILE_WRITE_DATA;
  if (how == ReplacementOpen::kFolder) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  UniqueFileHandle file(
      ::CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr));
  // The handle closes as it goes out of scope, keeping the failed open's last error.
  return static_cast<bool>(file);
}

}  // namespace vexa::win32
