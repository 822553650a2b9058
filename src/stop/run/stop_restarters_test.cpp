// Restarters no parent shows, on the simulated machine: which Run and RunOnce values a stop finds
// by what they run, the line it gives each, the JSON document and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kill/protected_processes.h"
#include "report/json_text.h"
#include "sim/sim_run.h"
#include "stop/read/restarter_read.h"
#include "stop/run/stop.h"

namespace vexa {
namespace {

using sim::kInstallDir;
using sim::SimMachine;
using sim::SimRun;

using Lines = std::vector<std::wstring>;

const std::wstring kBin = L"C:\\Orvane\\Core\\bin\\";
const std::wstring kRun = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kUser = L"S-1-5-21-1-2-3-1001";
const std::wstring kUserRunOnce =
    L"HKU\\" + kUser + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const std::wstring kWowRun =
    L"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr uint32_t kSelf = 4242;
constexpr uint32_t kShell = 4000;

std::string Narrow(const std::wstring& text) { return Utf8FromWide(text); }

std::wstring Dump(const Lines& lines) {
  std::wstring text;
  for (const auto& line : lines) text += line + L"\n";
  return text;
}

void SetUpMachine(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "");
  m.selfParentPid = kShell;
  m.AddProcess(kSelf, kBin + L"vexa.exe", L"vexa.exe --stop");
  m.AddProcess(kShell, L"C:\\Windows\\System32\\cmd.exe", L"cmd.exe /c vexa.exe --stop")
      .creationTime = 500;
  // Every machine has Run values of other programs, and the default user's and a profile's
  // classes beside the profiles.
  m.SetRegistryString(kRun, L"SecurityHealth", L"C:\\Windows\\System32\\SecurityHealthSystray.exe");
  m.SetRegistryString(L"HKU\\.DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                      L"OvnTray", L"C:\\Orvane\\Core\\bin\\tray.exe");
  m.SetRegistryString(
      L"HKU\\" + kUser + L"_Classes\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"OvnTray",
      L"C:\\Orvane\\Core\\bin\\tray.exe");
}

TEST(StopRestarterTable, RunValuesThatNameTheInstallDirAreWarningsOfTheirOwn) {
  const std::wstring tray = L"Restarter: Run value " + kRun +
                            L"\\OvnTray starts C:\\Orvane\\Core\\bin\\tray.exe at the next "
                            L"logon...LEFT AS IT IS (it waits for a logon).";
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> arrange;
    std::vector<std::wstring> lines;  // every Restarter line, in order
  };
  const Case cases[] = {
      {"a quoted program of the install dir",
       [](SimMachine& m) {
         m.SetRegistryString(kRun, L"OvnTray", L"\"C:\\Orvane\\Core\\bin\\tray.exe\" /min");
       },
       {tray}},
      {"an unquoted program with its letters in another case",
       [](SimMachine& m) {
         m.SetRegistryString(kRun, L"OvnTray", L"c:\\orvane\\core\\bin\\TRAY.exe -quiet");
       },
       {L"Restarter: Run value " + kRun +
        L"\\OvnTray starts c:\\orvane\\core\\bin\\TRAY.exe at the next logon...LEFT AS IT IS (it "
        L"waits for a logon)."}},
      {"a program outside whose arguments name the install dir",
       [](SimMachine& m) {
         m.SetRegistryString(kRun, L"OvnAgent",
                             L"C:\\Tools\\agent.exe --home=C:\\Orvane\\Core --watch");
       },
       {L"Restarter: Run value " + kRun +
        L"\\OvnAgent starts C:\\Tools\\agent.exe at the next logon...LEFT AS IT IS (it waits for a "
        L"logon)."}},
      {"a neighbour whose name starts the same is not the installation's",
       [](SimMachine& m) {
         m.SetRegistryString(kRun, L"Core2", L"C:\\Orvane\\Core2\\bin\\tray.exe");
       },
       {}},
      {"an expanded value, the RunOnce of a profile and the 32-bit Run key",
       [](SimMachine& m) {
         m.SetRegistryString(kUserRunOnce, L"OvnFinish", L"C:\\Orvane\\Core\\bin\\finish.exe",
                             win::kRegExpandSz);
         m.SetRegistryString(kWowRun, L"OvnTray32", L"C:\\Orvane\\Core\\bin\\tray32.exe");
         m.registry[kRun].values.push_back({L"OvnBinary", 3, L""});
       },
       {L"Restarter: Run value " + kWowRun +
            L"\\OvnTray32 starts C:\\Orvane\\Core\\bin\\tray32.exe at the next logon...LEFT AS IT "
            L"IS (it waits for a logon).",
        L"Restarter: Run value " + kUserRunOnce +
            L"\\OvnFinish starts C:\\Orvane\\Core\\bin\\finish.exe at the next logon...LEFT AS IT "
            L"IS (it waits for a logon)."}},
      // A key that cannot be read hides none of the others.
      {"a Run key that may not be read",
       [](SimMachine& m) {
         m.SetRegistryString(kRun, L"OvnTray", L"C:\\Orvane\\Core\\bin\\tray.exe");
         m.registry[kWowRun].readError = win::kErrorAccessDenied;
       },
       {tray}},
      {"the profiles that cannot be listed",
       [](SimMachine& m) {
         m.SetRegistryString(kRun, L"OvnTray", L"C:\\Orvane\\Core\\bin\\tray.exe");
         m.SetRegistryString(kUserRunOnce, L"OvnFinish", L"C:\\Orvane\\Core\\bin\\finish.exe");
         m.registry[L"HKU"].readError = win::kErrorAccessDenied;
       },
       {tray}},
  };
  for (const bool dry : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (dry ? " (dry run)" : ""));
      SimRun run{sim::Start::kInInstallDir};
      SimMachine& m = run.machine;
      SetUpMachine(m);
      c.arrange(m);
      RecordProtectedProcesses();
      std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop"};
      if (dry) args.push_back(L"--dry-run");
      // A Run value waits for a logon: the stop is down, with a warning.
      EXPECT_EQ(run.RunVexa(args), 0);
      const Lines lines = run.ConsoleLines();
      SCOPED_TRACE(Narrow(Dump(lines)));
      Lines named;
      std::copy_if(lines.begin(), lines.end(), std::back_inserter(named),
                   [](const std::wstring& line) { return line.rfind(L"Restarter: ", 0) == 0; });
      EXPECT_EQ(named, c.lines);
      // The summary counts them, and is silent of them when there are none.
      const std::wstring count = L"Restarters left: " + std::to_wstring(c.lines.size());
      EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                            [&](const std::wstring& line) {
                              return line.find(L"Restarters left: ") != std::wstring::npos;
                            }),
                !c.lines.empty());
      if (!c.lines.empty()) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
          return line.find(count) != std::wstring::npos;
        }));
      }
      if (dry) {
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            L"A real run would exit with 0, unless a service does not stop or a "
                            L"process respawns."),
                  lines.end());
      }
    }
  }
}

