#include "main/refusal.h"

#include "log/log_stream.h"
#include "main/usage.h"
#include "platform/platform.h"
#include "report/report_json.h"
#include "state/process_state.h"

namespace vexa {

const char* RefusalCodeName(RefusalCode code) {
  switch (code) {
    case RefusalCode::kCommandLineRejected:
      return "command-line-rejected";
    case RefusalCode::kPrivilegesNotAdjusted:
      return "privileges-not-adjusted";
    case RefusalCode::kInstallDirRefused:
      return "install-dir-refused";
    case RefusalCode::kComNotInitialized:
      return "com-not-initialized";
    case RefusalCode::kInstallDirLocked:
      return "install-dir-locked";
    case RefusalCode::kLockUnavailable:
      return "lock-unavailable";
    case RefusalCode::kInterrupted:
      return "interrupted";
  }
  // Reached only by a value that is none of the enumerators. With no default label above, a
  // compiler that checks enum switches can point out a code without a name.
  return "command-line-rejected";
}

std::wstring RunRefusal::Message() const {
  std::wstring text;
  for (const Line& line : lines) {
    // The separator goes in front of a line, so the text has no trailing line feed: "a" and "b"
    // give "a\nb".
    if (!text.empty()) text += L'\n';
    text += line.text;
  }
  return text;
}

void WriteRefusalLines(const RunRefusal& refusal) {
  for (const RunRefusal::Line& line : refusal.lines) {
    if (line.logged)
      LogAlways() << line.text << EndLine;
    else
      ConsoleLine(line.text);
  }
}

const wchar_t kHelpPointer[] = L"The options that start with -- are described by vexa.exe --help.";

int32_t EndBeforeReport(const RunRefusal& refusal, bool json) {
  const bool usage = refusal.code == RefusalCode::kCommandLineRejected;
  if (!json) {
    WriteRefusalLines(refusal);
    if (usage) PrintUsage();
    if (usage && refusal.pointToHelp) ConsoleLine(kHelpPointer);
    return refusal.exitStatus;
  }
  Platform& sys = Sys();
  // The log keeps what it always kept; only the console's share moves to standard error.
  const bool quiet = State().consoleQuiet;
  State().consoleQuiet = true;
  for (const RunRefusal::Line& line : refusal.lines) {
    if (line.logged) LogAlways() << line.text << EndLine;
    sys.ErrorWrite(line.text + L"\n");
  }
  State().consoleQuiet = quiet;
  if (usage) sys.ErrorWrite(std::wstring(kUsageText) + L"\n");
  if (usage && refusal.pointToHelp) sys.ErrorWrite(std::wstring(kHelpPointer) + L"\n");
  WriteErrorJson(RefusalCodeName(refusal.code), refusal.Message(), refusal.exitStatus);
  return refusal.exitStatus;
}

}  // namespace vexa
