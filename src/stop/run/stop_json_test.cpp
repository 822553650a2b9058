// The JSON document on the simulated machine, as a script that must keep working across versions
// reads it: its version, host and times, a code beside every note, the system's text beside every
// error code, enum words without spaces. With VEXA_JSON_OUT set, the documents are kept there for
// the test sim-json-schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/json_text.h"
#include "sim/sim_kit.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::kBin;
using sim::kProgramData;
using Json = nlohmann::json;
using sim::kInstallDir;
using sim::SimMachine;
using sim::SimRun;

const char* const kAccessDenied = "Access is denied.";

// Two services, a worker, an excluded watcher, an outside service and a holder of a DLL.
void SetUpInstallation(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "fixwatch.exe\r\n");
  m.SetEnv(L"ProgramData", kProgramData);
  m.MakeFolder(kProgramData);
  m.AddProcess(4242, kBin + L"vexa.exe", L"vexa.exe --stop");
  m.AddProcess(610, kBin + L"worker.exe", L"worker.exe");
  m.AddProcess(650, kBin + L"fixwatch.exe", L"fixwatch.exe");
  m.AddProcess(700, kBin + L"coresvc.exe", L"coresvc.exe");
  m.AddProcess(701, kBin + L"agent.exe", L"agent.exe");
  m.AddProcess(900, L"C:\\Windows\\System32\\spoolsv.exe", L"spoolsv.exe");
  m.AddProcess(960, L"C:\\Windows\\explorer.exe", L"explorer.exe").modules = {kBin + L"shell.dll"};
  m.scm.Add(L"OrvCore", L"\"" + kBin + L"coresvc.exe\" -service", 700);
  m.scm.Add(L"OrvAgent", kBin + L"agent.exe", 701).dependencies = {L"OrvCore"};
  m.scm.Add(L"Spooler", L"C:\\Windows\\System32\\spoolsv.exe", 900);
  // FormatMessageW's text ends in a line end, which the document leaves out.
  m.wmi.systemMessages[5] = L"Access is denied.\r\n";
  m.wmi.systemMessages[1053] =
      L"The service did not respond to the start or control request in a "
      L"timely fashion.\r\n";
}

// Keeps a document in the folder VEXA_JSON_OUT names, when it is set, for the schema check.
void KeepDocument(const std::string& text) {
  const char* folder = std::getenv("VEXA_JSON_OUT");
  if (folder == nullptr || *folder == '\0') return;
  static int count = 0;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream(std::filesystem::path(folder) / ("sim-" + std::to_string(count++) + ".json"),
                std::ios::binary)
      << text;
}

