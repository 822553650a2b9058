// What the unit tests of whole runs share besides the fixture (sim_run.h): the tool's own process
// ID, the console's lines and the questions the tests ask of them, and the pieces of a simulated
// installation that recur. Each piece adds exactly what the tests wrote by hand before, in the
// same order, so that a test that uses it sees the same machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_machine.h"

namespace vexa::sim {

using Lines = std::vector<std::wstring>;

/// The tool's own process on the simulated machine (SimMachine::selfPid).
constexpr uint32_t kSelf = 4242;
/// The tool's parent that AddShell adds.
constexpr uint32_t kShell = 4000;
/// The processes of OrvCore and of OrvAgent, which depends on OrvCore (AddCoreAndAgent).
constexpr uint32_t kCoreHost = 700;
constexpr uint32_t kAgentHost = 701;
/// The install dir's bin folder, with its separator: kBin + L"worker.exe".
inline const std::wstring kBin = kExeFolder + L"\\";
inline const std::wstring kProgramData = L"C:\\ProgramData";

/// Text of the ASCII range as bytes, for gtest's messages.
std::string Narrow(const std::wstring& text);
/// The lines narrowed, each ended by "\n", for a failure's trace.
std::string Dump(const Lines& lines);
bool HasLine(const Lines& lines, const std::wstring& line);
bool HasLineStarting(const Lines& lines, const std::wstring& start);
/// A summary line "<label>: <count>" as the text shows it: a count of 0 is a line that is not
/// there.
bool HasSummaryLine(const Lines& lines, const std::wstring& line);

/// vexa.exe of the bin folder as the tool's own process (kSelf).
SimProcess& AddSelf(SimMachine& m, const std::wstring& commandLine = L"vexa.exe --stop");
/// cmd.exe as the tool's parent (kShell), started at 500, before the installation's processes.
SimProcess& AddShell(SimMachine& m, const std::wstring& commandLine = L"cmd.exe");
/// coresvc.exe (kCoreHost) running OrvCore from `coreImagePath`, and agent.exe (kAgentHost)
/// running OrvAgent, which depends on OrvCore; both of the bin folder. Returns OrvAgent.
SimService& AddCoreAndAgent(SimMachine& m, const std::wstring& coreImagePath);
/// ProgramData set and made, where the journal goes.
void AddProgramData(SimMachine& m);

}  // namespace vexa::sim
