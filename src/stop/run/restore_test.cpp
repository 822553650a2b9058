// The journal, --hold and --restore on the simulated machine: what a stop records and where, a
// second stop adding to it, damaged and planted journals, runs that fail half way, and the way
// back with its exit statuses.
#include "stop/run/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/journal/journal.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::HasLine;
using sim::HasLineStarting;
using sim::kBin;
using sim::kInstallDir;
using sim::kProgramData;
using sim::Lines;
using sim::Narrow;
using sim::SimMachine;
using sim::SimRun;
const std::wstring kJournalFolder = L"C:\\ProgramData\\vexa\\journal";

// OrvCore (auto) and OrvAgent (demand, depends on OrvCore) run from the install dir; Spooler from
// outside; a worker beside them.
void SetUpInstallation(SimMachine& m) {
  sim::AddSelf(m, L"vexa.exe");
  m.AddProcess(610, kBin + L"worker.exe", L"worker.exe");
  sim::AddCoreAndAgent(m, L"\"" + kBin + L"coresvc.exe\"").startType = win::kServiceDemandStart;
  m.AddProcess(900, L"C:\\Windows\\System32\\spoolsv.exe", L"spoolsv.exe");
  m.scm.Add(L"Spooler", L"C:\\Windows\\System32\\spoolsv.exe", 900);
}

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() {
    SetUpInstallation(m);
    Fresh();
  }
  void TearDown() override {
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.scm.OpenHandleCount(), 0);
    EXPECT_TRUE(m.IsAlive(900));
    EXPECT_EQ(m.scm.Find(L"Spooler")->starts, 0);
  }
  // A new run on the same machine.
  void Fresh() {
    run.StartCase(false);
    sim::AddProgramData(m);
  }
  int32_t Vexa(std::vector<std::wstring> extra) {
    std::vector<std::wstring> args = {L"-d", kInstallDir};
    args.insert(args.end(), extra.begin(), extra.end());
    const int32_t status = run.RunVexa(args);
    lines = run.ConsoleLines();
    return status;
  }
  std::wstring Path() const { return JournalPath(kInstallDir); }
  Journal Read() {
    Journal journal;
    std::wstring problem;
    EXPECT_EQ(ReadJournal(Path(), kInstallDir, &journal, &problem), JournalRead::kRead)
        << Narrow(problem);
    return journal;
  }
  const JournalEntry* Entry(const Journal& journal, const std::wstring& name) {
    for (const JournalEntry& entry : journal.entries)
      if (entry.name == name) return &entry;
    return nullptr;
  }
  uint32_t StartType(const wchar_t* name) { return m.scm.Find(name)->startType; }
  uint32_t State(const wchar_t* name) { return m.scm.Find(name)->state; }
  // Files left in the journal folder besides the journal: none may be a temporary one.
  std::vector<std::string> FolderFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m.HostPath(kJournalFolder), ec))
      names.push_back(e.path().filename().string());
    return names;
  }

  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  Lines lines;
};

TEST_F(JournalTest, StopHoldRecordsWhatEachServiceHadInAFolderForAdministratorsAndDisablesThem) {
  EXPECT_EQ(Vexa({L"--stop", L"--hold"}), 0) << Dump(lines);
  EXPECT_EQ(StartType(L"OrvCore"), win::kServiceDisabled);
  EXPECT_EQ(StartType(L"OrvAgent"), win::kServiceDisabled);
  EXPECT_EQ(StartType(L"Spooler"), win::kServiceAutoStart);
  EXPECT_TRUE(m.adminFolders.count(L"C:\\ProgramData\\vexa"));
  EXPECT_TRUE(m.adminFolders.count(kJournalFolder));
  EXPECT_EQ(Path().compare(0, kJournalFolder.size() + 1, kJournalFolder + L"\\"), 0);
  EXPECT_TRUE(HasLine(lines, L"Journal: " + Path())) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"      Services held: 2")) << Dump(lines);
  const Journal journal = Read();
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.installDir, kInstallDir);
  ASSERT_NE(Entry(journal, L"OrvCore"), nullptr);
  EXPECT_EQ(Entry(journal, L"OrvCore")->state, win::kServiceRunning);
  EXPECT_EQ(Entry(journal, L"OrvCore")->startType, win::kServiceAutoStart);
  ASSERT_NE(Entry(journal, L"OrvAgent"), nullptr);
  EXPECT_EQ(Entry(journal, L"OrvAgent")->startType, win::kServiceDemandStart);
  EXPECT_EQ(FolderFiles().size(), 1u);
}

TEST_F(JournalTest, AStopWithoutHoldRecordsTooAndLeavesTheStartTypes) {
  EXPECT_EQ(Vexa({L"--stop"}), 0);
  EXPECT_EQ(StartType(L"OrvCore"), win::kServiceAutoStart);
  // Recorded while it ran; once it has put everything back nothing of it is left for a restore.
  EXPECT_TRUE(HasLine(lines, L"Journal: " + Path())) << Dump(lines);
  EXPECT_FALSE(m.FileExists(Path()));
  EXPECT_TRUE(FolderFiles().empty());
}