Json RunJson(SimRun& run, std::vector<std::wstring> extra, int32_t* status = nullptr) {
  std::vector<std::wstring> args = {L"-d", kInstallDir, L"--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const int32_t exit = run.RunVexa(args);
  if (status != nullptr) *status = exit;
  const std::string text = Utf8FromWide(run.machine.ConsoleText());
  KeepDocument(text);
  Json doc = Json::parse(text, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << text;
  return doc;
}

// What holds for every object of every document: a note has its code and an object without a
// note has none; every error code has the system's text where the system has one; every word a
// script compares is one word.
void ExpectReadableByScripts(const Json& doc) {
  const auto oneWord = [](const Json& word) {
    EXPECT_TRUE(word.is_null() || word.get<std::string>().find(' ') == std::string::npos) << word;
  };
  oneWord(doc["mode"]);
  for (const char* list : {"services", "processes", "holders"}) {
    for (const Json& item : doc[list]) {
      SCOPED_TRACE(item.dump());
      EXPECT_EQ(item["why"].is_null(), item["reason"].is_null());
      EXPECT_NE(item["reason"], "other");
      for (const char* field :
           {"action", "result", "stateBefore", "stateAfter", "startTypeBefore", "startTypeAfter"})
        if (item.contains(field)) oneWord(item[field]);
      if (item.contains("reasons"))
        for (const Json& reason : item["reasons"]) oneWord(reason);
      // A const object has no operator[] for a field it lacks: holders carry no error code.
      if (item.contains("errorCode") && item["errorCode"] == 0) {
        EXPECT_TRUE(item["errorMessage"].is_null());
      }
      if (item.contains("errorCode") && item["errorCode"] == 5) {
        EXPECT_EQ(item["errorMessage"], kAccessDenied);
      }
    }
  }
}

const Json* Find(const Json& doc, const std::string& list, const Json& key) {
  const char* field = list == "services" ? "name" : "processId";
  for (const Json& item : doc[list])
    if (item[field] == key) return &item;
  return nullptr;
}

// OrvCore ignores the stop request, so that it is forced, and its recovery restarts it at once.
sim::SimService& ForcedWithRecovery(SimMachine& m) {
  sim::SimService& core = *m.scm.Find(L"OrvCore");
  core.neverStops = true;
  core.failureActions.actions = {{win::kScActionRestart, 0}};
  return core;
}

TEST(StopJsonTable, EveryNoteComesWithItsStableCode) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&)> setUp;
    std::vector<std::wstring> before;  // a run on the same machine first
    std::vector<std::wstring> args;
    const char* list;
    Json key;
    const char* result;
    Json reason;
    uint32_t errorCode;
  };
  const Case cases[] = {
      {"an excluded process", nullptr, {}, {L"--stop"}, "processes", 650, "skipped", "excluded", 0},
      {"a service whose process is excluded",
       [](SimMachine& m) { m.scm.Add(L"OrvWatch", kBin + L"fixwatch.exe", 650); },
       {},
       {L"--stop"},
       "services",
       "OrvWatch",
       "skipped",
       "excluded",
       0},
      {"vexa's own parent in the install dir",
       [](SimMachine& m) {
         m.AddProcess(620, kBin + L"launcher.exe", L"launcher.exe").creationTime = 500;
         m.selfParentPid = 620;
       },
       {},
       {L"--stop"},
       "processes",
       620,
       "skipped",
       "protected",
       0},
      {"a service whose process cannot be ended",
       [](SimMachine& m) {
         m.scm.Find(L"OrvCore")->neverStops = true;
         m.FindProcess(700)->terminateError = 5;
       },
       {},
       {L"--stop", L"--timeout", L"1"},
       "services",
       "OrvCore",
       "stillRunning",
       "processNotEnded",
       0},
      {"a holder without --kill-holders has no note",
       nullptr,
       {},
       {L"--stop"},
       "holders",
       960,
       "leftRunning",
       nullptr,
       0},
      {"a holder whose handles cannot be examined",
       [](SimMachine& m) {
         sim::SimHandle db;
         db.value = 4;
         db.path = L"C:\\Orvane\\Core\\data\\db.lck";
         sim::SimProcess& scanner = m.AddProcess(970, L"C:\\Tools\\scan.exe", L"scan.exe");
         scanner.handles = {db};
         scanner.openDupError = 5;
       },
       {},
       {L"--stop"},
       "holders",
       970,
       "notExamined",
       "notExamined",
       0},
      {"vexa's caller sitting in the bin folder",
       [](SimMachine& m) {
         sim::SimHandle bin;
         bin.value = 4;
         bin.object = sim::SimHandle::Object::kFolder;
         bin.path = L"C:\\Orvane\\Core\\bin";
         sim::SimProcess& shell = m.AddProcess(4100, L"C:\\Windows\\cmd.exe", L"cmd.exe");
         shell.creationTime = 500;
         shell.handles = {bin};
         m.selfParentPid = 4100;
       },
       {},
       {L"--stop"},
       "holders",
       4100,
       "leftAlone",
       "heldByCaller",
       0},
      {"a held service",
       nullptr,
       {},
       {L"--stop", L"--hold"},
       "services",
       "OrvCore",
       "stopped",
       "held",
       0},
      {"a service that cannot be held",
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->changeConfigError = 5; },
       {},
       {L"--stop", L"--hold"},
       "services",
       "OrvCore",
       "stopped",
       "notHeld",
       5},
      {"a restored service that does not start",
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->startError = 1053; },
       {L"-d", kInstallDir, L"--stop", L"--hold"},
       {L"--restore"},
       "services",
       "OrvCore",
       "notStarted",
       "startFailed",
       1053},
      {"a forced service whose failure actions could not be suspended",
       [](SimMachine& m) { ForcedWithRecovery(m).changeFailureActionsErrors = {5}; },
       {},
       {L"--stop", L"--timeout", L"2"},
       "services",
       "OrvCore",
       "forcedMayRestart",
       "recoveryNotSuspended",
       5},
      {"a forced service whose failure actions could not be put back",
       [](SimMachine& m) {
         ForcedWithRecovery(m).changeFailureActionsErrors = {0, 1061};
       },
       {},
       {L"--stop", L"--timeout", L"2"},
       "services",
       "OrvCore",
       "forced",
       "recoveryOff",
       1061},
      {"a restored service whose failure actions cannot be put back",
       [](SimMachine& m) {
         ForcedWithRecovery(m).changeFailureActionsErrors = {0, 5};
       },
       {L"-d", kInstallDir, L"--stop", L"--hold", L"--timeout", L"2"},
       {L"--restore"},
       "services",
       "OrvCore",
       "notStarted",
       "recoveryNotRestored",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    if (c.setUp) c.setUp(m);
    if (!c.before.empty()) {
      run.RunVexa(c.before);
      run.StartCase(false);
      m.SetEnv(L"ProgramData", kProgramData);
    }
    const Json doc = RunJson(run, c.args);
    ExpectReadableByScripts(doc);
    const Json* item = Find(doc, c.list, c.key);
    ASSERT_NE(item, nullptr) << doc.dump(2);
    EXPECT_EQ((*item)["result"], c.result) << item->dump(2);
    EXPECT_EQ((*item)["reason"], c.reason) << item->dump(2);
    EXPECT_EQ((*item)["why"].is_null(), c.reason.is_null()) << item->dump(2);
    if (item->contains("errorCode")) {
      EXPECT_EQ((*item)["errorCode"], c.errorCode);
    }
    if (c.errorCode == 1053) {
      EXPECT_EQ((*item)["errorMessage"],
                "The service did not respond to the start or control request in a timely "
                "fashion.");
    }
  }
}

