// The simulated WMI service and COM runtime of the simulated machine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa::sim {

/// One object of the simulated Win32_Process class. An absent property reads as VT_NULL.
struct WmiRow {
  std::optional<uint32_t> processId;
  std::optional<std::wstring> executablePath;
  std::optional<std::wstring> commandLine;
};

struct SimWmi {
  // COM runtime.
  int32_t coInitializeHr = 0;
  int32_t coInitializeSecurityHr = 0;
  int coInitializeCalls = 0;
  int coInitializeSecurityCalls = 0;
  int coUninitializeCalls = 0;

  // Connection steps.
  int32_t createLocatorHr = 0;
  int32_t connectServerHr = 0;
  int32_t proxyBlanketHr = 0;
  std::wstring connectedNamespace;

  // Queries.
  int32_t execQueryHr = 0;
  std::vector<std::wstring> queries;  // every query text, in order
  std::vector<WmiRow> rows;           // the class's objects

  // Error texts.
  std::map<int32_t, std::wstring> systemMessages;  // FormatMessageW's texts by HRESULT
  bool canAllocateErrorText = true;

  // Objects handed out and not yet destroyed (locators, services, enumerators, objects).
  int liveObjects = 0;

  int32_t CreateLocator(std::unique_ptr<WmiLocator>* locator);
};

}  // namespace vexa::sim
