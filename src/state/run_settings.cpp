/*
 * Hands out the one settings object held in the process state, read-only through one accessor and
 * writable through the friends-only writer, so both sides share one copy.
 */
#include "state/run_settings.h"

#include "state/process_state.h"

namespace vexa {

const wchar_t* RunModeName(RunMode mode) {
  switch (mode) {
    case VEXA_NONE:
      return L"VEXA_NONE";
    case VEXA_LIST:
      return L"VEXA_LIST";
    case VEXA_BYNAME:
      return L"VEXA_BYNAME";
    case VEXA_BYPID:
      return L"VEXA_BYPID";
    case VEXA_AUTOKILL:
      return L"VEXA_AUTOKILL";
    case VEXA_STOP:
      return L"VEXA_STOP";
    case VEXA_RESTORE:
      return L"VEXA_RESTORE";
  }
  // A value outside the enum ends here and is named like no mode.
  return L"VEXA_NONE";
}

const RunSettings& Settings() { return State().settings; }

RunSettings& RunSettingsWriter::Settings() { return State().settings; }

}  // namespace vexa