TEST_F(JournalTest, JournalNamesDifferForEveryInstallDirAndNotForItsSpelling) {
  EXPECT_EQ(JournalFileName(L"C:\\Orvane\\Core"), JournalFileName(L"c:\\orvane\\core\\"));
  EXPECT_NE(JournalFileName(L"C:\\Orvane\\Core"), JournalFileName(L"C:\\Orvane\\Core2"));
  EXPECT_NE(JournalFileName(L"C:\\Orvane\\a-b"), JournalFileName(L"C:\\Orvane\\a\\b"));
  EXPECT_LT(JournalFileName(std::wstring(400, L'x')).size(), 80u);
}

// However the install dir is spelled, a stop and a restore name one journal: the one of its
// canonical folder. Each row holds with one spelling and restores with the other.
TEST(JournalSpellingTable, AStopAndARestoreOfOneFolderShareTheJournalWhateverTheSpelling) {
  const std::wstring spellings[] = {
      L"C:\\Orvane\\Core\\bin\\..", L"C:\\Orvane\\Core.",       L"\\\\?\\C:\\Orvane\\Core",
      L"\\??\\C:\\Orvane\\Core",    L"\\\\.\\C:\\Orvane\\Core", L"C:\\Orvane\\\\Core",
      L"C:\\Orvane\\Core ",         L"C:/Orvane/Core/",
  };
  for (const std::wstring& spelling : spellings) {
    for (const bool spelledAtTheStop : {false, true}) {
      SCOPED_TRACE(Narrow(spelling) + (spelledAtTheStop ? " at the stop" : " at the restore"));
      SimRun run{sim::Start::kInInstallDir};
      SimMachine& m = run.machine;
      SetUpInstallation(m);
      const auto vexa = [&](const std::wstring& dir, std::vector<std::wstring> mode) {
        run.StartCase(false);
        m.SetEnv(L"ProgramData", kProgramData);
        m.MakeFolder(kProgramData);
        mode.insert(mode.begin(), {L"-d", dir});
        return run.RunVexa(mode);
      };
      const std::wstring stopDir = spelledAtTheStop ? spelling : kInstallDir;
      const std::wstring restoreDir = spelledAtTheStop ? kInstallDir : spelling;
      ASSERT_EQ(vexa(stopDir, {L"--stop", L"--hold"}), 0) << Dump(run.ConsoleLines());
      ASSERT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceDisabled);
      EXPECT_EQ(vexa(restoreDir, {L"--restore"}), 0) << Dump(run.ConsoleLines());
      EXPECT_TRUE(HasLine(run.ConsoleLines(), L"       Services started: 2"))
          << Dump(run.ConsoleLines());
      EXPECT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceAutoStart);
      EXPECT_EQ(m.scm.Find(L"OrvAgent")->state, win::kServiceRunning);
      EXPECT_FALSE(m.FileExists(JournalPath(kInstallDir)));
    }
  }
}
TEST_F(JournalTest, ASecondStopAddsToWhatTheFirstRecordedAndForgetsNothing) {
  ASSERT_EQ(Vexa({L"--stop", L"--hold"}), 0);
  // Someone started OrvCore again by hand, and a new service came with an update.
  m.scm.Find(L"OrvCore")->state = win::kServiceRunning;
  m.scm.Add(L"OrvExtra", kBin + L"extra.exe", 0).state = win::kServiceRunning;
  m.scm.Find(L"OrvExtra")->startType = win::kServiceDemandStart;
  Fresh();
  ASSERT_EQ(Vexa({L"--stop", L"--hold"}), 0) << Dump(lines);
  const Journal journal = Read();
  ASSERT_EQ(journal.entries.size(), 3u);
  // What the first stop saw, not the disabled state the second one found.
  EXPECT_EQ(Entry(journal, L"OrvCore")->startType, win::kServiceAutoStart);
  EXPECT_EQ(Entry(journal, L"OrvAgent")->state, win::kServiceRunning);
  EXPECT_EQ(Entry(journal, L"OrvExtra")->startType, win::kServiceDemandStart);
}

// 2023-11-14 22:13:20 UTC: when the earlier run of the journals below began.
constexpr std::time_t kEarlierRun = 1700000000;

