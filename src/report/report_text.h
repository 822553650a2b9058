// The text of the reports of a stop, a dry run and a restore, line by line: every line goes through
// WriteReportLine, the one point where what other processes chose is made printable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "log/log_stream.h"
#include "report/verdicts.h"

namespace vexa {

/// Where a report's lines go: LogAlways, or LogDebug when the console carries a JSON document.
using ReportOut = LogStream& (*)();

/// Writes one line. Names, paths and notes come from other processes and the service manager,
/// which choose them: the whole line is made printable, so that no part of it can end the line or
/// reorder what follows.
void WriteReportLine(ReportOut out, const std::wstring& line);

/// "...VERDICT." or "...VERDICT (note)."
std::wstring VerdictTail(const wchar_t* text, const std::wstring& note);

/// "Service <name> (<display name>)", without the parentheses when the display name is empty.
std::wstring ServiceHead(const std::wstring& name, const std::wstring& displayName);

/// A service's verdict line: its head, then its verdict and note.
void WriteServiceLine(ReportOut out, const std::wstring& name, const std::wstring& displayName,
                      const wchar_t* verdict, const std::wstring& note);

/// "The service list could not be read (<error>): nothing was <done>."
void WriteServiceListUnread(ReportOut out, uint32_t error, const wchar_t* done);

/// One line of a summary: "<label>: <value>", the label right-aligned to `width` characters.
void WriteSummaryLine(ReportOut out, std::size_t width, const std::wstring& label,
                      const std::wstring& value);

/// Every line of `summary` whose count is not 0, as WriteSummaryLine writes them.
void WriteSummaryLines(ReportOut out, std::size_t width, const Summary& summary);

/// What ended a run early, for its report: "Ctrl-C", "Ctrl-Break", "the console was closed", ...
std::wstring InterruptionText(uint32_t event);
/// The JSON document's word for it: "ctrlC", "ctrlBreak", "consoleClosed", "logoff", "shutdown".
const char* InterruptionWord(uint32_t event);
/// "The run was interrupted (Ctrl-C) before it was done: what is listed is what it did."
void WriteInterruptedLine(ReportOut out, uint32_t event);

}  // namespace vexa
