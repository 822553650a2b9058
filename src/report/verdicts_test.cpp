// The verdict tables, row by row: each row's words are ones the schema allows, its counts are ones
// the schema names, and a report that ends with it says its words, counts it in both summaries and
// exits as its row says.
#include "report/verdicts.h"
#include "report/stop_status.h"
#include "report/stop_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "report/json_text.h"
#include "report/report_json.h"
#include "report/restore_report.h"
#include "report/stop_report.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using Json = nlohmann::json;

// Read and parsed once, on first use. With exceptions turned off, text that is not JSON gives a
// discarded value instead of a throw from the parser.
const Json& Schema() {
  static const Json schema = [] {
    std::ifstream file(VEXA_SCHEMA_PATH, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str(), nullptr, false);
  }();
  return schema;
}

// Leaves out entries that are not strings, since get<std::string>() would throw on them.
std::set<std::string> Strings(const Json& list) {
  std::set<std::string> words;
  for (const Json& word : list)
    if (word.is_string()) words.insert(word.get<std::string>());
  return words;
}

// The results the schema allows for one kind of object ("service", "process", "holder").
std::set<std::string> SchemaResults(const char* object) {
  // The schema is const here, so operator[] cannot add a missing key: `object` has to be a name
  // that the schema defines under $defs.
  return Strings(Schema()["$defs"][object]["properties"]["result"]["enum"]);
}

// Takes the required counts, so a key that the schema merely permits does not pass. Stop and
// restore keys are both checked against this one list.
std::set<std::string> SchemaSummaryCounts() {
  return Strings(Schema()["$defs"]["report"]["properties"]["summary"]["required"]);
}

// Checks one table by itself, without a report. The ASSERTs return from this function only, so the
// tables after it are still checked.
template <typename Verdict>
void ExpectRowsSound(const char* table, const char* object) {
  SCOPED_TRACE(table);
  const std::vector<VerdictRow<Verdict>>& rows = VerdictRows<Verdict>();
  const std::set<std::string> results = SchemaResults(object);
  const std::set<std::string> counts = SchemaSummaryCounts();
  // With no results every row would fail as not allowed, which would hide that the schema itself
  // is the cause.
  ASSERT_FALSE(results.empty()) << "the schema at " << VEXA_SCHEMA_PATH << " names no results";
  std::set<int> verdicts;
  std::set<std::string> words;
  std::set<std::wstring> texts;
  for (const VerdictRow<Verdict>& row : rows) {
    SCOPED_TRACE(row.word);
    // insert() gives false in `second` for a value already in the set, which is how repeated
    // verdicts, texts and words show up.
    EXPECT_TRUE(verdicts.insert(static_cast<int>(row.verdict)).second) << "a verdict has two rows";
    // Compares addresses, not contents: RowOf returns the first match or its empty fallback, so a
    // row that a lookup cannot reach fails.
    EXPECT_EQ(&RowOf(row.verdict), &row);
    // Has to stop here on null, because the next line builds a std::wstring from the pointer.
    ASSERT_NE(row.text, nullptr);
    EXPECT_NE(std::wstring(row.text), L"");
    EXPECT_TRUE(texts.insert(row.text).second) << "two verdicts read alike";
    EXPECT_TRUE(words.insert(row.word).second) << "two verdicts have one word";
    EXPECT_EQ(results.count(row.word), 1u) << "the schema does not allow " << row.word;
    // Both or neither: with only one of them, a dry run's text and its document would give
    // different kinds of answer for the same outcome.
    EXPECT_EQ(row.dryRunText == nullptr, row.dryRunWord == nullptr);
    if (row.dryRunWord != nullptr) {
      EXPECT_EQ(results.count(row.dryRunWord), 1u)
          << "the schema does not allow " << row.dryRunWord;
    }
    // What the text counts, the document counts too.
    if (row.line != nullptr || row.dryRunLine != nullptr) {
      EXPECT_NE(row.key, nullptr);
    }
    if (row.key != nullptr) {
      EXPECT_EQ(counts.count(row.key), 1u) << "the schema does not name the count " << row.key;
    }
    for (const VerdictRow<Verdict>& other : rows) {
      // Compares the characters, as equal literals need not share an address. The holders'
      // kNotKilled and kSkipped both have "Holders running", so both need holdersRunning;
      // otherwise the text would show one sum and the document two parts of it.
      if (row.line != nullptr && other.line != nullptr && std::wstring(row.line) == other.line) {
        EXPECT_STREQ(row.key, other.key) << "one line of the text, two counts of the document";
      }
    }
  }
  // Every verdict from the first to the last has its row.
  for (int i = 0; i < static_cast<int>(rows.size()); ++i)
    EXPECT_EQ(verdicts.count(i), 1u) << "verdict " << i << " has no row";
}

