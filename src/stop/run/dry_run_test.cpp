// --dry-run and --json on the simulated machine: a dry run changes nothing and names the actions
// the real run then takes; the JSON document is alone on the console and carries other
// processes' text exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "report/json_text.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/journal/journal.h"

namespace vexa {
namespace {

using sim::kBin;
using sim::kProgramData;
using Json = nlohmann::json;
using sim::kInstallDir;
using sim::SimMachine;
using sim::SimRun;
using Lines = std::vector<std::wstring>;

// Two services (one depending on the other), workers, an excluded process, vexa's parent, a holder
// and an outside service: every kind of decision a stop makes.
void SetUpInstallation(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "fixwatch.exe\r\n");
  sim::AddProgramData(m);
  m.selfParentPid = 4000;
  m.AddProcess(4242, kBin + L"vexa.exe", L"vexa.exe --stop");
  m.AddProcess(4000, L"C:\\Windows\\System32\\cmd.exe", L"cmd.exe /c " + kBin + L"vexa.exe");
  m.FindProcess(4000)->creationTime = 500;
  for (uint32_t pid = 610; pid < 613; ++pid) m.AddProcess(pid, kBin + L"worker.exe", L"worker.exe");
  m.AddProcess(650, kBin + L"fixwatch.exe", L"fixwatch.exe");
  m.AddProcess(700, kBin + L"coresvc.exe", L"coresvc.exe");
  m.AddProcess(701, kBin + L"agent.exe", L"agent.exe");
  m.AddProcess(900, L"C:\\Windows\\System32\\spoolsv.exe", L"spoolsv.exe");
  m.AddProcess(960, L"C:\\Windows\\explorer.exe", L"explorer.exe").modules = {kBin + L"shell.dll"};
  m.scm.Add(L"OrvCore", L"\"" + kBin + L"coresvc.exe\" -service", 700);
  m.scm.Add(L"OrvAgent", kBin + L"agent.exe", 701).dependencies = {L"OrvCore"};
  m.scm.Add(L"Spooler", L"C:\\Windows\\System32\\spoolsv.exe", 900);
}

Json ConsoleJson(const SimMachine& m) {
  return Json::parse(Utf8FromWide(m.ConsoleText()), nullptr, false);
}

// What a run decided, as (name or pid, action), in report order.
std::vector<std::pair<std::string, std::string>> Actions(const Json& doc) {
  std::vector<std::pair<std::string, std::string>> actions;
  for (const Json& s : doc["services"]) actions.emplace_back(s["name"], s["action"]);
  for (const Json& p : doc["processes"])
    actions.emplace_back(std::to_string(p["processId"].get<uint32_t>()), p["action"]);
  for (const Json& h : doc["holders"])
    actions.emplace_back("holder " + std::to_string(h["processId"].get<uint32_t>()), h["action"]);
  return actions;
}

TEST(DryRunTable, ChangesNothingAndNamesTheActionsTheRealRunThenTakes) {
  const std::vector<std::vector<std::wstring>> extras = {
      {}, {L"--hold"}, {L"--kill-holders"}, {L"--hold", L"--kill-holders"}};
  for (const auto& extra : extras) {
    SCOPED_TRACE(extra.size());
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    m.forbidTerminate = true;
    std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop", L"--json", L"--dry-run"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run.RunVexa(args), 0);
    const Json dry = ConsoleJson(m);
    ASSERT_FALSE(dry.is_discarded()) << Utf8FromWide(m.ConsoleText());
    EXPECT_EQ(dry["mode"], "dryRun");
    for (const auto& service : m.scm.services) {
      EXPECT_EQ(service.stopRequests, 0);
      EXPECT_EQ(service.startType, win::kServiceAutoStart);
      EXPECT_EQ(service.state, win::kServiceRunning);
    }
    for (uint32_t pid : {610u, 611u, 612u, 650u, 700u, 701u, 900u, 960u})
      EXPECT_TRUE(m.IsAlive(pid)) << pid;
    EXPECT_FALSE(m.FileExists(JournalPath(kInstallDir)));
    EXPECT_TRUE(m.adminFolders.empty());
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.scm.OpenHandleCount(), 0);

    // The same machine stopped for real takes exactly those actions.
    m.forbidTerminate = false;
    run.StartCase(false);
    m.SetEnv(L"ProgramData", kProgramData);
    args.pop_back();
    args.resize(args.size() - extra.size());
    args.insert(args.end(), extra.begin(), extra.end());
    run.RunVexa(args);
    const Json real = ConsoleJson(m);
    ASSERT_FALSE(real.is_discarded()) << Utf8FromWide(m.ConsoleText());
    EXPECT_EQ(real["mode"], "stop");
    EXPECT_EQ(Actions(dry), Actions(real));
    for (std::size_t i = 0; i < dry["services"].size(); ++i)
      EXPECT_EQ(dry["services"][i]["startTypeAfter"], real["services"][i]["startTypeAfter"]) << i;
    // What the dry run gives of the state after is marked as its prediction; the stop's are facts.
    EXPECT_EQ(dry["predicted"], Json::array({"summary"}));
    EXPECT_EQ(real["predicted"], Json::array());
    for (const char* list : {"services", "processes", "holders"}) {
      for (const Json& item : dry[list]) {
        const Json& fields = item["predicted"];
        EXPECT_NE(std::find(fields.begin(), fields.end(), "result"), fields.end()) << item;
        if (item.contains("stateAfter")) {
          EXPECT_NE(std::find(fields.begin(), fields.end(), "stateAfter"), fields.end()) << item;
        }
      }
      for (const Json& item : real[list]) EXPECT_EQ(item["predicted"], Json::array()) << item;
    }
    EXPECT_FALSE(m.IsAlive(610));
  }
}

