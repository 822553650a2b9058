// Forcing a service never triggers its recovery, in whole stops and restores on the simulated
// machine, whose service manager restarts a crashed service as its failure actions say.
#include "stop/run/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using sim::RestartsAfter;
using sim::SimMachine;
using sim::SimRun;
using sim::SimService;
const wchar_t kForcedLine[] = L"Service OrvStubborn (OrvStubborn Service)...FORCED";
const wchar_t kMayRestartLine[] =
    L"Service OrvStubborn (OrvStubborn Service)...FORCED, MAY RESTART";

// --- stops and restores on the simulated machine -------------------------------------------------

// A service of the install dir that never stops, so that the stop forces it, with the recovery
// given; vexa itself beside it.
struct StubbornInstallation {
  explicit StubbornInstallation(SimMachine& machine, const ServiceFailureActions& recovery)
      : m(machine) {
    sim::AddProgramData(m);
    sim::AddSelf(m, L"vexa.exe");
    m.AddProcess(710, kBin + L"stubborn.exe", L"stubborn.exe");
    SimService& added = m.scm.Add(L"OrvStubborn", kBin + L"stubborn.exe", 710);
    added.neverStops = true;
    added.failureActions = recovery;
  }
  SimService& service() { return *m.scm.Find(L"OrvStubborn"); }
  const JournalEntry* Entry() {
    journal = Journal();
    std::wstring problem;
    if (ReadJournal(JournalPath(kInstallDir), kInstallDir, &journal, &problem) !=
        JournalRead::kRead)
      return nullptr;
    for (const JournalEntry& entry : journal.entries)
      if (entry.name == L"OrvStubborn") return &entry;
    return nullptr;
  }
  // Long enough for any restart its recovery would make.
  void AfterTheRun() { m.PassTime(30000); }

  SimMachine& m;
  Journal journal;
};

// A new run on the same machine, with the environment a run has.
void Again(SimRun& run) {
  run.StartCase(false);
  run.machine.SetEnv(L"ProgramData", kProgramData);
}

int32_t Vexa(SimRun& run, std::vector<std::wstring> extra, Lines* console) {
  std::vector<std::wstring> args = {L"-d", kInstallDir, L"--timeout", L"4"};
  args.insert(args.end(), extra.begin(), extra.end());
  const int32_t status = run.RunVexa(args);
  *console = run.ConsoleLines();
  return status;
}