TEST(VerdictTable, EveryRowHasWordsTheSchemaAllowsAndCountsItNames) {
  ExpectRowsSound<ServiceVerdict>("services", "service");
  ExpectRowsSound<ProcessVerdict>("processes", "process");
  ExpectRowsSound<HolderVerdict>("holders", "holder");
  ExpectRowsSound<RestoreVerdict>("restore", "service");
  ExpectRowsSound<RestarterVerdict>("restarters", "restarter");
}

// Looks for `part` anywhere in a line, so callers pass only the piece they care about.
bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& part) {
  for (const std::wstring& line : lines)
    if (line.find(part) != std::wstring::npos) return true;
  return false;
}

// A stop whose one outcome has the verdict at hand, in the list `list` of its document.
struct StopCase {
  std::string list;
  std::wstring line;  // the verdict line's start
  StopReport report;
};

template <typename Verdict>
void ExpectStopEndsAsItsRowSays(const VerdictRow<Verdict>& row, StopCase c, int32_t undoneStatus) {
  for (const RunKind kind : {RunKind::kStop, RunKind::kDryRun}) {
    const bool dry = kind == RunKind::kDryRun;
    SCOPED_TRACE(std::string(row.word) + (dry ? " in a dry run" : " in a stop"));
    sim::SimRun run;
    c.report.kind = kind;
    const int32_t status = RunExitStatus(c.report);
    EXPECT_EQ(status, dry ? 0 : row.undone ? undoneStatus : 0);
    EXPECT_EQ(ForeseenExitStatus(c.report), row.undone ? undoneStatus : 0);
    WriteStopReport(c.report);
    const std::vector<std::wstring> lines = run.ConsoleLines();
    // The report ends with its Result line, which names what the row leaves undone and what to do.
    ASSERT_FALSE(lines.empty());
    const std::wstring& result = lines.back();
    const int32_t foreseen = row.undone ? undoneStatus : 0;
    EXPECT_EQ(result.rfind(dry          ? L"Result: DRY RUN: "
                           : row.undone ? L"Result: "
                                        : L"Result: DOWN: ",
                           0),
              0u)
        << Utf8FromWide(result);
    EXPECT_NE(result.find(dry             ? L"would exit with " + std::to_wstring(foreseen)
                          : foreseen == 0 ? std::wstring(L"Result: DOWN")
                                          : L"(exit " + std::to_wstring(foreseen) + L")"),
              std::wstring::npos)
        << Utf8FromWide(result);
    if (row.undone) {
      EXPECT_NE(result.find(c.line.substr(c.line.find(L' ') + 1)), std::wstring::npos)
          << Utf8FromWide(result);
      if (row.nextStep != nullptr) {
        EXPECT_NE(result.find(row.nextStep), std::wstring::npos) << Utf8FromWide(result);
      }
    }
    const wchar_t* text = dry && row.dryRunText != nullptr ? row.dryRunText : row.text;
    EXPECT_TRUE(HasLine(lines, c.line + L"..." + text + L".")) << Utf8FromWide(text);
    const wchar_t* summaryLine = dry ? row.dryRunLine : row.line;
    if (summaryLine != nullptr) {
      EXPECT_TRUE(HasLine(lines, std::wstring(summaryLine) + L": 1")) << Utf8FromWide(summaryLine);
    }
    const Json doc = Json::parse(StopReportJson(c.report, status));
    EXPECT_EQ(doc[c.list][0]["result"],
              dry && row.dryRunWord != nullptr ? row.dryRunWord : row.word);
    int32_t counted = 0;
    for (const auto& count : doc["summary"].items()) counted += count.value().get<int32_t>();
    if (row.key != nullptr) {
      EXPECT_EQ(doc["summary"][row.key], 1);
    }
    EXPECT_EQ(counted, row.key != nullptr ? 1 : 0) << doc["summary"].dump();
  }
}