TEST(StopRestarterTable, TheDocumentListsEachRunValueWithItsKindProgramAndResult) {
  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  SetUpMachine(m);
  m.SetRegistryString(kRun, L"OvnTray", L"\"C:\\Orvane\\Core\\bin\\tray.exe\" /min");
  RecordProtectedProcesses();
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--json"}), 0);
  std::wstring text;
  for (const std::wstring& line : run.ConsoleLines()) text += line + L"\n";
  const nlohmann::json doc = nlohmann::json::parse(Narrow(text));
  ASSERT_EQ(doc["restarters"].size(), 1u) << doc.dump(2);
  const nlohmann::json& tray = doc["restarters"][0];
  EXPECT_EQ(tray["kind"], "runValue");
  EXPECT_EQ(tray["name"], Narrow(kRun + L"\\OvnTray"));
  EXPECT_EQ(tray["program"], "C:\\Orvane\\Core\\bin\\tray.exe");
  EXPECT_EQ(tray["commandLine"], "\"C:\\Orvane\\Core\\bin\\tray.exe\" /min");
  EXPECT_EQ(tray["triggers"], nlohmann::json::array({"at the next logon"}));
  EXPECT_EQ(tray["action"], "leave");
  EXPECT_EQ(tray["result"], "leftAsItIs");
  EXPECT_EQ(tray["reason"], "waitsForLogon");
  EXPECT_EQ(doc["summary"]["restartersLeft"], 1);
  EXPECT_EQ(doc["exitStatus"], 0);
}

TEST(ProgramOfCommand, TakesTheProgramAsTheSystemWouldStartIt) {
  const struct {
    const wchar_t* command;
    const wchar_t* program;
  } cases[] = {
      {L"\"C:\\Program Files\\Orvane\\tray.exe\" /min", L"C:\\Program Files\\Orvane\\tray.exe"},
      {L"C:\\Program Files\\Orvane\\tray.exe /min", L"C:\\Program Files\\Orvane\\tray.exe"},
      {L"C:\\Orvane\\run.cmd", L"C:\\Orvane\\run.cmd"},
      {L"  C:\\Orvane\\tray -x", L"C:\\Orvane\\tray"},
      {L"\"C:\\Orvane\\no end", L"C:\\Orvane\\no end"},
      // ".exe" inside a folder's name is no end of the program.
      {L"C:\\a.exe.d\\b.exe -x", L"C:\\a.exe.d\\b.exe"},
      {L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgramOfCommand(c.command), c.program) << Narrow(c.command);
}

}  // namespace
}  // namespace vexa
