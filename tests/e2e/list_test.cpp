// -l: which processes belong to the install dir, found by executable path or by command line.
#include <algorithm>
#include <map>
#include <regex>

#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

// The "Process: (<pid>) <path>" lines of a listing, by process ID.
std::map<DWORD, std::string> ListedProcesses(const std::string& output) {
  static const std::regex kLine(R"(Process: \((\d+)\) ([^\r\n]*)\r\n)");
  std::map<DWORD, std::string> listed;
  for (std::sregex_iterator it(output.begin(), output.end(), kLine), end; it != end; ++it) {
    listed[static_cast<DWORD>(std::stoul((*it)[1].str()))] = (*it)[2].str();
  }
  return listed;
}

// The output without the native provider's own lines about processes it could not read: a process
// of another test that ends while vexa reads it draws one, and they are not part of the listing.
std::string WithoutUnreadableProcessLines(const std::string& output) {
  static const std::regex kUnreadable(
      "(Reading PEB failed\\.|NtQueryInformationProcess\\(ProcessBasicInformation\\) failed|"
      "Reading USER_PROCESS_PARAMETERS failed|EXE path length is 0|Command line length is 0|"
      "Reading command line failed)[^\r\n]*\r\n");
  return std::regex_replace(output, kUnreadable, "");
}

using ListTest = VexaTest;

TEST_F(ListTest, ListsExactlyTheInstallDirsProcessesWhicheverWayTheInstallDirIsGiven) {
  Worker& inBin = StartWorker(Place::kBin, L"worker_a.exe");
  Worker& byCommandLine = StartWorker(Place::kOutsideNamingInstall, L"worker_b.exe");
  Worker& unrelated = StartWorker(Place::kOutside, L"worker_c.exe");

  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    Environment environment;
  };
  const Case cases[] = {
      {"-d", {L"-d", tree_.installDir(), L"-l"}, {}},
      {"-p with the product's variable",
       {L"-p", L"OVNCORE", L"-l"},
       {{L"OVNCORE", tree_.installDir()}}},
      {"neither: the parent of the executable's folder", {L"-l"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CapturedRun run = RunVexa(c.arguments, c.environment);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    // vexa runs from the install dir itself, so it lists itself too.
    const std::map<DWORD, std::string> expected = {
        {inBin.process.pid(), Utf8(inBin.path)},
        {byCommandLine.process.pid(), Utf8(byCommandLine.path)},
        {run.pid, Utf8(tree_.vexa())},
    };
    EXPECT_EQ(ListedProcesses(run.output), expected) << run.output;
    EXPECT_EQ(run.output.find("(" + Decimal(unrelated.process.pid()) + ")"), std::string::npos);
    const std::string total =
        Crlf("\nA total of 3 processes are running from " + Utf8(tree_.installDir()) + ".\n\n");
    EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), total.size())),
              total)
        << run.output;
  }
  // Listing terminates nothing.
  EXPECT_TRUE(StillRunning(inBin));
  EXPECT_TRUE(StillRunning(byCommandLine));
  EXPECT_TRUE(StillRunning(unrelated));
}

TEST_F(ListTest, PathsBeyondAsciiReachARedirectedConsoleAsUtf8) {
  Worker& worker = StartWorker(Place::kBin, L"w\u00F6rker_\u03A9.exe");
  const CapturedRun run = RunVexa({L"-l"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // \u00F6 is C3 B6 and \u03A9 is CE A9 in UTF-8; a code page would have lost the second.
  const std::string line = ProcessLine(worker.process.pid(), worker.path) + "\r\n";
  ASSERT_NE(line.find("w\xC3\xB6rker_\xCE\xA9.exe"), std::string::npos);
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
}

TEST_F(ListTest, AnInstallDirNobodyRunsFromListsNothing) {
  // Given through a variable: with -d, vexa's own command line would name the folder.
  const std::wstring empty = tree_.root() + L"\\Orvane\\Gate";
  const CapturedRun run = RunVexa({L"-p", L"OVNGATE", L"-l"}, {{L"OVNGATE", empty}});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(WithoutUnreadableProcessLines(run.output),
            Crlf("\nA total of 0 processes are running from " + Utf8(empty) + ".\n\n"));
}

}  // namespace
}  // namespace vexa::e2e
