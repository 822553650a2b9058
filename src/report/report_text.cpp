#include "report/report_text.h"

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

void WriteSummaryLine(ReportOut out, std::size_t width, const std::wstring& label,
                      const std::wstring& value) {
  const std::size_t pad = label.size() < width ? width - label.size() : 0;
  WriteReportLine(out, std::wstring(pad, L' ') + label + L": " + value);
}

void WriteSummaryLines(ReportOut out, std::size_t width, const Summary& summary) {
  for (const auto& line : summary.lines)
    WriteSummaryLine(out, width, line.first, std::to_wstring(line.second));
}

}  // namespace vexa