TEST_F(JournalTest, ARerunOfAnInterruptedHoldHoldsWhatThatHoldStoppedAndTheRestoreSaysWhen) {
  // The hold recorded both and was interrupted once they had stopped, before it disabled them.
  Journal journal;
  journal.installDir = kInstallDir;
  journal.written = kEarlierRun;
  journal.entries = {
      {L"OrvCore", L"OrvCore Service", win::kServiceRunning, win::kServiceAutoStart, kEarlierRun},
      {L"OrvAgent", L"OrvAgent Service", win::kServiceRunning, win::kServiceDemandStart,
       kEarlierRun}};
  m.MakeFolder(kJournalFolder);
  m.WriteFileBytes(Path(), EncodeJournal(journal));
  for (const wchar_t* name : {L"OrvCore", L"OrvAgent"}) {
    m.scm.Find(name)->state = win::kServiceStopped;
    m.scm.Find(name)->processId = 0;
  }
  m.FindProcess(700)->alive = false;
  m.FindProcess(701)->alive = false;
  EXPECT_EQ(Vexa({L"--stop", L"--hold"}), 0) << Dump(lines);
  EXPECT_EQ(StartType(L"OrvCore"), win::kServiceDisabled);
  EXPECT_EQ(StartType(L"OrvAgent"), win::kServiceDisabled);
  EXPECT_TRUE(HasLine(lines,
                      L"Service OrvCore (OrvCore Service)...STOPPED (by the run of "
                      L"2023-11-14 22:13 UTC; held: disabled)."))
      << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"      Services held: 2")) << Dump(lines);
  // What the services had before the first run stays.
  EXPECT_EQ(Entry(Read(), L"OrvCore")->startType, win::kServiceAutoStart);
  EXPECT_EQ(Entry(Read(), L"OrvCore")->recorded, kEarlierRun);

  Fresh();
  EXPECT_EQ(Vexa({L"--restore"}), 0) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"Recorded by the hold of 2023-11-14 22:13 UTC: OrvCore, OrvAgent."))
      << Dump(lines);
  EXPECT_EQ(StartType(L"OrvCore"), win::kServiceAutoStart);
  EXPECT_EQ(State(L"OrvCore"), win::kServiceRunning);
  EXPECT_EQ(State(L"OrvAgent"), win::kServiceRunning);
}

// What a restore does with an entry an earlier run left, by the run that recorded it. OrvCore is
// stopped and disabled when the restore runs.
TEST(JournalEntryRunTable, ARestoreActsOnTheEntriesOfHoldsAndOnlyOnWhatAStopLeftOff) {
  ServiceFailureActions restart;
  restart.actions = {{win::kScActionRestart, 1000}};
  struct Case {
    const char* what;
    const char* entryHeld;  // the "held" field as written; nullptr: none (an older journal)
    bool failureActions;    // the entry keeps failure actions the stop could not put back
    uint32_t startType;     // OrvCore's after the restore
    uint32_t state;
    std::wstring line;
    bool failureActionsBack;
  };
  const Case cases[] = {
      {"a hold's entry", "true", false, win::kServiceAutoStart, win::kServiceRunning,
       L"Service OrvCore (OrvCore Service)...STARTED.", false},
      {"an older journal's entry", nullptr, false, win::kServiceAutoStart, win::kServiceRunning,
       L"Service OrvCore (OrvCore Service)...STARTED.", false},
      {"a plain stop's entry, disabled for good since", "false", false, win::kServiceDisabled,
       win::kServiceStopped, L"Left as they are, recorded by a stop that held nothing: OrvCore.",
       false},
      {"a plain stop's entry with failure actions left off", "false", true, win::kServiceDisabled,
       win::kServiceStopped,
       L"Service OrvCore (OrvCore Service)...START TYPE RESTORED (only its failure actions were "
       L"put back: the stop that recorded it held nothing).",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    run.StartCase(false);
    m.SetEnv(L"ProgramData", kProgramData);
    m.MakeFolder(kProgramData);
    m.MakeFolder(kJournalFolder);
    sim::SimService& core = *m.scm.Find(L"OrvCore");
    core.state = win::kServiceStopped;
    core.processId = 0;
    core.startType = win::kServiceDisabled;
    m.FindProcess(700)->alive = false;
    Journal journal;
    journal.installDir = kInstallDir;
    JournalEntry entry = {L"OrvCore", L"OrvCore Service", win::kServiceRunning,
                          win::kServiceAutoStart, kEarlierRun};
    entry.held = c.entryHeld == nullptr || std::string(c.entryHeld) == "true";
    if (c.failureActions) entry.failureActions = restart;
    journal.entries = {entry};
    std::string bytes = EncodeJournal(journal);
    // An older journal says nothing of the run; a field it does not know comes in its place.
    if (c.entryHeld == nullptr) bytes.replace(bytes.find("\"held\": true"), 12, "\"note\": null");
    m.WriteFileBytes(JournalPath(kInstallDir), bytes);
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--restore"}), 0) << Dump(run.ConsoleLines());
    EXPECT_TRUE(HasLine(run.ConsoleLines(), c.line)) << Dump(run.ConsoleLines());
    EXPECT_EQ(core.startType, c.startType);
    EXPECT_EQ(core.state, c.state);
    EXPECT_EQ(core.failureActions == restart, c.failureActionsBack);
    // Done with, whatever it was.
    EXPECT_FALSE(m.FileExists(JournalPath(kInstallDir)));
  }
}

TEST_F(JournalTest, AStaleEntryOfAPlainStopGivesWayToWhatAHoldSeesAndOtherKindsAreKept) {
  // A plain stop was killed after it recorded OrvCore as automatic; since, the administrator set it
  // to demand. Another version recorded an entry of a kind this one does not know, and a field.
  m.MakeFolder(kJournalFolder);
  const std::string journal =
      "{\"installDir\": \"C:\\\\Orvane\\\\Core\", \"services\": ["
      "{\"name\": \"OrvCore\", \"state\": \"running\", \"startType\": \"auto\", \"held\": false, "
      "\"recordedSeconds\": 1700000000, \"failureActions\": {\"resetPeriodSeconds\": 0, "
      "\"actions\": [{\"type\": \"restart\", \"delayMilliseconds\": 1000}]}, \"future\": [1, 2]}, "
      "{\"kind\": \"scheduledTask\", \"path\": \"\\\\Orvane\\\\Update\", \"enabled\": true}]}";
  m.WriteFileBytes(Path(), journal);
  m.scm.Find(L"OrvCore")->startType = win::kServiceDemandStart;
  ASSERT_EQ(Vexa({L"--stop", L"--hold"}), 0) << Dump(lines);
  const Journal held = Read();
  ASSERT_EQ(held.entries.size(), 2u);
  const JournalEntry* core = Entry(held, L"OrvCore");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->startType, win::kServiceDemandStart);
  EXPECT_TRUE(core->held);
  EXPECT_NE(core->recorded, kEarlierRun);
  // The failure actions the killed stop never put back stay, and so does what this version
  // does not know.
  ASSERT_TRUE(core->failureActions.has_value());
  EXPECT_EQ(core->failureActions->actions.size(), 1u);
  EXPECT_EQ(core->otherFields, "{\"future\":[1,2]}");
  ASSERT_EQ(held.otherEntries.size(), 1u);
  EXPECT_NE(m.ReadFileBytes(Path()).find("\"kind\": \"scheduledTask\""), std::string::npos);

  Fresh();
  EXPECT_EQ(Vexa({L"--restore"}), 0) << Dump(lines);
  EXPECT_EQ(StartType(L"OrvCore"), win::kServiceDemandStart);
  EXPECT_EQ(State(L"OrvCore"), win::kServiceRunning);
  // The entry of the other kind is not this version's to act on: it stays.
  const Journal left = Read();
  EXPECT_TRUE(left.entries.empty());
  EXPECT_EQ(left.otherEntries.size(), 1u);
}

