#include "platform/win32/win32_recovery.h"

#include <cstdint>
#include <vector>

#include "platform/win32/windows_support.h"

namespace vexa::win32 {

namespace {

SC_HANDLE ToScHandle(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle.value()); }

// The structure holds pointers into the buffer it is written to, so the buffer is kept aligned.
constexpr DWORD kInitialBytes = 1024;
// The answer grows only when someone changes the actions between two calls; a loop without end
// would hang the run.
constexpr int kGrowRounds = 8;

}  // namespace

bool QueryFailureActions(ScHandle service, ServiceFailureActions* actions) {
  std::vector<uint64_t> words(kInitialBytes / sizeof(uint64_t));
  for (int round = 0;; ++round) {
    const DWORD bytes = static_cast<DWORD>(words.size() * sizeof(uint64_t));
    DWORD needed = 0;
    if (::QueryServiceConfig2W(ToScHandle(service), SERVICE_CONFIG_FAILURE_ACTIONS,
                               reinterpret_cast<BYTE*>(words.data()), bytes, &needed))
      break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || round == kGrowRounds || needed <= bytes) {
      ::SetLastError(error);
      return false;
    }
    words.resize((needed + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  }
  const auto* stored = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(words.data());
  ServiceFailureActions read;
  read.resetPeriodSeconds = stored->dwResetPeriod;
  for (DWORD i = 0; stored->lpsaActions != nullptr && i < stored->cActions; ++i) {
    ServiceRecoveryAction action;
    action.type = static_cast<uint32_t>(stored->lpsaActions[i].Type);
    action.delayMilliseconds = stored->lpsaActions[i].Delay;
    read.actions.push_back(action);
  }
  *actions = read;
  return true;
}

bool ChangeFailureActions(ScHandle service, const ServiceFailureActions& actions) {
  // A list that is not null, even when empty: a null one would leave the actions as they are.
  std::vector<SC_ACTION> list(actions.actions.size() + 1);
  for (std::size_t i = 0; i < actions.actions.size(); ++i) {
    list[i].Type = static_cast<SC_ACTION_TYPE>(actions.actions[i].type);
    list[i].Delay = actions.actions[i].delayMilliseconds;
  }
  SERVICE_FAILURE_ACTIONSW change{};
  change.dwResetPeriod = actions.resetPeriodSeconds;
  change.lpRebootMsg = nullptr;  // null: left as it is
  change.lpCommand = nullptr;
  change.cActions = static_cast<DWORD>(actions.actions.size());
  change.lpsaActions = list.data();
  return ::ChangeServiceConfig2W(ToScHandle(service), SERVICE_CONFIG_FAILURE_ACTIONS, &change) !=
         FALSE;
}

}  // namespace vexa::win32