// The counts of the start types come from the rows: a hold counts the services it disabled and
// restores none; a restore counts the start types it put back and holds none.
TEST(StopJsonTable, AHoldCountsItsHoldsAndARestoreTheStartTypesItPutBack) {
  struct Case {
    const char* what;
    std::vector<std::wstring> before;
    std::vector<std::wstring> args;
    int held;
    int restored;
  };
  const Case cases[] = {
      {"a hold", {}, {L"--stop", L"--hold"}, 2, 0},
      {"a plain stop", {}, {L"--stop"}, 0, 0},
      {"a restore", {L"-d", kInstallDir, L"--stop", L"--hold"}, {L"--restore"}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    if (!c.before.empty()) {
      run.RunVexa(c.before);
      run.StartCase(false);
      m.SetEnv(L"ProgramData", kProgramData);
    }
    const Json doc = RunJson(run, c.args);
    EXPECT_EQ(doc["summary"]["servicesHeld"], c.held) << doc["summary"].dump(2);
    EXPECT_EQ(doc["summary"]["startTypesRestored"], c.restored) << doc["summary"].dump(2);
  }
}

TEST(StopJsonTable, TheDocumentNamesItsVersionItsHostAndWhenTheRunEnded) {
  struct Case {
    const char* what;
    uint32_t hostNameError;
    uint32_t serviceListError;
    Json hostName;
    Json serviceListErrorMessage;
  };
  const Case cases[] = {
      {"everything read", 0, 0, "app01.corp.example", nullptr},
      {"no host name, no service list", 5, 5, nullptr, kAccessDenied},
      {"an error the system has no text for", 0, 1234, "app01.corp.example", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    m.hostNameError = c.hostNameError;
    m.scm.enumerateError = c.serviceListError;
    // The clock goes on while the stop waits for its services and processes.
    m.onSleep = [](SimMachine& machine, uint32_t) { machine.now += 7; };
    const std::time_t start = m.now;
    const Json doc = RunJson(run, {L"--stop"});
    EXPECT_EQ(doc["schemaVersion"], "3.1");
    EXPECT_EQ(doc["hostName"], c.hostName);
    EXPECT_EQ(doc["startTime"], IsoUtcTime(start));
    EXPECT_EQ(doc["endTime"], IsoUtcTime(m.now));
    if (c.serviceListError == 0) {
      EXPECT_GT(m.now, start);  // the stop did wait
    }
    EXPECT_EQ(doc["serviceListError"], c.serviceListError);
    EXPECT_EQ(doc["serviceListErrorMessage"], c.serviceListErrorMessage);
  }
}

}  // namespace
}  // namespace vexa
