// Several runs of vexa.exe at the same moment beside one another: they share vexa.log, and the
// first of them creates the exclusion file that the others read.
#include <algorithm>
#include <iostream>
#include <regex>
#include <set>

#include "concurrency_support.h"
#include "expected_exclusion_file.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

constexpr int kRuns = 8;
// Each round starts from a tree without log and exclusion file, to give the races more chances.
constexpr int kRounds = 5;

using sim::kDefaultExclusionFile;

const char kEntriesAsRead[] =
    "  - vexa.exe\r\n"
    "  - fixwatch\r\n"
    "  - siteconfigtool\r\n"
    "  - tallyclerk\r\n"
    "  - python\r\n"
    "  - MsiExec\r\n"
    "  - Setup.exe\r\n"
    "\r\n";

// What one round of runs left behind and how much of it was checked.
struct RoundTally {
  std::size_t logLines = 0;
  std::size_t providerMessages = 0;
  int creators = 0;
};

class ConcurrentRunsTest : public VexaTest {
 protected:
  static void TearDownTestSuite() {
    // The figure the log checks rest on, for whoever reads the test output.
    std::cout << "[ CONCURRENT ] " << totalLogLines_ << " log lines written by " << totalRuns_
              << " overlapping runs, every one checked against its run's console output ("
              << totalProviderMessages_ << " console-only read failures of exiting processes)"
              << std::endl;
  }

  // Starts kRuns copies of vexa.exe with these arguments at once, with the log on, in a tree
  // whose log and exclusion file were removed, and checks what they share.
  std::vector<CapturedRun> RunRound(const std::vector<std::wstring>& arguments) {
    DeleteFileW(tree_.logFile().c_str());
    DeleteFileW(tree_.exclusionFile().c_str());
    EXPECT_FALSE(FileExists(tree_.logFile()));
    EXPECT_FALSE(FileExists(tree_.exclusionFile()));

    // Held at their first log line until all of them are there, the runs then rush on together and
    // meet the missing exclusion file closer to one another than their start-up alone allows.
    LogGate gate(tree_.logFile());
    EXPECT_TRUE(gate && gate.Hold());
    bool held = true;
    const ULONGLONG holdUntil = GetTickCount64() + 10000;
    auto releaseWhenAllWait = [&gate, &held, holdUntil](const std::vector<CapturedRun>& runs) {
      if (!held) return;
      bool allWait = true;
      for (const CapturedRun& run : runs) {
        allWait = allWait && run.output.rfind("VEXA_DEBUG enabled.\r\n", 0) == 0;
      }
      if (allWait || GetTickCount64() > holdUntil) {
        gate.LetGo();
        held = false;
      }
    };
    const std::vector<std::wstring> commandLines(kRuns, CommandLine(tree_.vexa(), arguments));
    std::vector<CapturedRun> runs = RunTogether(commandLines, kDebug, releaseWhenAllWait);
    if (held) gate.LetGo();
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(kRuns));
    for (const CapturedRun& run : runs) {
      EXPECT_TRUE(run.finished) << "run " << run.pid << " did not end:\n" << run.output;
      EXPECT_EQ(run.exitCode, 0u) << "run " << run.pid << ":\n" << run.output;
    }

    RoundTally tally;
    CheckSharedLog(runs, &tally);
    CheckExclusionFile(runs, &tally);
    totalLogLines_ += tally.logLines;
    totalProviderMessages_ += tally.providerMessages;
    totalRuns_ += runs.size();
    std::cout << "[ CONCURRENT ] round: " << tally.logLines << " log lines, " << tally.creators
              << " run(s) created the exclusion file" << std::endl;
    return runs;
  }

  // Every line of the log is whole and belongs to one of the runs, and each run's lines are its
  // console lines, none lost, none added, in its order.
  void CheckSharedLog(const std::vector<CapturedRun>& runs, RoundTally* tally) {
    const std::string log = ReadFileBytes(tree_.logFile());
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrlfLines(log, &lines)) << log;
    std::vector<LogLine> parsed;
    ASSERT_TRUE(ParseLogLines(lines, &parsed)) << log;
    tally->logLines = parsed.size();

    std::set<DWORD> pids;
    for (const CapturedRun& run : runs) pids.insert(run.pid);
    ASSERT_EQ(pids.size(), runs.size()) << "runs that overlap have distinct process IDs";
    for (const LogLine& line : parsed) {
      EXPECT_EQ(pids.count(line.pid), 1u) << "a line of no run: " << line.pid << " " << line.text;
    }

    for (const CapturedRun& run : runs) {
      SCOPED_TRACE("run " + Decimal(run.pid));
      std::vector<std::string> console;
      ASSERT_TRUE(SplitCrlfLines(run.output, &console)) << run.output;
      ASSERT_FALSE(console.empty());
      EXPECT_EQ(console.front(), "VEXA_DEBUG enabled.");
      std::vector<std::string> expected;
      for (std::size_t i = 1; i < console.size(); ++i) {
        if (IsProviderReadFailure(console[i])) {
          ++tally->providerMessages;
          continue;
        }
        expected.push_back(console[i]);
      }
      std::vector<std::string> written;
      for (const LogLine& line : parsed) {
        if (line.pid == run.pid) written.push_back(line.text);
      }
      EXPECT_TRUE(SameLines(expected, written)) << "console:\n" << run.output;
    }
  }

  static ::testing::AssertionResult SameLines(const std::vector<std::string>& console,
                                              const std::vector<std::string>& log) {
    const std::size_t common = std::min(console.size(), log.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (console[i] != log[i]) {
        return ::testing::AssertionFailure() << "line " << i + 1 << ": console \"" << console[i]
                                             << "\", log \"" << log[i] << "\"";
      }
    }
    if (console.size() != log.size()) {
      return ::testing::AssertionFailure()
             << console.size() << " console lines, " << log.size() << " log lines; first extra: \""
             << (console.size() > log.size() ? console[common] : log[common]) << "\"";
    }
    return ::testing::AssertionSuccess();
  }

  // One run created the file whole; every other run read all of its entries; no temporary file
  // is left.
  void CheckExclusionFile(const std::vector<CapturedRun>& runs, RoundTally* tally) {
    EXPECT_EQ(ReadFileBytes(tree_.exclusionFile()), kDefaultExclusionFile);
    const std::string path = Utf8(tree_.exclusionFile());
    for (const CapturedRun& run : runs) {
      if (Contains(run.output, "\r\nCreating exclude list: " + path + "\r\n")) {
        ++tally->creators;
      } else {
        EXPECT_TRUE(Contains(
            run.output, "\r\nReading exclude list: " + path + "\r\n" + std::string(kEntriesAsRead)))
            << "run " << run.pid << " neither created nor read the whole list:\n"
            << run.output;
      }
    }
    EXPECT_GE(tally->creators, 1);

    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(
        FindFirstFileW((tree_.bin() + L"\\vexa_exclude.dat*").c_str(), &found));
    ASSERT_TRUE(search);
    std::vector<std::string> names;
    do {
      names.push_back(Utf8(found.cFileName));
    } while (FindNextFileW(search.get(), &found));
    EXPECT_EQ(names, std::vector<std::string>{"vexa_exclude.dat"});
  }

  static std::size_t totalLogLines_;
  static std::size_t totalProviderMessages_;
  static std::size_t totalRuns_;
};

