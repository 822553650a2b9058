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

constexpr int32_t kWbemSFalse = 1;
constexpr int32_t kWbemENotFound = static_cast<int32_t>(0x80041002);
constexpr int32_t kWbemEAccessDenied = static_cast<int32_t>(0x80041003);
constexpr int32_t kWbemEInvalidQuery = static_cast<int32_t>(0x80041017);
constexpr int32_t kCoENotInitialized = static_cast<int32_t>(0x800401F0);

/// One object of the simulated Win32_Process class. An absent property reads as VT_NULL, an
/// absent ProcessId as VT_EMPTY.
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
  /// Locators asked for while COM was not initialised; a real machine refuses them.
  int locatorsWithoutCom = 0;

  // Connection steps.
  int32_t createLocatorHr = 0;
  int32_t connectServerHr = 0;
  int32_t proxyBlanketHr = 0;
  std::wstring connectedNamespace;
  int locatorsCreated = 0;
  int proxyBlankets = 0;

  // Queries.
  int32_t execQueryHr = 0;            // every query fails with this when set
  int32_t findQueryHr = 0;            // only the queries that filter with LIKE
  int32_t pidQueryHr = 0;             // only the queries that filter by ProcessId
  std::vector<std::wstring> queries;  // every query text handed to ExecQuery, in order
  std::vector<WmiRow> rows;           // the class's objects, in delivery order
  /// False: reading a property that the query did not select fails with WBEM_E_NOT_FOUND.
  bool unselectedPropertiesReadable = true;
  /// Next fails with `nextFailureHr` once this many objects have been delivered by an enumerator.
  std::optional<std::size_t> failNextAfter;
  int32_t nextFailureHr = static_cast<int32_t>(0x80041001);  // WBEM_E_FAILED

  // Error texts.
  std::map<int32_t, std::wstring> systemMessages;  // FormatMessageW's texts by HRESULT
  bool canAllocateErrorText = true;

  // Objects handed out and not yet destroyed (locators, services, enumerators, objects).
  int liveObjects = 0;

  int32_t CreateLocator(std::unique_ptr<WmiLocator>* locator);
  /// Whether CoInitializeEx succeeded more often than CoUninitialize ran.
  bool ComInitialized() const;

  /// Evaluates a WQL query against `rows` as the service would: S_OK with the selected rows and the
  /// selected property names, or WBEM_E_INVALID_QUERY for text the service rejects.
  int32_t Evaluate(const std::wstring& query, std::vector<WmiRow>* selected,
                   std::vector<std::wstring>* properties) const;
};

/// WQL's LIKE, letters compared without regard to case: '%' any run, '_' any one character,
/// '[abc]', '[a-c]' and '[^abc]' sets. `*valid` is false for a pattern with an unclosed set.
bool WqlLike(const std::wstring& text, const std::wstring& pattern, bool* valid);

}  // namespace vexa::sim
