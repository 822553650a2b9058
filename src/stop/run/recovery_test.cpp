// Forcing a service never triggers its recovery: the judgement of what became of a forced
// service's failure actions, and the journal that keeps them.
#include "stop/rules/recovery_rule.h"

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

using sim::kInstallDir;
using sim::Narrow;
using sim::RestartsAfter;
using sim::SimMachine;
using sim::SimRun;

// --- the judgement -------------------------------------------------------------------------------

TEST(RecoveryJudgementTable, OnlyWhatCouldNotBeSuspendedKeepsTheInstallationUp) {
  struct Case {
    const char* what;
    Suspension suspension;
    PutBack putBack;
    std::wstring note;
    bool mayComeBack;
  };
  const Case cases[] = {
      {"nothing that acts on a crash", Suspension::kNothingToSuspend, PutBack::kNotTried, L"",
       false},
      // Wine's manager: the debug output says so, the report does not.
      {"not supported by the system", Suspension::kUnsupported, PutBack::kNotTried, L"", false},
      {"unreadable", Suspension::kUnreadable, PutBack::kNotTried,
       L"its failure actions could not be read (5)", true},
      {"the journal could not keep them", Suspension::kNotRecorded, PutBack::kNotTried,
       L"its failure actions were left on, as the journal cannot keep them (disk full)", true},
      {"the change to none failed", Suspension::kNotSuspended, PutBack::kNotTried,
       L"its failure actions could not be suspended (5)", true},
      {"suspended and put back", Suspension::kSuspended, PutBack::kPutBack, L"", false},
      {"suspended and held", Suspension::kSuspended, PutBack::kLeftForRestore,
       L"its failure actions are off until --restore", false},
      {"suspended, the put back failed", Suspension::kSuspended, PutBack::kFailed,
       L"its failure actions could not be put back (1061); --restore puts them back", false},
      {"suspended, the manager never reported it stopped", Suspension::kSuspended,
       PutBack::kNotStopped,
       L"its failure actions are off until --restore: the service manager did not report it "
       L"stopped",
       false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoveryFacts facts;
    facts.suspension = c.suspension;
    facts.putBack = c.putBack;
    facts.error = win::kErrorAccessDenied;
    facts.putBackError = win::kErrorServiceCannotAcceptCtrl;
    facts.problem = L"disk full";
    const RecoveryJudgement judgement = JudgeRecovery(facts);
    EXPECT_EQ(judgement.note, c.note);
    EXPECT_EQ(judgement.mayComeBack, c.mayComeBack);
  }
}

TEST(RecoveryJudgementTable, AnyActionButNoneActsOnACrash) {
  const struct {
    std::vector<ServiceRecoveryAction> actions;
    bool acts;
  } cases[] = {
      {{}, false},
      {{{win::kScActionNone, 0}, {win::kScActionNone, 5000}}, false},
      {{{win::kScActionNone, 0}, {win::kScActionRestart, 0}}, true},
      {{{win::kScActionRunCommand, 1000}}, true},
      {{{win::kScActionReboot, 1000}}, true},
  };
  for (const auto& c : cases) {
    ServiceFailureActions actions;
    actions.actions = c.actions;
    EXPECT_EQ(ActsOnFailure(actions), c.acts) << c.actions.size();
  }
}

// --- the journal ---------------------------------------------------------------------------------

TEST(RecoveryJournalTable, FailureActionsComeBackAsWrittenAndOlderJournalsStillRead) {
  Journal journal;
  journal.installDir = kInstallDir;
  journal.entries.push_back({L"OrvCore", L"", win::kServiceRunning, win::kServiceAutoStart, 7});
  journal.entries.push_back({L"OrvStubborn", L"", win::kServiceRunning, win::kServiceAutoStart, 7});
  ServiceFailureActions every = RestartsAfter(2000);
  every.actions.push_back({win::kScActionReboot, 0xFFFFFFFF});
  every.actions.push_back({win::kScActionNone, 0});
  journal.entries[1].failureActions = every;
  Journal read;
  std::wstring problem;
  ASSERT_TRUE(DecodeJournal(EncodeJournal(journal), &read, &problem)) << Narrow(problem);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_FALSE(read.entries[0].failureActions.has_value());
  ASSERT_TRUE(read.entries[1].failureActions.has_value());
  EXPECT_TRUE(*read.entries[1].failureActions == every);

  const std::string head =
      "{\"installDir\":\"C:\\\\Orvane\\\\Core\",\"services\":[{\"name\":\"OrvCore\",\"state\":"
      "\"running\",\"startType\":\"auto\"";
  struct Case {
    const char* what;
    std::string bytes;
    bool reads;
  };
  const Case cases[] = {
      {"a journal written before failure actions were kept", head + "}]}", true},
      {"no actions", head + ",\"failureActions\":{\"resetPeriodSeconds\":0,\"actions\":[]}}]}",
       true},
      {"an unknown action",
       head + ",\"failureActions\":{\"resetPeriodSeconds\":0,\"actions\":"
              "[{\"type\":\"reinstall\",\"delayMilliseconds\":0}]}}]}",
       false},
      {"a negative delay",
       head + ",\"failureActions\":{\"resetPeriodSeconds\":0,\"actions\":"
              "[{\"type\":\"restart\",\"delayMilliseconds\":-1}]}}]}",
       false},
      {"a delay beyond 32 bits",
       head + ",\"failureActions\":{\"resetPeriodSeconds\":0,\"actions\":"
              "[{\"type\":\"restart\",\"delayMilliseconds\":"
              "4294967296}]}}]}",
       false},
      {"no reset period", head + ",\"failureActions\":{\"actions\":[]}}]}", false},
      {"not an object", head + ",\"failureActions\":[]}]}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Journal decoded;
    EXPECT_EQ(DecodeJournal(c.bytes, &decoded, &problem), c.reads) << Narrow(problem);
  }
}

TEST(RecoveryJournal, WhatAnEarlierStopRecordedStaysAndAServiceWithoutAnEntryIsNotRecorded) {
  SimRun run{sim::Start::kInInstallDir};
  SimMachine& m = run.machine;
  sim::AddProgramData(m);
  const std::wstring path = JournalPath(kInstallDir);
  Journal journal;
  journal.installDir = kInstallDir;
  journal.entries.push_back({L"OrvStubborn", L"", win::kServiceRunning, win::kServiceAutoStart, 7});
  std::wstring problem;
  EXPECT_FALSE(RecordFailureActions(path, kInstallDir, L"OrvStubborn", RestartsAfter(0), &problem));
  EXPECT_EQ(problem, L"there is no journal");
  ASSERT_TRUE(WriteJournal(path, journal, &problem)) << Narrow(problem);

  ASSERT_TRUE(RecordFailureActions(path, kInstallDir, L"orvstubborn", RestartsAfter(0), &problem));
  // A second stop finds them off (a hold left them so): the first record is what it had.
  ASSERT_TRUE(
      RecordFailureActions(path, kInstallDir, L"OrvStubborn", ServiceFailureActions(), &problem));
  Journal read;
  ASSERT_EQ(ReadJournal(path, kInstallDir, &read, &problem), JournalRead::kRead);
  ASSERT_TRUE(read.entries[0].failureActions.has_value());
  EXPECT_TRUE(*read.entries[0].failureActions == RestartsAfter(0));

  EXPECT_FALSE(RecordFailureActions(path, kInstallDir, L"OrvOther", RestartsAfter(0), &problem));
  EXPECT_EQ(problem, L"the journal holds no entry for OrvOther");
}

}  // namespace
}  // namespace vexa
