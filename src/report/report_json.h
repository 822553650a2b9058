// The report of a stop, a dry run or a restore as one JSON document, for scripts, and the document
// of a run that ended before it had a report.
#pragma once

#include <cstdint>
#include <string>

#include "report/restore_report.h"
#include "report/stop_report.h"

namespace vexa {

/// The version of every JSON document the tool writes, "major.minor": the major number changes
/// where a field goes or changes its meaning or an enum word changes; the minor number where
/// fields or reason codes are added.
inline constexpr const char* kJsonSchemaVersion = "3.1";

/// The document, UTF-8, ending in a line end; `exitStatus` is the run's. The host name, the end
/// time and the system's texts for error codes are read as it is made.
std::string StopReportJson(const StopReport& report, int32_t exitStatus);

/// Writes the document to the console, alone.
void WriteStopReportJson(const StopReport& report, int32_t exitStatus);

/// The document of a restore, with the fields of a stop's that a restore has no part in empty.
std::string RestoreReportJson(const RestoreReport& report, int32_t exitStatus);
void WriteRestoreReportJson(const RestoreReport& report, int32_t exitStatus);

/// The version of vexa, "1.2.3", as the project's build gives it.
const char* ToolVersion();

/// The document of a run that ended before its report: the tool, its version, the mode "error",
/// the error's stable code and its message, and the exit status; UTF-8, ending in a line end.
std::string ErrorJson(const std::string& code, const std::wstring& message, int32_t exitStatus);

/// Writes that document to the console, alone.
void WriteErrorJson(const std::string& code, const std::wstring& message, int32_t exitStatus);

}  // namespace vexa
