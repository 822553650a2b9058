/*
 * Installs a simulated machine as the process-wide platform, runs the tool against it, and turns
 * the console and log bytes it leaves into lines that tests can compare. Construction installs the
 * machine before resetting the tool's state, and destruction resets that state before removing the
 * machine. The platform is a single global slot, so two runs must not overlap.
 */
#include "sim/sim_run.h"

#include <gtest/gtest.h>

#include <ctime>

#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/run.h"
#include "state/run_settings.h"

namespace vexa::sim {

// The header declares own_ before machine, so own_ is already built when the reference binds to
// it.
SimRun::SimRun(Start start) : own_(std::make_unique<SimMachine>()), machine(*own_) { Begin(start); }

SimRun::SimRun(SimMachine& external, Start start) : machine(external) { Begin(start); }

void SimRun::Begin(Start start) {
  machine.onViolation = [](const std::string& what) { ADD_FAILURE() << what; };
  SetPlatform(&machine);
  ResetToolState();
  if (start == Start::kInInstallDir) {
    EditSettings().installDir = kInstallDir;
    EditSettings().matchDir = kInstallDir;
    RecordProtectedProcesses();
  }
}

SimRun::~SimRun() {
  ResetToolState();
  SetPlatform(nullptr);
}

void SimRun::LogOn() {
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  OpenLog();
  // A failure here returns from LogOn only: the caller carries on, with the console not cleared.
  ASSERT_TRUE(Log().IsFileOpen());
  machine.ClearConsole();
}

// Does not go through Begin, so the kInInstallDir setup is not applied again.
void SimRun::StartCase(bool logOn) {
  ResetToolState();
  machine.env.clear();
  machine.DeleteFile(kLogPath);
  machine.ClearConsole();
  if (logOn) LogOn();
}

std::vector<std::wstring> SimRun::ConsoleLines() const {
  return SplitLines(machine.ConsoleText(), L"\n");
}

std::vector<std::wstring> SimRun::LogFileLines() const {
  const std::string bytes = machine.ReadFileBytes(kLogPath);
  std::wstring text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    // Widens byte by byte without decoding; the unsigned cast keeps 0xE9 as U+00E9 instead of
    // sign-extending it.
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
  }
  const std::wstring pid = std::to_wstring(machine.selfPid) + L" ";
  std::vector<std::wstring> lines;
  for (const std::wstring& line : SplitLines(text, L"\n")) {
    // The timestamp takes 19 characters and " : " takes 3, so pid 1234 gives 5 + 19 + 3 = 27.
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

std::vector<std::wstring> SimRun::LogFileLinesAfterSeparator() const {
  std::vector<std::wstring> lines = LogFileLines();
  EXPECT_FALSE(lines.empty());
  // EXPECT_FALSE does not stop the function, and erasing from an empty vector is undefined.
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

int32_t SimRun::RunVexa(std::vector<std::wstring> args) {
  args.insert(args.begin(), kExePath);
  // Holds pointers into args, which must stay unchanged until Run returns.
  std::vector<const wchar_t*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  return Run(static_cast<int>(argv.size()), argv.data());
}

void SimRun::WriteEmptyExcludeFile() { machine.WriteFileBytes(kExcludePath, "# no entries\r\n"); }

std::string LogPrefix(const SimMachine& machine, uint32_t pid) {
  std::time_t now = machine.now;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  return std::to_string(pid) + " " + stamp + " : ";
}

// Reads the clock when called, so it matches a logged line only if machine.now still shows the
// same second.
std::string LogLine(const SimMachine& machine, const std::string& text) {
  return LogPrefix(machine, machine.selfPid) + text + "\r\n";
}

}  // namespace vexa::sim