TEST_F(JournalTest, RestoreBringsBackStartTypesAndRunningServicesDependenciesFirst) {
  ASSERT_EQ(Vexa({L"--stop", L"--hold"}), 0);
  EXPECT_EQ(State(L"OrvCore"), win::kServiceStopped);
  Fresh();
  EXPECT_EQ(Vexa({L"--restore"}), 0) << Dump(lines);
  EXPECT_EQ(StartType(L"OrvCore"), win::kServiceAutoStart);
  EXPECT_EQ(StartType(L"OrvAgent"), win::kServiceDemandStart);
  EXPECT_EQ(State(L"OrvCore"), win::kServiceRunning);
  EXPECT_EQ(State(L"OrvAgent"), win::kServiceRunning);
  EXPECT_EQ(m.scm.startOrder, (std::vector<std::wstring>{L"start OrvCore", L"start OrvAgent"}));
  EXPECT_TRUE(HasLine(lines, L"Service OrvCore (OrvCore Service)...STARTED.")) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"       Services started: 2")) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"   Start types restored: 2")) << Dump(lines);
  // Everything came back: the journal has done its work, and a rerun has nothing to do.
  EXPECT_FALSE(m.FileExists(Path()));
  Fresh();
  EXPECT_EQ(Vexa({L"--restore"}), 0);
  EXPECT_TRUE(HasLine(lines, L"Nothing to restore for C:\\Orvane\\Core.")) << Dump(lines);
  EXPECT_EQ(m.scm.Find(L"OrvCore")->starts, 1);
}

TEST_F(JournalTest, AServiceStartedByHandSinceIsAlreadyRunningAndItsStartTypeStillComesBack) {
  ASSERT_EQ(Vexa({L"--stop", L"--hold"}), 0);
  // Someone set OrvCore to demand and started it during the maintenance.
  m.scm.Find(L"OrvCore")->startType = win::kServiceDemandStart;
  m.scm.Find(L"OrvCore")->state = win::kServiceRunning;
  Fresh();
  EXPECT_EQ(Vexa({L"--restore"}), 0) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"Service OrvCore (OrvCore Service)...ALREADY RUNNING."))
      << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"Service OrvAgent (OrvAgent Service)...STARTED.")) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"       Services started: 1")) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"        Already running: 1")) << Dump(lines);
  EXPECT_TRUE(HasLine(lines, L"   Start types restored: 2")) << Dump(lines);
  EXPECT_EQ(m.scm.startOrder, (std::vector<std::wstring>{L"start OrvAgent"}));
  EXPECT_EQ(StartType(L"OrvCore"), win::kServiceAutoStart);
  EXPECT_FALSE(m.FileExists(Path()));
}