TEST(DryRunTable, ExitsZeroWhenTheInventoryWasMadeAndOneWhenItWasNot) {
  struct Case {
    const char* what;
    void (*breakIt)(SimMachine&);
    int32_t status;
    const wchar_t* line;
  };
  const Case cases[] = {
      {"everything readable", [](SimMachine&) {}, 0, L"    Services to stop: 2"},
      {"no process list", [](SimMachine& m) { m.failEnumProcesses = true; }, 1,
       L"The process list could not be read: nothing was stopped."},
      {"no service list", [](SimMachine& m) { m.scm.enumerateError = 5; }, 1,
       L"The service list could not be read (5): nothing was stopped."},
      {"a stubborn service is no failure of a dry run",
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->neverStops = true; }, 0,
       L"Service OrvCore (OrvCore Service)...WOULD STOP."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run(sim::Start::kInInstallDir);
    SetUpInstallation(run.machine);
    c.breakIt(run.machine);
    run.machine.forbidTerminate = true;
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--dry-run"}), c.status);
    const auto lines = run.ConsoleLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    if (c.status == 0) {
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          L"Process: (610) C:\\Orvane\\Core\\bin\\worker.exe...WOULD BE KILLED."),
                lines.end());
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          L"Dry run of C:\\Orvane\\Core (nothing was changed):"),
                lines.end());
    }
  }
}