TEST(ForcedServiceRecoveryTable, AServiceThatRestartsOnACrashStaysDownOnceForced) {
  struct Case {
    const char* what;
    uint32_t delay;
    bool hold;
  };
  const Case cases[] = {
      {"restart at once", 0, false},
      {"restart after two seconds", 2000, false},
      {"restart at once, held", 0, true},
      {"restart after two seconds, held", 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    StubbornInstallation installation(run.machine, RestartsAfter(c.delay));
    SimService& service = installation.service();
    // The journal must hold them before they are changed: a crash in between would lose them.
    bool recordedFirst = true;
    service.onFailureActionsChange = [&](const ServiceFailureActions& actions) {
      const JournalEntry* entry = installation.Entry();
      if (actions.actions.empty())
        recordedFirst = entry != nullptr && entry->failureActions.has_value() &&
                        *entry->failureActions == RestartsAfter(c.delay);
    };
    Lines console;
    std::vector<std::wstring> extra = {L"--stop"};
    if (c.hold) extra.push_back(L"--hold");
    EXPECT_EQ(Vexa(run, extra, &console), 0) << Dump(console);
    EXPECT_TRUE(HasLineStarting(console, kForcedLine)) << Dump(console);
    installation.AfterTheRun();
    EXPECT_EQ(service.state, win::kServiceStopped);
    EXPECT_EQ(service.recoveryRestarts, 0);
    EXPECT_TRUE(recordedFirst);
    if (!c.hold) {
      // Put back once it was down: they act on crashes only, so it stays down, and the journal
      // keeps nothing of the run for a later restore or hold to act on.
      EXPECT_TRUE(service.failureActions == RestartsAfter(c.delay));
      EXPECT_EQ(service.failureActionsSet.size(), 2u);
      EXPECT_EQ(installation.Entry(), nullptr);
      continue;
    }
    ASSERT_NE(installation.Entry(), nullptr);
    ASSERT_TRUE(installation.Entry()->failureActions.has_value());
    EXPECT_TRUE(*installation.Entry()->failureActions == RestartsAfter(c.delay));
    EXPECT_TRUE(service.failureActions.actions.empty());
    EXPECT_EQ(service.startType, win::kServiceDisabled);
    EXPECT_TRUE(HasLine(console, std::wstring(kForcedLine) +
                                     L" (held: disabled; its failure actions are off until "
                                     L"--restore)."))
        << Dump(console);

    Again(run);
    EXPECT_EQ(Vexa(run, {L"--restore"}, &console), 0) << Dump(console);
    EXPECT_TRUE(service.failureActions == RestartsAfter(c.delay));
    EXPECT_EQ(service.startType, win::kServiceAutoStart);
    EXPECT_EQ(service.state, win::kServiceRunning);
    EXPECT_FALSE(run.machine.FileExists(JournalPath(kInstallDir)));
  }
}

TEST(ForcedServiceRecoveryTable, EachFailureIsSaidAndNeverKeepsTheServiceFromBeingForced) {
  struct Case {
    const char* what;
    std::function<void(SimMachine&, SimService&)> setUp;
    int32_t status;
    std::wstring note;  // how the note on the forced line starts; empty: no note
    bool cameBack;      // the manager restarted it after the run
    bool suspendedAfter;
    std::wstring logLine;  // in the debug output; empty: none looked for
  };
  const Case cases[] = {
      {"the query is refused", [](SimMachine&, SimService& s) { s.queryFailureActionsError = 5; },
       2, L"its failure actions could not be read (5)", true, false,
       L"The failure actions of OrvStubborn could not be read (5)."},
      // Wine's manager answers the query with ERROR_INVALID_LEVEL and never restarts anything.
      {"the system does not support them", [](SimMachine& m, SimService&) { m.scm.wine = true; }, 0,
       L"", false, false,
       L"The system does not support failure actions: those of OrvStubborn are left as they are."},
      {"the change to none fails",
       [](SimMachine&, SimService& s) { s.changeFailureActionsErrors = {5}; }, 2,
       L"its failure actions could not be suspended (5)", true, false,
       L"The failure actions of OrvStubborn could not be set (5)."},
      {"no journal to keep them", [](SimMachine& m, SimService&) { m.env.erase(L"ProgramData"); },
       2,
       L"its failure actions were left on, as the journal cannot keep them (this run wrote no "
       L"journal)",
       true, false, L""},
      {"the journal cannot be written when they are recorded",
       [](SimMachine& m, SimService&) {
         // The journal of the stop is written before the first wait, their record after it.
         m.onSleep = [](SimMachine& machine, uint32_t) {
           machine.moveReplaceError = win::kErrorAccessDenied;
         };
       },
       2, L"its failure actions were left on, as the journal cannot keep them (Moving ", true,
       false, L""},
      {"the change back fails",
       [](SimMachine&, SimService& s) {
         s.changeFailureActionsErrors = {0, 1061};
       },
       0, L"its failure actions could not be put back (1061); --restore puts them back", false,
       true, L"The failure actions of OrvStubborn could not be set (1061)."},
      {"the manager notices the crash late",
       [](SimMachine&, SimService& s) { s.crashNoticedAfter = 700; }, 0, L"", false, false,
       L"The failure actions of OrvStubborn are put back."},
      {"the manager does not notice the crash in time",
       [](SimMachine&, SimService& s) { s.crashNoticedAfter = 60000; }, 0,
       L"its failure actions are off until --restore: the service manager did not report it "
       L"stopped",
       false, true, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun run{sim::Start::kInInstallDir};
    run.LogOn();
    StubbornInstallation installation(run.machine, RestartsAfter(0));
    SimService& service = installation.service();
    c.setUp(run.machine, service);
    Lines console;
    EXPECT_EQ(Vexa(run, {L"--stop"}, &console), c.status) << Dump(console);
    // A service its recovery may start again keeps the installation up, and its line says so.
    const std::wstring line = c.cameBack ? kMayRestartLine : kForcedLine;
    if (c.note.empty()) {
      EXPECT_TRUE(HasLine(console, line + L".")) << Dump(console);
    } else {
      EXPECT_TRUE(HasLineStarting(console, line + L" (" + c.note)) << Dump(console);
    }
    EXPECT_FALSE(run.machine.IsAlive(710));
    if (!c.logLine.empty()) {
      EXPECT_TRUE(HasLine(run.LogFileLines(), c.logLine)) << Dump(run.LogFileLines());
    }
    installation.AfterTheRun();
    EXPECT_EQ(service.recoveryRestarts > 0, c.cameBack);
    // Wine's manager keeps nothing of a change, so only the changes asked for tell there.
    if (run.machine.scm.wine) {
      EXPECT_TRUE(service.failureActionsSet.empty());
    } else {
      EXPECT_EQ(service.failureActions.actions.empty(), c.suspendedAfter);
    }
    EXPECT_EQ(run.machine.OpenHandleCount(), 0);
    EXPECT_EQ(run.machine.scm.OpenHandleCount(), 0);
    if (!c.suspendedAfter) continue;
    // What the run left off, --restore puts back.
    Again(run);
    run.machine.scm.Find(L"OrvStubborn")->changeFailureActionsErrors.clear();
    service.failureActionsSet.clear();
    Vexa(run, {L"--restore"}, &console);
    EXPECT_TRUE(service.failureActions == RestartsAfter(0)) << Dump(console);
  }
}

TEST(ForcedServiceRecovery, ARestoreThatCannotPutTheFailureActionsBackKeepsTheEntry) {
  SimRun run{sim::Start::kInInstallDir};
  StubbornInstallation installation(run.machine, RestartsAfter(2000));
  SimService& service = installation.service();
  Lines console;
  ASSERT_EQ(Vexa(run, {L"--stop", L"--hold"}, &console), 0) << Dump(console);
  ASSERT_TRUE(service.failureActions.actions.empty());
  // The stop made one change, to none; the restore's is the second.
  service.changeFailureActionsErrors = {0, win::kErrorAccessDenied};
  Again(run);
  EXPECT_EQ(Vexa(run, {L"--restore"}, &console), 2) << Dump(console);
  EXPECT_TRUE(HasLineStarting(console,
                              L"Service OrvStubborn (OrvStubborn Service)...NOT STARTED "
                              L"(its failure actions could not be put back (5))"))
      << Dump(console);
  EXPECT_EQ(service.starts, 0);
  ASSERT_NE(installation.Entry(), nullptr);
  EXPECT_TRUE(installation.Entry()->failureActions.has_value());

  // The next one finds the entry and puts them back.
  Again(run);
  EXPECT_EQ(Vexa(run, {L"--restore"}, &console), 0) << Dump(console);
  EXPECT_TRUE(service.failureActions == RestartsAfter(2000));
  EXPECT_EQ(service.state, win::kServiceRunning);
}

TEST(ForcedServiceRecovery, ADryRunReadsNoFailureActionsAndChangesNone) {
  SimRun run{sim::Start::kInInstallDir};
  StubbornInstallation installation(run.machine, RestartsAfter(0));
  Lines console;
  EXPECT_EQ(Vexa(run, {L"--stop", L"--dry-run"}, &console), 0) << Dump(console);
  EXPECT_EQ(installation.service().failureActionsQueries, 0);
  EXPECT_TRUE(installation.service().failureActionsSet.empty());
  EXPECT_TRUE(run.machine.IsAlive(710));
}

TEST(ForcedServiceRecovery, AServiceThatStopsWhenAskedKeepsItsFailureActionsUntouched) {
  SimRun run{sim::Start::kInInstallDir};
  StubbornInstallation installation(run.machine, RestartsAfter(0));
  installation.service().neverStops = false;
  Lines console;
  EXPECT_EQ(Vexa(run, {L"--stop"}, &console), 0) << Dump(console);
  EXPECT_EQ(installation.service().failureActionsQueries, 0);
  EXPECT_TRUE(installation.service().failureActionsSet.empty());
}

}  // namespace
}  // namespace vexa