TEST_F(JournalTest, RestoreOfAServiceThatWasNotRunningPutsBackItsStartTypeOnly) {
  m.scm.Find(L"OrvAgent")->state = win::kServiceStopPending;  // recorded as not running below
  Journal journal;
  journal.installDir = kInstallDir;
  journal.entries.push_back(
      {L"OrvAgent", L"OrvAgent Service", win::kServiceStopped, win::kServiceDemandStart, 0});
  m.scm.Find(L"OrvAgent")->state = win::kServiceStopped;
  m.scm.Find(L"OrvAgent")->startType = win::kServiceDisabled;
  m.WriteFileBytes(Path(), EncodeJournal(journal));
  EXPECT_EQ(Vexa({L"--restore"}), 0) << Dump(lines);
  EXPECT_EQ(StartType(L"OrvAgent"), win::kServiceDemandStart);
  EXPECT_EQ(State(L"OrvAgent"), win::kServiceStopped);
  EXPECT_TRUE(HasLine(lines, L"Service OrvAgent (OrvAgent Service)...START TYPE RESTORED."));
}

TEST_F(JournalTest, RestoreWithNothingRecordedIsDoneButATypoOrNoProgramDataIsNot) {
  EXPECT_EQ(Vexa({L"--restore"}), 0);
  EXPECT_TRUE(HasLine(lines, L"Nothing to restore for C:\\Orvane\\Core.")) << Dump(lines);
  // The folders are there, the journal is not.
  m.MakeFolder(kJournalFolder);
  EXPECT_EQ(Vexa({L"--restore"}), 0);
  EXPECT_EQ(run.RunVexa({L"-d", L"C:\\Orvane\\Cor", L"--restore"}), 1);
  EXPECT_TRUE(HasLine(run.ConsoleLines(),
                      L"The install dir C:\\Orvane\\Cor does not exist: nothing was restored."))
      << Dump(run.ConsoleLines());
  m.env.erase(L"ProgramData");
  EXPECT_EQ(Vexa({L"--restore"}), 1);
  EXPECT_TRUE(HasLine(lines,
                      L"The journal of C:\\Orvane\\Core cannot be found (ProgramData is "
                      L"not set): nothing was restored."))
      << Dump(lines);
}

TEST_F(JournalTest, ADamagedJournalIsReportedAndLeftAsItIs) {
  Journal other;
  other.installDir = L"C:\\Orvane\\Gate";
  other.entries.push_back({L"OrvCore", L"", win::kServiceRunning, win::kServiceAutoStart, 0});
  Journal good;
  good.installDir = kInstallDir;
  good.entries = other.entries;
  const std::string whole = EncodeJournal(good);
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring why;
  };
  const Case cases[] = {
      {"cut", whole.substr(0, whole.size() / 2), L"it is cut or not JSON"},
      {"not JSON", "OrvCore running auto\r\n", L"it is cut or not JSON"},
      {"JSON but not a journal", "{\"services\": 3}", L"it is not a journal of vexa"},
      {"an unknown start type",
       "{\"installDir\":\"C:\\\\Orvane\\\\Core\",\"services\":[{\"name\":\"OrvCore\",\"state\":"
       "\"running\",\"startType\":\"sometimes\"}]}",
       L"it is not a journal of vexa"},
      {"another install dir", EncodeJournal(other), L"it is the journal of C:\\Orvane\\Gate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& service : m.scm.services) service.startType = win::kServiceDisabled;
    m.scm.Find(L"OrvCore")->state = win::kServiceStopped;
    m.WriteFileBytes(Path(), c.bytes);
    Fresh();
    EXPECT_EQ(Vexa({L"--restore"}), 1);
    EXPECT_TRUE(HasLine(lines, L"The journal " + Path() + L" cannot be read (" + c.why +
                                   L"): it is left as it is."))
        << Dump(lines);
    EXPECT_EQ(m.ReadFileBytes(Path()), c.bytes);
    EXPECT_EQ(StartType(L"OrvCore"), win::kServiceDisabled);
    EXPECT_EQ(m.scm.Find(L"OrvCore")->starts, 0);

    // A hold that could not be recorded is refused before anything is stopped.
    m.scm.Find(L"OrvCore")->state = win::kServiceRunning;
    m.scm.Find(L"OrvCore")->startType = win::kServiceAutoStart;
    Fresh();
    EXPECT_EQ(Vexa({L"--stop", L"--hold"}), 1);
    EXPECT_EQ(m.ReadFileBytes(Path()), c.bytes);
    EXPECT_EQ(State(L"OrvCore"), win::kServiceRunning);
    EXPECT_TRUE(m.IsAlive(610));
    EXPECT_TRUE(HasLine(lines, L"The journal " + Path() +
                                   L" cannot be used (the journal there cannot be read: " + c.why +
                                   L"): nothing was stopped or held."))
        << Dump(lines);

    // A stop without --hold goes on, leaves it as it is and says it recorded nothing.
    Fresh();
    EXPECT_EQ(Vexa({L"--stop"}), 0);
    EXPECT_EQ(m.ReadFileBytes(Path()), c.bytes);
    EXPECT_EQ(State(L"OrvCore"), win::kServiceStopped);
    EXPECT_EQ(StartType(L"OrvCore"), win::kServiceAutoStart);
    EXPECT_TRUE(HasLineStarting(lines, L"The journal " + Path() +
                                           L" was not written (the "
                                           L"journal there cannot be read: " +
                                           c.why))
        << Dump(lines);
    sim::SimProcess& worker = m.AddProcess(610, kBin + L"worker.exe", L"worker.exe");
    worker.alive = true;
    worker.exitCode = 259;
  }
}

