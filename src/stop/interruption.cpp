#include "stop/interruption.h"

#include "log/log_stream.h"
#include "platform/platform.h"

namespace vexa {

InterruptionWatch::InterruptionWatch() {
  Platform& sys = Sys();
  watching_ = sys.WatchConsoleControl();
  if (!watching_)
    LogDebug() << L"Ctrl-C cannot be watched for (" << sys.GetLastError()
               << L"): it ends the run at once." << EndLine;
}

InterruptionWatch::~InterruptionWatch() {
  if (watching_) Sys().EndConsoleControlWatch();
}

uint32_t Interruption() { return Sys().ConsoleControlReceived(); }

std::wstring InterruptionText(uint32_t event) {
  switch (event) {
    case win::kCtrlCEvent:
      return L"Ctrl-C";
    case win::kCtrlBreakEvent:
      return L"Ctrl-Break";
    case win::kCtrlCloseEvent:
      return L"the console was closed";
    case win::kCtrlLogoffEvent:
      return L"the user logged off";
    case win::kCtrlShutdownEvent:
      return L"the system is shutting down";
    default:
      break;
  }
  return L"console event " + std::to_wstring(event);
}

}  // namespace vexa
