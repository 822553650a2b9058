#include "services/service_words.h"

#include "platform/platform.h"

namespace vexa {

const wchar_t* ServiceStateName(uint32_t state) {
  switch (state) {
    case win::kServiceStopped:
      return L"stopped";
    case win::kServiceStartPending:
      return L"start pending";
    case win::kServiceStopPending:
      return L"stop pending";
    case win::kServiceRunning:
      return L"running";
    case win::kServiceContinuePending:
      return L"continue pending";
    case win::kServicePausePending:
      return L"pause pending";
    case win::kServicePaused:
      return L"paused";
  }
  return L"";
}

namespace {
const wchar_t* const kStartTypeNames[] = {L"boot", L"system", L"auto", L"demand", L"disabled"};
}  // namespace

const wchar_t* StartTypeName(uint32_t startType) {
  return startType < 5 ? kStartTypeNames[startType] : L"";
}

bool StartTypeFromName(const std::wstring& name, uint32_t* startType) {
  for (uint32_t i = 0; i < 5; ++i) {
    if (name == kStartTypeNames[i]) {
      *startType = i;
      return true;
    }
  }
  return false;
}

}  // namespace vexa
