// The report of a stop, a dry run or a restore as one JSON document, for scripts.
#pragma once

#include <cstdint>
#include <string>

#include "report/stop_report.h"

namespace vexa {

/// The document, UTF-8, ending in a line end; `exitStatus` is the run's. The host name, the end
/// time and the system's texts for error codes are read as it is made.
std::string StopReportJson(const StopReport& report, int32_t exitStatus);

/// Writes the document to the console, alone.
void WriteStopReportJson(const StopReport& report, int32_t exitStatus);

}  // namespace vexa