TEST_F(JournalTest, APlantedEntryForAServiceFromOutsideIsReportedSkippedAndKept) {
  m.scm.Find(L"Spooler")->state = win::kServiceStopped;
  m.scm.Find(L"Spooler")->startType = win::kServiceDisabled;
  Journal planted;
  planted.installDir = kInstallDir;
  planted.entries.push_back(
      {L"Spooler", L"Print Spooler", win::kServiceRunning, win::kServiceAutoStart, 0});
  m.WriteFileBytes(Path(), EncodeJournal(planted));
  EXPECT_EQ(Vexa({L"--restore"}), 2);
  EXPECT_TRUE(HasLine(lines,
                      L"Service Spooler (Spooler Service)...SKIPPED (its binary is not in "
                      L"the install dir)."))
      << Dump(lines);
  EXPECT_EQ(StartType(L"Spooler"), win::kServiceDisabled);
  EXPECT_EQ(Read().entries.size(), 1u);
  // The test's own teardown checks Spooler was never started; its process lives on.
  m.scm.Find(L"Spooler")->processId = 0;
}

// A planted entry acts only on a service whose program, the one Windows would start, lies in the
// install dir: an outside program given one of the install dir's as an argument is not started.
TEST(RestoreServiceProgramTable, AnEntryIsRestoredOnlyWhenWhatWindowsRunsIsOfTheInstallDir) {
  const std::wstring kOutside = L"C:\\outside\\svc.exe";
  const std::wstring kSpaced = kBin + L"orv svc.exe";
  struct Case {
    const char* what;
    std::wstring imagePath;
    std::vector<std::wstring> files;
    bool restored;
  };
  const Case cases[] = {
      {"an outside program given a program of the install dir",
       kOutside + L" svc " + kBin + L"tool.exe",
       {kOutside, kBin + L"tool.exe"},
       false},
      {"the same when no candidate exists", kOutside + L" svc " + kBin + L"tool.exe", {}, false},
      {"a program of the install dir with a blank in its name",
       kSpaced + L" -service",
       {kSpaced},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    sim::AddProgramData(m);
    for (const std::wstring& file : c.files) m.WriteFileBytes(file, "MZ");
    sim::SimService& service = m.scm.Add(L"OrvPlanted", c.imagePath);
    service.startType = win::kServiceDisabled;
    Journal planted;
    planted.installDir = kInstallDir;
    planted.entries.push_back(
        {L"OrvPlanted", L"OrvPlanted Service", win::kServiceRunning, win::kServiceAutoStart, 0});
    const std::wstring path = JournalPath(kInstallDir);
    m.WriteFileBytes(path, EncodeJournal(planted));
    EXPECT_EQ(row.RunVexa({L"-d", kInstallDir, L"--restore"}), c.restored ? 0 : 2);
    const Lines lines = row.ConsoleLines();
    const std::wstring skipped =
        L"Service OrvPlanted (OrvPlanted Service)...SKIPPED (its binary is not in the install "
        L"dir).";
    EXPECT_EQ(HasLine(lines, skipped), !c.restored) << Dump(lines);
    EXPECT_EQ(service.starts, c.restored ? 1 : 0);
    EXPECT_EQ(service.startType, c.restored ? win::kServiceAutoStart : win::kServiceDisabled);
    // A skipped entry stays for a run that may act on it; the journal goes with its last entry.
    EXPECT_EQ(m.FileExists(path), !c.restored);
  }
}

TEST(JournalHalfWayTable, ARunThatFailsHalfWayLeavesAJournalRestoreFinishesFrom) {
  struct Case {
    const char* what;
    void (*breakStop)(SimMachine&);
    void (*breakRestore)(SimMachine&);
    int32_t stopStatus;
    int32_t firstRestore;
    std::size_t entriesLeft;
  };
  const Case cases[] = {
      {"the start type of one cannot be changed",
       [](SimMachine& m) { m.scm.Find(L"OrvAgent")->changeConfigError = 5; },
       [](SimMachine& m) { m.scm.Find(L"OrvAgent")->changeConfigError = 0; }, 0, 0, 0},
      {"a start fails at the first restore", [](SimMachine&) {},
       [](SimMachine& m) { m.scm.Find(L"OrvAgent")->startError = 1053; }, 0, 2, 1},
      {"a start type cannot be set back at the first restore", [](SimMachine&) {},
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->changeConfigError = 5; }, 0, 2, 1},
      {"the dependency does not start at the first restore", [](SimMachine&) {},
       [](SimMachine& m) { m.scm.Find(L"OrvCore")->startError = 1053; }, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    auto fresh = [&] {
      run.StartCase(false);
      sim::AddProgramData(m);
    };
    fresh();
    c.breakStop(m);
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--hold", L"--timeout", L"2"}),
              c.stopStatus)
        << Dump(run.ConsoleLines());
    const std::wstring path = JournalPath(kInstallDir);
    ASSERT_TRUE(m.FileExists(path));
    c.breakRestore(m);
    fresh();
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--restore", L"--timeout", L"2"}), c.firstRestore)
        << Dump(run.ConsoleLines());
    m.scm.Find(L"OrvAgent")->startError = 0;
    m.scm.Find(L"OrvCore")->startError = 0;
    m.scm.Find(L"OrvCore")->changeConfigError = 0;
    Journal left;
    std::wstring problem;
    if (c.entriesLeft == 0) {
      EXPECT_FALSE(m.FileExists(path));
    } else {
      ASSERT_EQ(ReadJournal(path, kInstallDir, &left, &problem), JournalRead::kRead);
      EXPECT_EQ(left.entries.size(), c.entriesLeft);
      fresh();
      EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--restore"}), 0) << Dump(run.ConsoleLines());
      EXPECT_FALSE(m.FileExists(path));
    }
    EXPECT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceAutoStart);
    EXPECT_EQ(m.scm.Find(L"OrvAgent")->startType, win::kServiceDemandStart);
    EXPECT_EQ(m.scm.Find(L"OrvCore")->state, win::kServiceRunning);
    EXPECT_EQ(m.scm.Find(L"OrvAgent")->state, win::kServiceRunning);
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_EQ(m.scm.OpenHandleCount(), 0);
  }
}

