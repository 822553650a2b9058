// The one fixture of the unit tests: a simulated machine installed as the platform, the tool's
// process-wide state reset around it, and the console and log file read back as lines. A test
// makes one per test or per table row, around a machine of its own or one the test derived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/run_settings_for_tests.h"
#include "sim/sim_machine.h"

namespace vexa::sim {

/// What a run starts from besides the reset state.
enum class Start {
  kFresh,         // nothing set: the tool finds its install dir itself, if the test asks it to
  kInInstallDir,  // the install dir set to kInstallDir and the tool's own process protected
};

class SimRun {
 public:
  /// A machine of the run's own.
  explicit SimRun(Start start = Start::kFresh);
  /// A machine the test made (often one that changes some call); it must outlive the run.
  explicit SimRun(SimMachine& machine, Start start = Start::kFresh);
  ~SimRun();
  SimRun(const SimRun&) = delete;
  SimRun& operator=(const SimRun&) = delete;

  /// Switches the log on as a run with VEXA_DEBUG=1 does, then forgets the console so far.
  void LogOn();
  /// A fresh start inside one test: process state, environment, console and log file as before a
  /// run, with the log switched on when asked.
  void StartCase(bool logOn);

  std::vector<std::wstring> ConsoleLines() const;
  /// The log file's lines with their "<pid> <timestamp> : " prefix taken off. A line without the
  /// prefix is returned as "<no prefix>" + its text, so that comparisons show it.
  std::vector<std::wstring> LogFileLines() const;
  /// The log file's lines after the separator line that OpenLog wrote.
  std::vector<std::wstring> LogFileLinesAfterSeparator() const;

  /// Runs the tool with these arguments (the program path is added).
  int32_t RunVexa(std::vector<std::wstring> args);
  /// An exclusion file with no entries, so that only the protection of the tool's own process and
  /// its ancestors holds.
  void WriteEmptyExcludeFile();

 private:
  void Begin(Start start);

  std::unique_ptr<SimMachine> own_;

 public:
  SimMachine& machine;
};

/// Splits text at every `lineEnd`; a last line without one is kept, and a text that ends with one
/// gives no empty last line.
template <typename Char>
std::vector<std::basic_string<Char>> SplitLines(const std::basic_string<Char>& text,
                                                const Char* lineEnd) {
  const std::basic_string<Char> end(lineEnd);
  std::vector<std::basic_string<Char>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t found = text.find(end, start);
    if (found == std::basic_string<Char>::npos) found = text.size();
    lines.push_back(text.substr(start, found - start));
    start = found + end.size();
  }
  return lines;
}

/// "<pid> <local time of the machine's clock> : ", worked out independently of LogStream.
std::string LogPrefix(const SimMachine& machine, uint32_t pid);
/// One line of the log file as the machine's own process writes it.
std::string LogLine(const SimMachine& machine, const std::string& text);

}  // namespace vexa::sim