TEST(VerdictTable, AStopEndingWithEachVerdictSaysItCountsItAndExitsByItsRow) {
  for (const VerdictRow<ServiceVerdict>& row : VerdictRows<ServiceVerdict>()) {
    StopCase c{"services", L"Service OrvCore", {}};
    ServiceOutcome service;
    service.name = L"OrvCore";
    service.verdict = row.verdict;
    c.report.services.push_back(service);
    ExpectStopEndsAsItsRowSays(row, c, 2);
  }
  for (const VerdictRow<ProcessVerdict>& row : VerdictRows<ProcessVerdict>()) {
    StopCase c{"processes", L"Process: (610) C:\\Orvane\\Core\\bin\\worker.exe", {}};
    ProcessOutcome process;
    process.pid = 610;
    process.path = L"C:\\Orvane\\Core\\bin\\worker.exe";
    process.verdict = row.verdict;
    c.report.processes.push_back(process);
    ExpectStopEndsAsItsRowSays(row, c, 2);
  }
  for (const VerdictRow<HolderVerdict>& row : VerdictRows<HolderVerdict>()) {
    StopCase c{"holders", L"Holder: (960) C:\\Windows\\explorer.exe holds shell.dll", {}};
    HolderOutcome holder;
    holder.pid = 960;
    holder.path = L"C:\\Windows\\explorer.exe";
    holder.module = L"shell.dll";
    holder.verdict = row.verdict;
    c.report.holders.push_back(holder);
    ExpectStopEndsAsItsRowSays(row, c, 3);
  }
  for (const VerdictRow<RestarterVerdict>& row : VerdictRows<RestarterVerdict>()) {
    StopCase c{"restarters",
               L"Restarter: Run value HKLM\\Run\\OvnTray starts C:\\Orvane\\Core\\bin\\tray.exe "
               L"at the next logon",
               {}};
    RestarterOutcome restarter;
    restarter.name = L"HKLM\\Run\\OvnTray";
    restarter.program = L"C:\\Orvane\\Core\\bin\\tray.exe";
    restarter.triggers = {L"at the next logon"};
    restarter.verdict = row.verdict;
    c.report.restarters.push_back(restarter);
    ExpectStopEndsAsItsRowSays(row, c, 2);
  }
}

TEST(VerdictTable, ARestoreEndingWithEachVerdictSaysItCountsItAndExitsByItsRow) {
  for (const VerdictRow<RestoreVerdict>& row : VerdictRows<RestoreVerdict>()) {
    SCOPED_TRACE(row.word);
    sim::SimRun run;
    RestoreReport report;
    report.journal.found = true;
    report.journal.read = true;
    RestoreOutcome service;
    service.name = L"OrvCore";
    service.verdict = row.verdict;
    report.services.push_back(service);
    const int32_t status = RunExitStatus(report);
    EXPECT_EQ(status, row.undone ? 2 : 0);
    WriteRestoreReport(report);
    const std::vector<std::wstring> lines = run.ConsoleLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        lines.back().rfind(row.undone ? L"Result: NOT ALL RESTORED (exit 2): Service OrvCore is "
                                      : L"Result: RESTORED: ",
                           0),
        0u)
        << Utf8FromWide(lines.back());
    if (row.undone && row.nextStep != nullptr) {
      EXPECT_NE(lines.back().find(row.nextStep), std::wstring::npos);
    }
    EXPECT_TRUE(HasLine(lines, std::wstring(L"Service OrvCore...") + row.text + L"."));
    if (row.line != nullptr) {
      EXPECT_TRUE(HasLine(lines, std::wstring(row.line) + L": 1"));
    }
    const Json doc = Json::parse(RestoreReportJson(report, status));
    EXPECT_EQ(doc["services"][0]["result"], row.word);
    if (row.key != nullptr) {
      EXPECT_EQ(doc["summary"][row.key], 1);
    }
  }
}

