#include "report/report_text.h"

#include "platform/platform.h"

#include "log/printable_text.h"

namespace vexa {

void WriteReportLine(ReportOut out, const std::wstring& line) {
  out() << PrintableText(line) << EndLine;
}

std::wstring VerdictTail(const wchar_t* text, const std::wstring& note) {
  return std::wstring(L"...") + text + (note.empty() ? L"" : L" (" + note + L")") + L".";
}

std::wstring ServiceHead(const std::wstring& name, const std::wstring& displayName) {
  std::wstring head = L"Service " + name;
  if (!displayName.empty()) head += L" (" + displayName + L")";
  return head;
}

void WriteServiceLine(ReportOut out, const std::wstring& name, const std::wstring& displayName,
                      const wchar_t* verdict, const std::wstring& note) {
  WriteReportLine(out, ServiceHead(name, displayName) + VerdictTail(verdict, note));
}

void WriteServiceListUnread(ReportOut out, uint32_t error, const wchar_t* done) {
  WriteReportLine(out, L"The service list could not be read (" + std::to_wstring(error) +
                           L"): nothing was " + done + L".");
}

void WriteSummaryLine(ReportOut out, std::size_t width, const std::wstring& label,
                      const std::wstring& value) {
  // The subtraction is unsigned, so without the test a label longer than `width` would wrap to a
  // huge pad; it gets no padding instead. With width 19, "Elapsed" has 7 characters and gets 12
  // spaces.
  const std::size_t pad = label.size() < width ? width - label.size() : 0;
  WriteReportLine(out, std::wstring(pad, L' ') + label + L": " + value);
}

void WriteSummaryLines(ReportOut out, std::size_t width, const Summary& summary) {
  // A count of nothing says nothing to the reader; the JSON document keeps every count.
  for (const auto& line : summary.lines)
    if (line.second != 0) WriteSummaryLine(out, width, line.first, std::to_wstring(line.second));
}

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
  // An event outside the five keeps its number, so 3 reads "console event 3"; InterruptionWord
  // gives "other" for the same event.
  return L"console event " + std::to_wstring(event);
}

const char* InterruptionWord(uint32_t event) {
  switch (event) {
    case win::kCtrlCEvent:
      return "ctrlC";
    case win::kCtrlBreakEvent:
      return "ctrlBreak";
    case win::kCtrlCloseEvent:
      return "consoleClosed";
    case win::kCtrlLogoffEvent:
      return "logoff";
    case win::kCtrlShutdownEvent:
      return "shutdown";
    default:
      break;
  }
  return "other";
}

void WriteInterruptedLine(ReportOut out, uint32_t event) {
  WriteReportLine(out, L"The run was interrupted (" + InterruptionText(event) +
                           L") before it was done: what is listed is what it did.");
}

}  // namespace vexa
