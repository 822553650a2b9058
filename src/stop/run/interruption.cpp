#include "stop/run/interruption.h"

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

}  // namespace vexa
