// The simulated machine's registry: the keys a test names, read as RegEnumValueW and
// RegEnumKeyExW read them.
#include <set>

#include "platform/ascii_case.h"
#include "sim/sim_machine.h"

namespace vexa::sim {

namespace {

std::wstring PathOf(RegistryRoot root, const std::wstring& key) {
  std::wstring path = root == RegistryRoot::kUsers ? L"HKU" : L"HKLM";
  if (!key.empty()) path += L"\\" + key;
  return FoldAsciiCase(path);
}

}  // namespace

void SimMachine::SetRegistryString(const std::wstring& key, const std::wstring& name,
                                   const std::wstring& text, uint32_t type) {
  RegistryValue value;
  value.name = name;
  value.type = type;
  value.text = text;
  registry[key].values.push_back(std::move(value));
}

uint32_t SimMachine::EnumRegistryValues(RegistryRoot root, const std::wstring& key,
                                        std::vector<RegistryValue>* values) {
  values->clear();
  Expect(key.empty() || (key.front() != L'\\' && key.back() != L'\\'),
         "a registry key path with a separator at its end");
  const std::wstring wanted = PathOf(root, key);
  bool exists = false;
  for (const auto& [path, stored] : registry) {
    const std::wstring folded = FoldAsciiCase(path);
    if (folded == wanted) {
      if (stored.readError != 0) {
        values->clear();
        return stored.readError;
      }
      values->insert(values->end(), stored.values.begin(), stored.values.end());
      exists = true;
    } else if (folded.compare(0, wanted.size() + 1, wanted + L"\\") == 0) {
      exists = true;
    }
  }
  return exists ? 0 : win::kErrorFileNotFound;
}

uint32_t SimMachine::EnumRegistrySubkeys(RegistryRoot root, const std::wstring& key,
                                         std::vector<std::wstring>* names) {
  names->clear();
  const std::wstring wanted = PathOf(root, key) + L"\\";
  bool exists = key.empty();
  std::set<std::wstring> seen;
  for (const auto& [path, stored] : registry) {
    const std::wstring folded = FoldAsciiCase(path);
    if (folded + L"\\" == wanted) {
      if (stored.readError != 0) {
        names->clear();
        return stored.readError;
      }
      exists = true;
    }
    if (folded.compare(0, wanted.size(), wanted) != 0 || folded.size() == wanted.size()) continue;
    exists = true;
    const std::size_t end = path.find(L'\\', wanted.size());
    const std::wstring name = path.substr(wanted.size(), end - wanted.size());
    if (seen.insert(FoldAsciiCase(name)).second) names->push_back(name);
  }
  return exists ? 0 : win::kErrorFileNotFound;
}

}  // namespace vexa::sim
