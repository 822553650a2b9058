#include "platform/win32/win32_handle_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/win32_processes.h"
#include "platform/win32/windows_support.h"

namespace vexa::win32 {

namespace {

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectTypeInformation = 2;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);

// SYSTEM_HANDLE_INFORMATION_EX: two ULONG_PTRs (the count and a reserved one), then the entries.
struct HandleEntry {
  PVOID object;
  ULONG_PTR uniqueProcessId;
  ULONG_PTR handleValue;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG handleAttributes;
  ULONG reserved;
};
// In a 64-bit build the header takes 16 bytes and each entry 40.
constexpr std::size_t kHeaderSize = 2 * sizeof(ULONG_PTR);

// The first member of OBJECT_TYPE_INFORMATION: the type's name.
struct TypeName {
  // Both lengths count bytes, not characters, and the text need not end in a null.
  USHORT length;
  USHORT maximumLength;
  PWSTR buffer;
};

using NtQueryObjectFunction = LONG(NTAPI*)(HANDLE object, ULONG infoClass, PVOID buffer,
                                           ULONG length, PULONG returned);

NtQueryObjectFunction NtQueryObject() {
  static const NtQueryObjectFunction function = [] {
    // The lookup runs inside the first query, so it must not disturb the last error a caller may
    // still want to read.
    const DWORD error = ::GetLastError();
    const auto found =
        LookUpFunction<NtQueryObjectFunction>(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject");
    ::SetLastError(error);
    return found;
  }();
  return function;
}

}  // namespace

bool HandleTable::Read(std::vector<SystemHandle>* handles) {
  handles->clear();
  if (Nt().NtQuerySystemInformation == nullptr || Nt().RtlNtStatusToDosError == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  LONG status = 0;
  try {
    if (buffer_.empty()) buffer_.resize(512 * 1024);
    for (int attempt = 0; attempt < 16; ++attempt) {
      ULONG needed = 0;
      status = Nt().NtQuerySystemInformation(kSystemExtendedHandleInformation, buffer_.data(),
                                             static_cast<ULONG>(buffer_.size()), &needed);
      // Any other status, success included, ends the loop. With a buffer of 524288 bytes and
      // 1000000 needed, the next size is the larger of 1048576 and 1262144.
      if (status != kStatusInfoLengthMismatch && status != kStatusBufferTooSmall) break;
      // Room for what was needed and for the handles opened before the next try.
      buffer_.resize(
          std::max<std::size_t>(buffer_.size() * 2, static_cast<std::size_t>(needed) + 256 * 1024));
    }
  } catch (const std::bad_alloc&) {
    buffer_.clear();
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Sixteen answers of "too small" in a row end here too, with the last status translated.
  if (status < 0) {
    ::SetLastError(Nt().RtlNtStatusToDosError(status));
    return false;
  }
  // The header is copied out of raw bytes, as the entries are below. A buffer of 524288 bytes caps
  // the count at (524288 - 16) / 40 = 13106.
  ULONG_PTR count = 0;
  std::memcpy(&count, buffer_.data(), sizeof count);
  // The count is the system's; the entries read never go past the buffer.
  count = std::min<ULONG_PTR>(count, (buffer_.size() - kHeaderSize) / sizeof(HandleEntry));
  handles->reserve(count);
  for (ULONG_PTR i = 0; i < count; ++i) {
    HandleEntry entry;
    std::memcpy(&entry, buffer_.data() + kHeaderSize + i * sizeof entry, sizeof entry);
    SystemHandle handle;
    handle.pid = static_cast<uint32_t>(entry.uniqueProcessId);
    handle.value = entry.handleValue;
    handle.typeIndex = entry.objectTypeIndex;
    handle.access = entry.grantedAccess;
    handles->push_back(handle);
  }
  return true;
}

// The copy has the access of the original, is not inheritable and belongs to the caller, who must
// close it. The process handle needs the right to duplicate handles; on failure `*copy` is
// untouched.
bool DuplicateFromProcess(Handle process, uint64_t value, Handle* copy) {
  HANDLE duplicate = nullptr;
  if (!::DuplicateHandle(reinterpret_cast<HANDLE>(process.value()),
                         reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value)),
                         ::GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  *copy = Handle(reinterpret_cast<std::uintptr_t>(duplicate));
  return true;
}

bool QueryTypeName(Handle object, std::wstring* typeName) {
  const NtQueryObjectFunction query = NtQueryObject();
  if (query == nullptr || Nt().RtlNtStatusToDosError == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  // The type's information is its name and a few counters: a page holds it.
  alignas(8) unsigned char buffer[4096];
  ULONG returned = 0;
  const LONG status = query(reinterpret_cast<HANDLE>(object.value()), kObjectTypeInformation,
                            buffer, sizeof buffer, &returned);
  if (status < 0 || status == kStatusBufferOverflow) {
    ::SetLastError(Nt().RtlNtStatusToDosError(status));
    return false;
  }
  TypeName name;
  std::memcpy(&name, buffer, sizeof name);
  if (name.buffer == nullptr) {
    typeName->clear();
    return true;
  }
  // The name's pointer leads into the local buffer, so the text is copied before returning. The
  // length is in bytes: "File" has 8, which makes 4 characters.
  typeName->assign(name.buffer, name.length / sizeof(wchar_t));
  return true;
}

// A path of 300 characters does not fit the first 260: the call answers 301, the buffer grows to
// that, and the second call answers 300, now without the terminator. Further tries serve a file
// renamed to a longer path in between.
bool FinalPathName(Handle file, std::wstring* path) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.value());
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, &buffer[0], static_cast<DWORD>(buffer.size()), kFlags);
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      *path = std::move(buffer);
      return true;
    }
    // Too small: the answer is the size needed, terminator included.
    buffer.assign(length, L'\0');
  }
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

bool FileNameWithoutVolume(Handle file, std::wstring* path) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.value());
  // FILE_NAME_INFO: the name's length in bytes, then the name, not terminated.
  std::vector<unsigned char> buffer(sizeof(DWORD) + MAX_PATH * sizeof(wchar_t));
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                       static_cast<DWORD>(buffer.size()))) {
      DWORD bytes = 0;
      std::memcpy(&bytes, buffer.data(), sizeof bytes);
      if (bytes > buffer.size() - sizeof(DWORD))
        bytes = static_cast<DWORD>(buffer.size() - sizeof(DWORD));
      path->assign(bytes / sizeof(wchar_t), L'\0');
      if (!path->empty())
        std::memcpy(&(*path)[0], buffer.data() + sizeof(DWORD), path->size() * sizeof(wchar_t));
      return true;
    }
    if (::GetLastError() != ERROR_MORE_DATA) return false;
    // Too small: the name's length is in the buffer's first bytes when the system gave it.
    DWORD bytes = 0;
    std::memcpy(&bytes, buffer.data(), sizeof bytes);
    buffer.assign(std::max<std::size_t>(buffer.size() * 4, sizeof(DWORD) + bytes + sizeof(wchar_t)),
                  0);
  }
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

}  // namespace vexa::win32
