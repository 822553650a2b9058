// The files beside vexa.exe: the exclusion file and the debug log.
#include <regex>

#include "expected_exclusion_file.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

using sim::kDefaultExclusionFile;

const std::string kSeparator(66, '-');

// A log line: "<pid> YYYY-MM-DD HH:MM:SS : <text>".
struct LogLine {
  std::string pid;
  std::string text;
};

::testing::AssertionResult ParseLog(const std::vector<std::string>& lines,
                                    std::vector<LogLine>* parsed) {
  static const std::regex kPrefix(
      R"(^(\d+) \d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d : (.*)$)");
  parsed->clear();
  for (const std::string& line : lines) {
    std::smatch match;
    if (!std::regex_match(line, match, kPrefix)) {
      return ::testing::AssertionFailure() << "no log prefix: \"" << line << "\"";
    }
    parsed->push_back({match[1].str(), match[5].str()});
  }
  return ::testing::AssertionSuccess();
}

using ExclusionFileTest = VexaTest;

TEST_F(ExclusionFileTest, FirstAcceptedRunWritesTheBuiltInListBesideTheExecutable) {
  ASSERT_FALSE(FileExists(tree_.exclusionFile()));
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-l"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(ReadFileBytes(tree_.exclusionFile()), kDefaultExclusionFile);
  // The file lies beside the executable, not in the install dir.
  EXPECT_FALSE(FileExists(tree_.installDir() + L"\\vexa_exclude.dat"));
}

TEST_F(ExclusionFileTest, LaterRunsReadTheFileAndItsEntriesReplaceTheBuiltInOnes) {
  // Setup.exe is a built-in entry; this file drops it and protects keeper.exe instead.
  const std::string file =
      "# edited by the administrator\r\n"
      "\r\n"
      "vexa.exe\r\n"
      "keeper.exe\r\n";
  ASSERT_TRUE(WriteFileBytes(tree_.exclusionFile(), file));
  Worker& keeper = StartWorker(Place::kBin, L"keeper.exe");
  Worker& setup = StartWorker(Place::kBin, L"Setup.exe");

  const CapturedRun run = RunVexa({L"-ak"}, kDebug);

  EXPECT_NE(run.output.find(Crlf("Reading exclude list: " + Utf8(tree_.exclusionFile()) +
                                 "\n  - vexa.exe\n  - keeper.exe\n\n")),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(StillRunning(keeper));
  EXPECT_TRUE(KilledByVexa(setup));
  // Reading never rewrites the file.
  EXPECT_EQ(ReadFileBytes(tree_.exclusionFile()), file);
}

using DebugLogTest = VexaTest;

TEST_F(DebugLogTest, ConsoleAnnouncesTheLogAndEveryFileLineCarriesTheRunsPidAndTime) {
  const std::string earlier = "an earlier run's line\r\n";
  ASSERT_TRUE(WriteFileBytes(tree_.logFile(), earlier));

  // With -d: the note of the fallback install dir holds a line feed of its own, which starts a
  // line without a prefix.
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-l"}, kDebug);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_EQ(run.output.rfind(Crlf("VEXA_DEBUG enabled.\n" + kSeparator + "\n"), 0), 0u)
      << run.output;

  const std::string log = ReadFileBytes(tree_.logFile());
  ASSERT_EQ(log.rfind(earlier, 0), 0u) << "the log is appended to, not replaced:\n" << log;
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrlfLines(log.substr(earlier.size()), &lines)) << log;
  std::vector<LogLine> parsed;
  ASSERT_TRUE(ParseLog(lines, &parsed)) << log;
  ASSERT_GE(parsed.size(), 3u) << log;
  for (const LogLine& line : parsed) EXPECT_EQ(line.pid, Decimal(run.pid)) << line.text;
  EXPECT_EQ(parsed.front().text, kSeparator);
  EXPECT_EQ(parsed.back().text, "Exiting with: 0");
  // "VEXA_DEBUG enabled." goes to the console only.
  for (const LogLine& line : parsed) EXPECT_NE(line.text, "VEXA_DEBUG enabled.");
}

TEST_F(DebugLogTest, TheFileHoldsOneByteForEachCharacterUpTo255) {
  Worker& worker = StartWorker(Place::kBin, L"w\u00F6rker.exe");
  const CapturedRun run = RunVexa({L"-d", tree_.installDir(), L"-l"}, kDebug);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // The console line in UTF-8, with the two bytes of \u00F6 turned into its one byte.
  std::string line = ProcessLine(worker.process.pid(), worker.path) + "\r\n";
  line.replace(line.find("\xC3\xB6"), 2, "\xF6");
  const std::string log = ReadFileBytes(tree_.logFile());
  EXPECT_NE(log.find(" : " + line), std::string::npos) << log;
}

TEST_F(DebugLogTest, RejectedFlagsAndTheUsageNeverReachTheFile) {
  const CapturedRun run = RunVexa({L"-h"}, kDebug);
  EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
  EXPECT_NE(run.output.find("Invalid flag: -h\r\n"), std::string::npos) << run.output;

  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrlfLines(ReadFileBytes(tree_.logFile()), &lines));
  std::vector<LogLine> parsed;
  ASSERT_TRUE(ParseLog(lines, &parsed));
  // Only the separator that opens the run: the rest of this run was direct console output.
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].text, kSeparator);
}

}  // namespace
}  // namespace vexa::e2e
