// The registry of the real platform: values and subkeys of a key, read and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa::win32 {

/// Platform::EnumRegistryValues.
uint32_t EnumKeyValues(RegistryRoot root, const std::wstring& key,
                       std::vector<RegistryValue>* values);

/// Platform::EnumRegistrySubkeys.
uint32_t EnumKeySubkeys(RegistryRoot root, const std::wstring& key,
                        std::vector<std::wstring>* names);

}  // namespace vexa::win32
