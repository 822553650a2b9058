/*
 * Asks the tests' questions of console lines and puts recurring pieces of an installation into a
 * SimMachine. The line helpers compare whole lines or their beginnings and change nothing, while
 * the Add helpers write processes, services and folders straight into the machine they are given.
 */
#include "sim/sim_kit.h"

#include <algorithm>

namespace vexa::sim {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string Dump(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) text += Narrow(line) + "\n";
  return text;
}

bool HasLine(const Lines& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A count of 0 turns the question round: for "Killed: 0" the final digit is cut, and a line that
// starts with "Killed: ", such as "Killed: 3", makes the answer false.
bool HasSummaryLine(const Lines& lines, const std::wstring& line) {
  const std::wstring zero = L": 0";
  if (line.size() < zero.size() || line.compare(line.size() - zero.size(), zero.size(), zero) != 0)
    return HasLine(lines, line);
  return !HasLineStarting(lines, line.substr(0, line.size() - 1));
}

bool HasLineStarting(const Lines& lines, const std::wstring& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
    return line.compare(0, start.size(), start) == 0;
  });
}

SimProcess& AddSelf(SimMachine& m, const std::wstring& commandLine) {
  return m.AddProcess(kSelf, kBin + L"vexa.exe", commandLine);
}

SimProcess& AddShell(SimMachine& m, const std::wstring& commandLine) {
  m.selfParentPid = kShell;
  SimProcess& shell = m.AddProcess(kShell, L"C:\\Windows\\System32\\cmd.exe", commandLine);
  // AddProcess dates a process 2000 plus its ID, so kCoreHost starts at 2700, well after this.
  shell.creationTime = 500;
  return shell;
}

SimService& AddCoreAndAgent(SimMachine& m, const std::wstring& coreImagePath) {
  m.AddProcess(kCoreHost, kBin + L"coresvc.exe", L"coresvc.exe");
  m.AddProcess(kAgentHost, kBin + L"agent.exe", L"agent.exe");
  m.scm.Add(L"OrvCore", coreImagePath, kCoreHost);
  SimService& agent = m.scm.Add(L"OrvAgent", kBin + L"agent.exe", kAgentHost);
  agent.dependencies = {L"OrvCore"};
  return agent;
}

void AddProgramData(SimMachine& m) {
  m.SetEnv(L"ProgramData", kProgramData);
  m.MakeFolder(kProgramData);
}

}  // namespace vexa::sim