TEST(JournalFaultTable, EachFailingCallLeavesNoJournalAndAHoldStopsNothing) {
  struct Case {
    const char* what;
    void (*breakIt)(SimMachine&);
    const wchar_t* problem;
  };
  const Case cases[] = {
      {"the folder cannot be made", [](SimMachine& m) { m.createFolderError = 5; },
       L"Creating the folder C:\\ProgramData\\vexa failed with (5)"},
      {"no random name", [](SimMachine& m) { m.failRandom = true; },
       L"no random name for its temporary file"},
      {"the move into place fails", [](SimMachine& m) { m.moveReplaceError = 5; }, L"Moving "},
      {"the folder is read-only",
       [](SimMachine& m) {
         m.MakeFolder(kJournalFolder);
         m.readOnlyFolders.insert(kJournalFolder);
       },
       L"Creating "},
      {"ProgramData is not set", [](SimMachine& m) { m.env.erase(L"ProgramData"); },
       L"ProgramData is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    sim::AddProgramData(m);
    c.breakIt(m);
    auto named = [&](const wchar_t* how) {
      bool found = false;
      for (const auto& line : run.ConsoleLines())
        found = found || (line.find(how) != std::wstring::npos &&
                          line.find(c.problem) != std::wstring::npos);
      return found;
    };
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop", L"--hold"}), 1);
    EXPECT_TRUE(named(L"): nothing was stopped or held.")) << Dump(run.ConsoleLines());
    EXPECT_EQ(m.scm.Find(L"OrvCore")->state, win::kServiceRunning);
    EXPECT_TRUE(m.IsAlive(610));
    const auto env = m.env;
    run.StartCase(false);
    m.env = env;
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop"}), 0);
    EXPECT_TRUE(named(L"was not written (")) << Dump(run.ConsoleLines());
    EXPECT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceAutoStart);
    EXPECT_EQ(m.scm.Find(L"OrvCore")->state, win::kServiceStopped);
    EXPECT_FALSE(m.FileExists(JournalPath(kInstallDir)));
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m.HostPath(kJournalFolder), ec))
      ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

