// The respawn lines: one line per image, parent and verdict, however often it came back.
#include "report/respawn_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa {
namespace {

// The parent path follows from the pid, so a respawn from 950 and one from 960 differ in both
// parentPid and parentPath.
ProcessOutcome Respawned(uint32_t pid, const std::wstring& path, uint32_t parentPid,
                         ProcessVerdict verdict = ProcessVerdict::kKilled) {
  ProcessOutcome outcome;
  outcome.pid = pid;
  outcome.path = path;
  outcome.verdict = verdict;
  outcome.respawned = true;
  outcome.parentPid = parentPid;
  outcome.parentPath = parentPid == 950 ? L"C:\\Tools\\spawner.exe" : L"C:\\Tools\\other.exe";
  return outcome;
}

// Sets neither `respawned` nor a parent, so the rows made here depend on ProcessOutcome's defaults
// meaning "not respawned".
ProcessOutcome FirstPass(uint32_t pid, const std::wstring& path) {
  ProcessOutcome outcome;
  outcome.pid = pid;
  outcome.path = path;
  return outcome;
}

// Each case compares the whole vector of counts, so it checks both which process keeps the line
// and that the others get 0. The second case puts a first-pass process between the respawns: it
// keeps its 1 while the first respawn collects the two later ones, 1 + 2 = 3.
TEST(RespawnLinesTable, RespawnsOfOneImageFromOneParentWithOneVerdictShareALine) {
  const std::wstring child = L"C:\\Orvane\\Core\\bin\\child.exe";
  const std::wstring agent = L"C:\\Orvane\\Core\\bin\\agent.exe";
  struct Case {
    const char* what;
    std::vector<ProcessOutcome> processes;
    std::vector<uint32_t> counts;
  };
  // In the last case the third respawn joins the first across one with another verdict, so the
  // members of a group need not be neighbours: 2, 1, 0.
  const Case cases[] = {
      {"one respawn keeps its line", {FirstPass(10, child), Respawned(20, child, 950)}, {1, 1}},
      {"three of one image from one parent",
       {Respawned(20, child, 950), FirstPass(10, child), Respawned(21, child, 950),
        Respawned(22, child, 950)},
       {3, 1, 0, 0}},
      // The first pass's processes are never merged, however alike.
      {"first-pass processes of one image", {FirstPass(10, child), FirstPass(11, child)}, {1, 1}},
      {"another image", {Respawned(20, child, 950), Respawned(21, agent, 950)}, {1, 1}},
      {"another parent", {Respawned(20, child, 950), Respawned(21, child, 960)}, {1, 1}},
      {"another verdict",
       {Respawned(20, child, 950), Respawned(21, child, 950, ProcessVerdict::kNotKilled),
        Respawned(22, child, 950)},
       {2, 1, 0}},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output, since all cases share one assertion.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RespawnLineCounts(c.processes), c.counts);
  }
}

TEST(RespawnLinesTest, TheNoteSaysHowOftenOnlyWhenMoreThanOnce) {
  const ProcessOutcome outcome = Respawned(20, L"C:\\Orvane\\Core\\bin\\child.exe", 950);
  EXPECT_EQ(RespawnNote(outcome, 1), L"respawned from (950) C:\\Tools\\spawner.exe");
  EXPECT_EQ(RespawnNote(outcome, 39), L"respawned 39 times from (950) C:\\Tools\\spawner.exe");
}

}  // namespace
}  // namespace vexa