// What a run's Result line says beyond its verdict rows: the causes that belong to the whole run,
// each with its own words and next step, and the first of several named with how many more.
TEST(ResultLine, EachCauseOfARunIsNamedWithWhatToDoNext) {
  const std::wstring dir = L"C:\\Orvane\\Core";
  struct Case {
    const char* what;
    void (*make)(StopReport&);
    const wchar_t* line;
  };
  const Case cases[] = {
      {"down", [](StopReport&) {},
       L"Result: DOWN: nothing of C:\\Orvane\\Core runs, nothing restarts it, every file can be "
       L"replaced."},
      {"a respawner outside",
       [](StopReport& r) {
         r.respawners.push_back({1036, L"C:\\Tools\\Guard.exe"});
         ProcessOutcome again;
         again.pid = 1200;
         again.path = L"C:\\Orvane\\Core\\bin\\worker.exe";
         again.respawned = true;
         again.parentPid = 1036;
         r.processes.push_back(again);
       },
       L"Result: NOT DOWN (exit 2): (1036) C:\\Tools\\Guard.exe restarts "
       L"C:\\Orvane\\Core\\bin\\worker.exe: stop it, then run vexa again."},
      {"a service and a process left running, the service first",
       [](StopReport& r) {
         ServiceOutcome s;
         s.name = L"OrvCore";
         s.displayName = L"Orvane Core";
         s.verdict = ServiceVerdict::kStillRunning;
         r.services.push_back(s);
         ProcessOutcome p;
         p.pid = 612;
         p.path = L"C:\\Orvane\\Core\\bin\\worker.exe";
         p.verdict = ProcessVerdict::kNotKilled;
         r.processes.push_back(p);
       },
       L"Result: NOT DOWN (exit 2): Service OrvCore (Orvane Core) is STILL RUNNING (and 1 more "
       L"above): stop it, then run vexa again."},
      {"members until the deadline", [](StopReport& r) { r.membersAtDeadline = true; },
       L"Result: NOT DOWN (exit 2): processes of the install dir still ran at the deadline: end "
       L"them or give a longer --timeout, then run vexa again."},
      {"a file the proof could not open",
       [](StopReport& r) {
         r.proof.run = ProofRun::kRan;
         ProofFailure failure;
         failure.path = L"C:\\Orvane\\Core\\data\\core.db";
         failure.error = 32;
         failure.locked = true;
         r.proof.failures.push_back(failure);
       },
       L"Result: HELD FILES (exit 3): C:\\Orvane\\Core\\data\\core.db cannot be replaced (error "
       L"32): close what holds it, then run vexa again."},
      {"interrupted with two services held",
       [](StopReport& r) {
         r.interruption = win::kCtrlCEvent;
         for (const wchar_t* name : {L"OrvCore", L"OrvAgent"}) {
           ServiceOutcome s;
           s.name = name;
           s.verdict = ServiceVerdict::kStopped;
           s.startTypeBefore = win::kServiceAutoStart;
           s.startTypeAfter = win::kServiceDisabled;
           r.services.push_back(s);
         }
       },
       L"Result: INTERRUPTED (exit 4): 2 services are held disabled: run vexa --restore -d "
       L"C:\\Orvane\\Core to bring them back."},
      {"interrupted with nothing held", [](StopReport& r) { r.interruption = win::kCtrlCEvent; },
       L"Result: INTERRUPTED (exit 4): the stop was not finished: run vexa again to finish the "
       L"stop."},
      {"no install dir", [](StopReport& r) { r.installDirMissing = true; },
       L"Result: NOT STOPPED (exit 1): the install dir C:\\Orvane\\Core does not exist: check "
       L"the folder given with -d."},
      {"no process list", [](StopReport& r) { r.processListRead = false; },
       L"Result: NOT STOPPED (exit 1): the process list could not be read: run vexa again once "
       L"that is mended."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopReport report;
    report.installDir = dir;
    c.make(report);
    EXPECT_EQ(StopResultLine(report), c.line);
    // The line is the last of the text, after an empty one.
    sim::SimRun run;
    WriteStopReport(report);
    const std::vector<std::wstring> lines = run.ConsoleLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(lines[lines.size() - 2], L"");
  }
}

TEST(ResultLine, ARestoreSaysWhetherItBroughtEverythingBackAndWhatToDoIfNot) {
  struct Case {
    const char* what;
    void (*make)(RestoreReport&);
    const wchar_t* line;
  };
  const Case cases[] = {
      {"nothing recorded", [](RestoreReport&) {},
       L"Result: NOTHING TO RESTORE: nothing is recorded for C:\\Orvane\\Core."},
      {"everything back",
       [](RestoreReport& r) {
         r.journal.found = r.journal.read = true;
         RestoreOutcome s;
         s.name = L"OrvCore";
         s.verdict = RestoreVerdict::kStarted;
         r.services.push_back(s);
       },
       L"Result: RESTORED: every service recorded for C:\\Orvane\\Core is back as it was."},
      {"no install dir", [](RestoreReport& r) { r.installDirMissing = true; },
       L"Result: NOT RESTORED (exit 1): the install dir C:\\Orvane\\Core does not exist: check "
       L"the folder given with -d."},
      {"interrupted",
       [](RestoreReport& r) {
         r.journal.found = r.journal.read = true;
         r.interruption = win::kCtrlCEvent;
         RestoreOutcome s;
         s.name = L"OrvCore";
         s.verdict = RestoreVerdict::kNotStarted;
         r.services.push_back(s);
       },
       L"Result: INTERRUPTED (exit 4): 1 service is not back and stays in the journal: run vexa "
       L"--restore -d C:\\Orvane\\Core again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreReport report;
    report.installDir = L"C:\\Orvane\\Core";
    c.make(report);
    EXPECT_EQ(RestoreResultLine(report), c.line);
  }
}

}  // namespace
}  // namespace vexa
