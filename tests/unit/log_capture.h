// Helpers for tests that look at the log file: switching the log on and the expected prefix.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "log/log_stream.h"
#include "main/run.h"
#include "sim/sim_machine.h"

namespace vexa::testing {

/// The folder of the simulated machine's default executable, C:\Orvane\Core\bin\vexa.exe.
inline const std::wstring kExeFolder = L"C:\\Orvane\\Core\\bin";
inline const std::wstring kLogPath = L"C:\\Orvane\\Core\\bin\\vexa.log";

/// Switches the log on as a run with VEXA_DEBUG=1 does, then forgets the console output so far.
inline void TurnLogOn(sim::SimMachine& machine) {
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  OpenLog();
  machine.ClearConsole();
}

/// A fresh start inside one test: process state, environment, console and log file as before a
/// run, with the log switched on when asked.
inline void StartCase(sim::SimMachine& machine, bool logOn) {
  ResetProcessState();
  machine.env.clear();
  machine.DeleteFile(kLogPath);
  machine.ClearConsole();
  if (logOn) TurnLogOn(machine);
}

/// "<pid> <local time of the machine's clock> : ", worked out independently of LogStream.
inline std::string LogPrefix(const sim::SimMachine& machine, uint32_t pid) {
  std::time_t now = machine.now;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  return std::to_string(pid) + " " + stamp + " : ";
}

/// One line of the log file as the machine's own process writes it.
inline std::string LogLine(const sim::SimMachine& machine, const std::string& text) {
  return LogPrefix(machine, machine.selfPid) + text + "\r\n";
}

/// The lines of a file split at CR LF (the line ends dropped; a last line without one is kept).
inline std::vector<std::string> SplitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace vexa::testing
