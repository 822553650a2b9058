// Shared set-up for the tests of the process providers, the kill primitives and the run modes: a
// simulated machine installed as the platform, the install dir, the log switched on, and the
// console and log file read back as lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/run.h"
#include "sim/sim_machine.h"
#include "unit/run_settings_for_tests.h"

namespace vexa::test {

inline const std::wstring kInstallDir = L"C:\\Orvane\\Core";
inline const std::wstring kLogPath = L"C:\\Orvane\\Core\\bin\\vexa.log";
inline const std::wstring kExcludePath = L"C:\\Orvane\\Core\\bin\\vexa_exclude.dat";

/// Splits text at '\n'; a text that ends in '\n' gives no empty last line.
inline std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// A simulated machine for one test (or one table row): the platform, the process-wide state reset,
/// the install dir set and the tool's own process recorded as protected.
class SimRun {
 public:
  SimRun() {
    EditSettings().installDir = kInstallDir;
    RecordProtectedProcesses();
  }

  /// Switches the log on as a run with VEXA_DEBUG=1 does, then forgets the console so far.
  void LogOn() {
    machine.SetEnv(L"VEXA_DEBUG", L"1");
    OpenLog();
    ASSERT_TRUE(Log().IsFileOpen());
    machine.ClearConsole();
  }

  std::vector<std::wstring> ConsoleLines() const { return SplitLines(machine.ConsoleText()); }

  /// The log file's lines with their "<pid> <timestamp> : " prefix taken off. A line without the
  /// prefix is returned as "<no prefix>" + its text, so that comparisons show it.
  std::vector<std::wstring> LogFileLines() const {
    const std::string bytes = machine.ReadFileBytes(kLogPath);
    std::wstring text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
      text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
    }
    const std::wstring pid = std::to_wstring(machine.selfPid) + L" ";
    std::vector<std::wstring> lines;
    for (const std::wstring& line : SplitLines(text)) {
      const std::size_t prefix = pid.size() + 19 + 3;
      if (line.compare(0, pid.size(), pid) == 0 && line.size() >= prefix &&
          line.compare(pid.size() + 19, 3, L" : ") == 0) {
        lines.push_back(line.substr(prefix));
      } else {
        lines.push_back(L"<no prefix>" + line);
      }
    }
    return lines;
  }

  /// The log file's lines after the separator line that OpenLog wrote.
  std::vector<std::wstring> LogFileLinesAfterSeparator() const {
    std::vector<std::wstring> lines = LogFileLines();
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  /// Runs the tool with these arguments (the program path is added).
  int32_t RunVexa(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"C:\\Orvane\\Core\\bin\\vexa.exe");
    std::vector<const wchar_t*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return Run(static_cast<int>(argv.size()), argv.data());
  }

  /// An exclusion file with no entries, so that only the protection of the tool's own process and
  /// its ancestors holds.
  void WriteEmptyExcludeFile() { machine.WriteFileBytes(kExcludePath, "# no entries\r\n"); }

  sim::SimMachine machine;

 private:
  sim::SimScope scope_{machine};
};

}  // namespace vexa::test
