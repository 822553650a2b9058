#include "platform/win32/win32_registry.h"

#include "platform/win32/windows_support.h"

namespace vexa::win32 {

namespace {

static_assert(win::kRegSz == REG_SZ && win::kRegExpandSz == REG_EXPAND_SZ,
              "value types cross the seam as the system gives them");

// A key opened for the one read, closed when it goes.
class OpenKey {
 public:
  ~OpenKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  LSTATUS Open(RegistryRoot root, const std::wstring& path, REGSAM access) {
    const HKEY base = root == RegistryRoot::kUsers ? HKEY_USERS : HKEY_LOCAL_MACHINE;
    return ::RegOpenKeyExW(base, path.c_str(), 0, access | KEY_WOW64_64KEY, &key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::wstring Expanded(const std::wstring& text) {
  std::vector<wchar_t> expanded(text.size() + 64);
  for (int round = 0; round < 4; ++round) {
    const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(),
                                                     static_cast<DWORD>(expanded.size()));
    if (needed == 0) return text;
    if (needed <= expanded.size()) return expanded.data();
    expanded.resize(needed);
  }
  return text;
}

}  // namespace

uint32_t EnumKeyValues(RegistryRoot root, const std::wstring& key,
                       std::vector<RegistryValue>* values) {
  values->clear();
  OpenKey opened;
  LSTATUS status = opened.Open(root, key, KEY_QUERY_VALUE);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  DWORD nameChars = 0, dataBytes = 0;
  status = ::RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &nameChars, &dataBytes, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  std::vector<RegistryValue> read;
  std::vector<wchar_t> name(nameChars + 2);
  // Room for a terminator the stored text may lack.
  std::vector<wchar_t> data(dataBytes / sizeof(wchar_t) + 2);
  for (DWORD index = 0;;) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
    DWORD type = 0;
    status = ::RegEnumValueW(opened.get(), index, name.data(), &nameSize, nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      // A value written since the sizes were asked: both buffers grow and the value is read again.
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + dataSize / sizeof(wchar_t) + 2);
      continue;
    }
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    RegistryValue value;
    value.name.assign(name.data(), nameSize);
    value.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      data[dataSize / sizeof(wchar_t)] = L'\0';
      value.text = data.data();
      if (type == REG_EXPAND_SZ) value.text = Expanded(value.text);
    }
    read.push_back(std::move(value));
    ++index;
  }
  *values = std::move(read);
  return 0;
}

uint32_t EnumKeySubkeys(RegistryRoot root, const std::wstring& key,
                        std::vector<std::wstring>* names) {
  names->clear();
  OpenKey opened;
  LSTATUS status = opened.Open(root, key, KEY_ENUMERATE_SUB_KEYS);
  if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
  std::vector<std::wstring> read;
  // A key's name has at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD size = 256;
    status = ::RegEnumKeyExW(opened.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
    read.emplace_back(name, size);
  }
  *names = std::move(read);
  return 0;
}

}  // namespace vexa::win32
