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

const Json& Schema() {
  static const Json schema = [] {
    std::ifstream file(VEXA_SCHEMA_PATH, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str(), nullptr, false);
  }();
  return schema;
}

std::set<std::string> Strings(const Json& list) {
  std::set<std::string> words;
  for (const Json& word : list)
    if (word.is_string()) words.insert(word.get<std::string>());
  return words;
}

// The results the schema allows for one kind of object ("service", "process", "holder").
std::set<std::string> SchemaResults(const char* object) {
  return Strings(Schema()["$defs"][object]["properties"]["result"]["enum"]);
}

std::set<std::string> SchemaSummaryCounts() {
  return Strings(Schema()["$defs"]["report"]["properties"]["summary"]["required"]);
}

template <typename Verdict>
void ExpectRowsSound(const char* table, const char* object) {
  SCOPED_TRACE(table);
  const std::vector<VerdictRow<Verdict>>& rows = VerdictRows<Verdict>();
  const std::set<std::string> results = SchemaResults(object);
  const std::set<std::string> counts = SchemaSummaryCounts();
  ASSERT_FALSE(results.empty()) << "the schema at " << VEXA_SCHEMA_PATH << " names no results";
  std::set<int> verdicts;
  std::set<std::string> words;
  std::set<std::wstring> texts;
  for (const VerdictRow<Verdict>& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_TRUE(verdicts.insert(static_cast<int>(row.verdict)).second) << "a verdict has two rows";
    EXPECT_EQ(&RowOf(row.verdict), &row);
    ASSERT_NE(row.text, nullptr);
    EXPECT_NE(std::wstring(row.text), L"");
    EXPECT_TRUE(texts.insert(row.text).second) << "two verdicts read alike";
    EXPECT_TRUE(words.insert(row.word).second) << "two verdicts have one word";
    EXPECT_EQ(results.count(row.word), 1u) << "the schema does not allow " << row.word;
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

}  // namespace
}  // namespace vexa