std::size_t ConcurrentRunsTest::totalLogLines_ = 0;
std::size_t ConcurrentRunsTest::totalProviderMessages_ = 0;
std::size_t ConcurrentRunsTest::totalRuns_ = 0;

TEST_F(ConcurrentRunsTest, ListRunsShareTheLogLineByLineAndTheExclusionFileIsCreatedWhole) {
  Worker& a = StartWorker(Place::kBin, L"svc_a.exe");
  Worker& b = StartWorker(Place::kBin, L"svc_b.exe", {L"--role", L"gateway"});
  Worker& c = StartWorker(Place::kOutsideNamingInstall, L"courier.exe");
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<CapturedRun> runs = RunRound({L"-d", tree_.installDir(), L"-l"});
    for (const CapturedRun& run : runs) {
      for (const Worker* worker : {&a, &b, &c}) {
        EXPECT_TRUE(Contains(run.output, ProcessLine(worker->process.pid(), worker->path) + "\r\n"))
            << run.output;
      }
    }
    EXPECT_TRUE(StillRunning(a));
    EXPECT_TRUE(StillRunning(b));
    EXPECT_TRUE(StillRunning(c));
  }
}

// Every run meets the others in its snapshot: they are spared like any excluded process, also
// while the exclusion file is being created. A sibling that is already on its way out can no longer
// be read, so it is not excluded and the run "kills" it with an empty path; that must do it no
// harm: every run still ends with 0 and with all of its lines (checked by RunRound).
TEST_F(ConcurrentRunsTest, AutoKillRunsAtOnceSpareEachOtherAndTheExcluded) {
  Worker& setup = StartWorker(Place::kBin, L"Setup.exe");
  Worker& script = StartWorker(Place::kBin, L"host.exe", {L"python", L"serve.py"});
  Worker& unrelated = StartWorker(Place::kOutside, L"svc_c.exe");
  static const std::regex kKilled(R"(^Process: \((\d+)\) (.*)\.\.\.KILLED\.$)");
  long exitingSiblings = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<CapturedRun> runs = RunRound({L"-d", tree_.installDir(), L"-ak"});
    std::set<std::string> siblings;
    for (const CapturedRun& run : runs) siblings.insert(Decimal(run.pid));
    for (const CapturedRun& run : runs) {
      std::vector<std::string> lines;
      ASSERT_TRUE(SplitCrlfLines(run.output, &lines));
      long killed = 0;
      for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, kKilled)) continue;
        ++killed;
        EXPECT_TRUE(siblings.count(match[1].str()) == 1 && match[2].str().empty())
            << "a process that runs was killed: " << line;
      }
      exitingSiblings += killed;
      AutoKillSummary summary;
      ASSERT_TRUE(ParseAutoKillSummary(run.output, true, &summary)) << run.output;
      EXPECT_EQ(summary.killed, killed) << run.output;
      EXPECT_EQ(summary.failed, 0) << run.output;
      EXPECT_EQ(summary.total, summary.killed + summary.skipped + summary.exited) << run.output;
      // Setup.exe, host.exe and the run itself at least.
      EXPECT_GE(summary.skipped, 3) << run.output;
    }
    EXPECT_TRUE(StillRunning(setup));
    EXPECT_TRUE(StillRunning(script));
    EXPECT_TRUE(StillRunning(unrelated));
  }
  std::cout << "[ CONCURRENT ] " << exitingSiblings
            << " kill attempts on sibling runs that were on their way out" << std::endl;
}

}  // namespace
}  // namespace vexa::e2e