TEST(JournalFolderTrustTable, OnlyAFolderOfTheAdministratorsIsReadOrWritten) {
  using sim::SimFolderSecurity;
  const std::wstring vexaFolder = L"C:\\ProgramData\\vexa";
  auto allow = [](uint32_t mask, const std::wstring& sid, uint8_t flags = 0x03) {
    return AccessEntry{win::kAccessAllowedAceType, flags, mask, sid};
  };
  struct Case {
    const char* what;
    std::wstring folder;  // the one whose security the row sets
    std::function<void(SimFolderSecurity&)> make;
    bool wine;
    const wchar_t* why;  // nullptr: the folder is trusted
  };
  const Case cases[] = {
      {"the vexa folder is a link", vexaFolder, [](SimFolderSecurity& f) { f.reparsePoint = true; },
       false, L"it is a link (a reparse point)"},
      {"the journal folder is a link", kJournalFolder,
       [](SimFolderSecurity& f) { f.reparsePoint = true; }, false,
       L"it is a link (a reparse point)"},
      {"a user made the vexa folder first", vexaFolder,
       [](SimFolderSecurity& f) { f.security.owner = sim::kUserSid; }, false,
       L"it is owned by S-1-5-21-1004336348-1177238915-682003330-1001, not by Administrators or "
       L"SYSTEM"},
      {"Users may add files to the journal folder", kJournalFolder,
       [&](SimFolderSecurity& f) { f.security.dacl.push_back(allow(0x2, sim::kUsersSid)); }, false,
       L"it grants write access to S-1-5-32-545"},
      {"files made inside would be Everyone's", kJournalFolder,
       [&](SimFolderSecurity& f) {
         f.security.dacl.push_back(allow(0x10000000, sim::kEveryoneSid, 0x0B));
       },
       false, L"it grants write access to S-1-1-0"},
      {"a NULL DACL", vexaFolder, [](SimFolderSecurity& f) { f.security.daclPresent = false; },
       false, L"it has no access list, so everyone may write to it"},
      {"its security cannot be read", kJournalFolder,
       [](SimFolderSecurity& f) { f.securityError = 5; }, false,
       L"reading its owner and access list failed with (5)"},
      {"its attributes cannot be read", vexaFolder,
       [](SimFolderSecurity& f) { f.attributesError = 5; }, false,
       L"reading its attributes failed with (5)"},
      {"a deny and the creator's inherited rights", kJournalFolder,
       [&](SimFolderSecurity& f) {
         f.security.dacl.push_back({win::kAccessDeniedAceType, 0x03, 0x1F01FF, sim::kEveryoneSid});
         f.security.dacl.push_back(allow(0x1F01FF, L"S-1-3-0", 0x0B));
       },
       false, nullptr},
      {"Wine: its one user's, others may read", vexaFolder,
       [&](SimFolderSecurity& f) {
         f.security.dacl = {allow(0x1F01FF, sim::kSystemSid), allow(0x1F01FF, sim::kUserSid),
                            allow(sim::kReadAccess, sim::kEveryoneSid)};
       },
       true, nullptr},
      {"Wine: others may write", vexaFolder,
       [&](SimFolderSecurity& f) {
         f.security.dacl = {allow(0x1F01FF, sim::kUserSid), allow(0x1F01FF, sim::kEveryoneSid)};
       },
       true, L"it grants write access to S-1-1-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run(sim::Start::kInInstallDir);
    SimMachine& m = run.machine;
    SetUpInstallation(m);
    auto fresh = [&] {
      run.StartCase(false);
      m.SetEnv(L"ProgramData", kProgramData);
    };
    fresh();
    // A journal planted there that would start a held OrvCore.
    Journal planted;
    planted.installDir = kInstallDir;
    planted.entries.push_back({L"OrvCore", L"", win::kServiceRunning, win::kServiceAutoStart, 0});
    const std::wstring path = JournalPath(kInstallDir);
    m.WriteFileBytes(path, EncodeJournal(planted));
    const std::string bytes = m.ReadFileBytes(path);
    SimFolderSecurity folder = sim::AdministratorsFolder();
    c.make(folder);
    m.folderSecurity[c.folder] = folder;
    m.ownersUnknown = c.wine;

    fresh();
    const int32_t held = run.RunVexa({L"-d", kInstallDir, L"--stop", L"--hold"});
    if (c.why == nullptr) {
      EXPECT_EQ(held, 0) << Dump(run.ConsoleLines());
      EXPECT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceDisabled);
      continue;
    }
    const std::wstring unsafe = L"The journal folder " + c.folder + L" is not safe: " + c.why;
    EXPECT_EQ(held, 1);
    EXPECT_TRUE(HasLine(run.ConsoleLines(), unsafe + L". Nothing was stopped or held."))
        << Dump(run.ConsoleLines());
    EXPECT_EQ(m.scm.Find(L"OrvCore")->state, win::kServiceRunning);

    fresh();
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--stop"}), 0);
    EXPECT_TRUE(HasLine(run.ConsoleLines(), unsafe + L". No journal was written."))
        << Dump(run.ConsoleLines());
    EXPECT_EQ(m.scm.Find(L"OrvCore")->state, win::kServiceStopped);

    m.scm.Find(L"OrvCore")->startType = win::kServiceDisabled;
    fresh();
    EXPECT_EQ(run.RunVexa({L"-d", kInstallDir, L"--restore"}), 1);
    EXPECT_TRUE(HasLine(run.ConsoleLines(), unsafe + L". Nothing was restored."))
        << Dump(run.ConsoleLines());
    EXPECT_EQ(m.scm.Find(L"OrvCore")->starts, 0);
    EXPECT_EQ(m.scm.Find(L"OrvCore")->startType, win::kServiceDisabled);
    EXPECT_EQ(m.ReadFileBytes(path), bytes);
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vexa