// A typo in the install dir is no installation that is down, nor one that is locked: every kind of
// stop says the folder is not there, exits 1 and touches nothing.
TEST(DryRunTable, AStopOfAnInstallDirThatDoesNotExistSaysSoAndExitsOne) {
  const std::vector<std::vector<std::wstring>> kinds = {{L"--stop"},
                                                        {L"--stop", L"--dry-run"},
                                                        {L"--stop", L"--json"},
                                                        {L"--stop", L"--dry-run", L"--json"},
                                                        {L"--stop", L"--hold"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(Utf8FromWide(kind.back()) + " " + std::to_string(kind.size()));
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    m.forbidTerminate = true;
    // A file of that name is no install dir either.
    m.WriteFileBytes(L"C:\\Nowhere.txt", "x");
    for (const std::wstring dir : {L"C:\\Nowhere", L"C:\\Nowhere.txt"}) {
      run.StartCase(false);
      m.SetEnv(L"ProgramData", kProgramData);
      std::vector<std::wstring> args = {L"-d", dir};
      args.insert(args.end(), kind.begin(), kind.end());
      EXPECT_EQ(run.RunVexa(args), 1);
      const bool json = std::find(kind.begin(), kind.end(), L"--json") != kind.end();
      const std::wstring expected =
          L"The install dir " + dir + L" does not exist: nothing was stopped.";
      if (json) {
        const Json doc = ConsoleJson(m);
        ASSERT_FALSE(doc.is_discarded()) << Utf8FromWide(m.ConsoleText());
        EXPECT_EQ(doc["installDir"]["exists"], false);
        EXPECT_EQ(doc["exitStatus"], 1);
        EXPECT_EQ(doc["foreseenExitStatus"], nullptr);
        EXPECT_EQ(doc["services"], Json::array());
      } else {
        EXPECT_EQ(run.ConsoleLines(),
                  (Lines{expected, L"",
                         L"Result: NOT STOPPED (exit 1): the install dir " + dir +
                             L" does not exist: check the folder given with -d."}));
      }
      for (const auto& service : m.scm.services) EXPECT_EQ(service.stopRequests, 0);
      EXPECT_FALSE(m.FileExists(JournalPath(dir)));
    }
  }
}

TEST(DryRunTable, TheSummaryCountsWhatARealRunWouldDoAndForeseesItsExitStatus) {
  struct Case {
    const char* what;
    void (*change)(SimMachine&);
    std::vector<std::wstring> extra;
    Lines summary;  // the lines after the empty line that ends the verdicts, in order
    int foreseen;
  };
  const Lines head = {L"Dry run of C:\\Orvane\\Core (nothing was changed):", L"",
                      L"    Services to stop: 2"};
  const auto with = [&head](Lines tail) {
    Lines lines = head;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
  };
  const Case cases[] = {
      {"a holder would be left",
       [](SimMachine&) {},
       {},
       with({L"   Processes to kill: 5", L"   Processes skipped: 3", L"       Holders found: 1",
             L"", L"A real run would exit with 3: holders would be left.", L"",
             L"Result: DRY RUN: nothing was changed; a real run would exit with 3: (960) "
             L"C:\\Windows\\explorer.exe holds C:\\Orvane\\Core\\bin\\shell.dll: close it, or "
             L"run vexa again with --kill-holders."}),
       3},
      {"the holder would be killed",
       [](SimMachine&) {},
       {L"--kill-holders"},
       with({L"   Processes to kill: 5", L"   Processes skipped: 3", L"       Holders found: 1",
             L"     Holders to kill: 1", L"",
             L"A real run would exit with 0, unless a service does not stop or a process "
             L"respawns.",
             L"", L"Result: DRY RUN: nothing was changed; a real run would exit with 0."}),
       0},
      {"a member whose command line cannot be read",
       [](SimMachine& m) { m.FindProcess(612)->failCommandLineRead = true; },
       {L"--kill-holders"},
       with({L"   Processes to kill: 4", L"Processes not killed: 1", L"   Processes skipped: 3",
             L"       Holders found: 1", L"     Holders to kill: 1", L"",
             L"A real run would exit with 2: a process or service of the install dir would be "
             L"left running.",
             L"",
             L"Result: DRY RUN: nothing was changed; a real run would exit with 2: (612) "
             L"C:\\Orvane\\Core\\bin\\worker.exe is NOT KILLED: end it, then run vexa again."}),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool json : {false, true}) {
      SimRun run(sim::Start::kInInstallDir);
      SetUpInstallation(run.machine);
      c.change(run.machine);
      run.machine.forbidTerminate = true;
      std::vector<std::wstring> args = {L"-d", kInstallDir, L"--stop", L"--dry-run"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      if (json) args.push_back(L"--json");
      // The dry run itself succeeded.
      EXPECT_EQ(run.RunVexa(args), 0);
      if (json) {
        const Json doc = ConsoleJson(run.machine);
        EXPECT_EQ(doc["foreseenExitStatus"], c.foreseen) << doc.dump(2);
        EXPECT_EQ(doc["exitStatus"], 0);
        continue;
      }
      const Lines lines = run.ConsoleLines();
      const auto at = std::find(lines.begin(), lines.end(), head.front());
      ASSERT_NE(at, lines.end());
      EXPECT_EQ(Lines(at, lines.end()), c.summary);
    }
  }
}

TEST(StopJson, TextFromOtherProcessesComesOutExactly) {
  SimRun run(sim::Start::kInInstallDir);
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  // Quotes, backslashes, control characters and non-Latin letters, in a path and a command line.
  const std::wstring path = kBin + L"\u0436\u4e2d \"q\".exe";
  // A zero character too, which the length of the string counts: what follows it is shown as well.
  const std::wstring commandLine = std::wstring(L"\"") + path +
                                   L"\" --x=\"a\\\\b\"\t\x01\x1f\r\n\u00e9" +
                                   std::wstring(1, L'\0') + L" after the zero";
  m.AddProcess(620, path, commandLine);
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--json"}), 3);
  EXPECT_NE(m.ConsoleText().find(L"\u00e9\\u0000 after the zero\""), std::wstring::npos)
      << Utf8FromWide(m.ConsoleText());
  // The console holds the document and nothing else.
  const Json doc = ConsoleJson(m);
  ASSERT_FALSE(doc.is_discarded()) << Utf8FromWide(m.ConsoleText());
  bool found = false;
  for (const Json& p : doc["processes"]) {
    if (p["processId"] != 620) continue;
    found = true;
    EXPECT_EQ(WideFromUtf8(p["exePath"].get<std::string>()), path);
    EXPECT_EQ(WideFromUtf8(p["commandLine"].get<std::string>()), commandLine);
    EXPECT_EQ(p["reasons"], Json::array({"exePath"}));
    EXPECT_EQ(p["result"], "killed");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(doc["exitStatus"], 3);
  EXPECT_EQ(doc["installDir"]["given"], "C:\\Orvane\\Core");
  EXPECT_EQ(doc["startTime"], "2021-06-23T19:40:33Z");
  EXPECT_EQ(doc["holders"][0]["modules"], Json::array({"C:\\Orvane\\Core\\bin\\shell.dll"}));
  EXPECT_EQ(doc["services"][0]["stateBefore"], "running");
  EXPECT_EQ(doc["services"][0]["stateAfter"], "stopped");
  EXPECT_EQ(doc["summary"]["servicesStopped"], 2);
}

TEST(StopJson, AForcedServiceIsCountedApartFromTheStoppedOnes) {
  SimRun run(sim::Start::kInInstallDir);
  SimMachine& m = run.machine;
  SetUpInstallation(m);
  m.AddProcess(710, kBin + L"stubborn.exe", L"stubborn.exe");
  m.scm.Add(L"OrvStubborn", kBin + L"stubborn.exe", 710).neverStops = true;
  EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--timeout", L"10", L"--json"}), 3);
  const Json doc = ConsoleJson(m);
  ASSERT_FALSE(doc.is_discarded()) << Utf8FromWide(m.ConsoleText());
  EXPECT_EQ(doc["summary"]["servicesStopped"], 2);
  EXPECT_EQ(doc["summary"]["servicesForced"], 1);
  EXPECT_EQ(doc["foreseenExitStatus"], nullptr);
}

TEST(StopJson, DiagnosticsAndTheTextLinesGoToTheLogOnlyWithTheDebugSwitchOn) {
  const bool logOn[] = {false, true};
  for (bool on : logOn) {
    SCOPED_TRACE(on);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    // A process that ends between the list and the look at it: the provider says so on the log.
    sim::SimProcess& gone = m.AddProcess(630, kBin + L"gone.exe", L"gone.exe");
    gone.ntStatus = win::kStatusAccessDenied;
    gone.failImageFileName = true;  // nothing of it can be read any more
    if (on) run.LogOn();
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--json"}), 3);
    const Json doc = ConsoleJson(m);
    EXPECT_FALSE(doc.is_discarded()) << Utf8FromWide(m.ConsoleText());
    const auto log = run.LogFileLines();
    EXPECT_EQ(std::find(log.begin(), log.end(), L"   Services stopped: 2") != log.end(), on);
  }
}

}  // namespace
}  // namespace vexa
