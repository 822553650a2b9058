// The proof as the report shows it: its verdict lines, its summary and its JSON object.
#include "report/proof_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/proof_json.h"

namespace vexa {
namespace {

// These are wstring objects, not bare literals, so that the expected lines can be joined to them
// with +.
const std::wstring kLock = L"C:\\Orvane\\Core\\data\\db.lck";
const std::wstring kStore = L"C:\\Orvane\\Core\\data\\store.db";

// A proof that ran and found nothing wrong. The run state has to be set because a default
// ReplaceProof says kNotDown and can't pass. The limit shows up in the text only when a case also
// sets the cut.
ReplaceProof Ran(uint32_t checked) {
  ReplaceProof proof;
  proof.run = ProofRun::kRan;
  proof.fileLimit = 100000;
  proof.filesChecked = checked;
  return proof;
}

// Sets both the flag, which drives the counts, and the reason, which drives the wording. An empty
// holder list stands for a lock whose holder is unknown.
ProofFailure Locked(const std::wstring& path, std::vector<FileHolder> holders) {
  ProofFailure failure;
  failure.path = path;
  failure.error = 32;
  failure.locked = true;
  failure.holders = std::move(holders);
  failure.reason = ProofReason::kHeldOpen;
  return failure;
}

// Runs a table of proofs through ProofLines and ProofCounts and compares whole lists, so the order
// of the lines is checked along with their wording.
TEST(ProofReportTest, EachOutcomeHasItsLines) {
  struct Case {
    const char* what;
    ReplaceProof proof;
    std::vector<std::wstring> lines;
    std::vector<std::pair<std::wstring, int32_t>> summary;
  };
  std::vector<Case> cases;
  cases.push_back({"every file opened",
                   Ran(3),
                   {L"Proof: 3 files opened for replacement...PASSED."},
                   {{L"Files checked", 3}, {L"Files locked", 0}}});
  cases.push_back({"one file, in the singular",
                   Ran(1),
                   {L"Proof: 1 file opened for replacement...PASSED."},
                   {{L"Files checked", 1}, {L"Files locked", 0}}});
  {
    ReplaceProof proof = Ran(4);
    proof.failures.push_back(Locked(kLock, {{1234, L"C:\\Tools\\viewer.exe"}}));
    proof.failures.push_back(Locked(kStore, {}));
    // The braces stop after the holders, so the reason stays kRefused and folder stays false by
    // their defaults. That yields the "NOT REPLACEABLE (error 5)" line.
    proof.failures.push_back({L"C:\\Orvane\\Core\\x.dat", 5, false, {}});
    // An unlisted folder is no entry of failures: it adds a part of its own to the verdict and
    // leaves the count of locked files at 2.
    proof.unlistedFolders.push_back({L"C:\\Orvane\\Core\\secret", 5});
    cases.push_back({"locked with and without a holder, refused, a folder not listed",
                     proof,
                     {L"File: " + kLock + L"...LOCKED (held by (1234) C:\\Tools\\viewer.exe).",
                      L"File: " + kStore + L"...LOCKED (holder not found).",
                      L"File: C:\\Orvane\\Core\\x.dat...NOT REPLACEABLE (error 5).",
                      L"Folder: C:\\Orvane\\Core\\secret...NOT LISTED (error 5).",
                      L"Proof: 4 files opened for replacement...FAILED (2 locked, 1 not "
                      L"replaceable, 1 folder not listed)."},
                     {{L"Files checked", 4}, {L"Files locked", 2}}});
  }
  {
    // Two holders show the ", " between them, in the order of the vector.
    ReplaceProof proof = Ran(1);
    proof.failures.push_back(
        Locked(kLock, {{1234, L"C:\\Tools\\viewer.exe"}, {77, L"C:\\Backup\\agent.exe"}}));
    cases.push_back({"every holder is named",
                     proof,
                     {L"File: " + kLock +
                          L"...LOCKED (held by (1234) C:\\Tools\\viewer.exe, (77) "
                          L"C:\\Backup\\agent.exe).",
                      L"Proof: 1 file opened for replacement...FAILED (1 locked)."},
                     {{L"Files checked", 1}, {L"Files locked", 1}}});
  }
  {
    // None of what is set here stops a proof from passing: a lock that went away, a folder left
    // alone and a read-only file are named in the report but are not tested by Passed().
    ReplaceProof proof = Ran(4);
    proof.foldersChecked = 3;
    proof.readOnlyFiles = 1;
    // 2401 ms lies just above 2.4 s, so the expected "2.5" shows that the time is rounded up.
    proof.lockedBriefly.push_back({kStore, 2401});
    proof.foldersLeftAlone.push_back(L"C:\\Orvane\\Core\\bin");
    // Locked() gives kHeldOpen, so the reason is replaced to get the wording for a loaded image.
    // With no holders the line says the process could not be found.
    ProofFailure mapped = Locked(L"C:\\Orvane\\Core\\bin\\core.dll", {});
    mapped.reason = ProofReason::kMapped;
    ProofFailure folder = Locked(L"C:\\Orvane\\Core\\data", {{1234, L"C:\\Tools\\viewer.exe"}});
    folder.folder = true;
    // The copy keeps the brief lock, the folder left alone and the read-only file, so the failing
    // case below shows them next to real failures. The read-only remark belongs to the PASSED
    // wording and is absent from its verdict.
    ReplaceProof failed = proof;
    failed.failures = {mapped, folder};
    cases.push_back({"a brief lock, a caller's folder and a read-only file pass",
                     proof,
                     {L"Folder: C:\\Orvane\\Core\\bin...LEFT ALONE (held by vexa's caller).",
                      L"File: " + kStore + L"...LOCKED BRIEFLY (free after 2.5 s).",
                      L"Proof: 4 files and 3 folders opened for replacement (1 read-only file: "
                      L"its removal proven)...PASSED."},
                     {{L"Files checked", 4}, {L"Files locked", 0}}});
    cases.push_back(
        {"a mapped image and a held folder are locked",
         failed,
         {L"File: C:\\Orvane\\Core\\bin\\core.dll...LOCKED (loaded as a program or DLL; "
          L"the process could not be found).",
          L"Folder: C:\\Orvane\\Core\\data...LOCKED (held by (1234) C:\\Tools\\viewer.exe).",
          L"Folder: C:\\Orvane\\Core\\bin...LEFT ALONE (held by vexa's caller).",
          L"File: " + kStore + L"...LOCKED BRIEFLY (free after 2.5 s).",
          L"Proof: 4 files and 3 folders opened for replacement...FAILED (2 locked)."},
         {{L"Files checked", 4}, {L"Files locked", 2}}});
  }
  {
    // The cut is what makes this walk incomplete. Reaching the limit alone, with 2 files checked
    // of 2 allowed, would still pass.
    ReplaceProof proof = Ran(2);
    proof.fileLimit = 2;
    proof.cut = ProofCut::kFileLimit;
    proof.nextFile = kStore;
    cases.push_back({"the file limit says how far the walk got",
                     proof,
                     {L"Proof: 2 files opened for replacement, stopped at the limit of 2 entries "
                      L"before " +
                      kStore + L"...INCOMPLETE."},
                     {{L"Files checked", 2}, {L"Files locked", 0}}});
    // The case above holds its own copy of the proof, so changing the cut here does not alter it.
    proof.cut = ProofCut::kDeadline;
    cases.push_back({"so does the deadline",
                     proof,
                     {L"Proof: 2 files opened for replacement, stopped at the deadline before " +
                      kStore + L"...INCOMPLETE."},
                     {{L"Files checked", 2}, {L"Files locked", 0}}});
  }
  {
    // Starts from a default proof, since nothing was opened. The empty summary expects no count
    // lines at all, not lines with zero.
    ReplaceProof proof;
    proof.run = ProofRun::kDryRun;
    cases.push_back({"a dry run says it proves nothing",
                     proof,
                     {L"Proof: not run in a dry run: no file can be proven replaceable while the "
                      L"installation runs."},
                     {}});
    proof.run = ProofRun::kNotDown;
    cases.push_back({"nor does a stop that left the installation up",
                     proof,
                     {L"Proof: not run: the installation is not down."},
                     {}});
  }
  for (const Case& c : cases) {
    // All cases share this loop, so the trace is what tells which one an expectation failed in.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProofLines(c.proof), c.lines);
    EXPECT_EQ(ProofCounts(c.proof), c.summary);
    // Only a walk that ran to its end with every file opened passes; only one that ran fails.
    const bool passed = c.lines.back().find(L"PASSED") != std::wstring::npos;
    // The expected verdict is read from the last expected line, which saves a flag per case but
    // needs the verdict to stay last and to contain PASSED only on success.
    EXPECT_EQ(c.proof.Passed(), passed);
    // A proof that did not run neither passes nor fails, so both calls give false for the dry run.
    // A cut walk counts as failed although its line says INCOMPLETE.
    EXPECT_EQ(c.proof.Failed(), c.proof.run == ProofRun::kRan && !passed);
  }
}

// Mixes a cut with failures on purpose: the result must be "incomplete", while the locked and
// refused entries are still listed.
TEST(ProofReportTest, TheJsonObjectListsWhatFailedAndHowFarTheWalkGot) {
  ReplaceProof proof = Ran(2);
  proof.fileLimit = 2;
  proof.cut = ProofCut::kFileLimit;
  proof.nextFile = kStore;
  proof.foldersListed = 3;
  proof.linksSkipped = 1;
  proof.exempted = 1;
  // The second holder has an empty image, which must come out as a null exePath and not as an
  // empty string.
  proof.failures.push_back(Locked(kLock, {{1234, L"C:\\Tools\\viewer.exe"}, {77, L""}}));
  proof.failures.push_back({L"C:\\Orvane\\Core\\x.dat", 5, false, {}});
  proof.unlistedFolders.push_back({L"C:\\Orvane\\Core\\secret", 5});
  // In the raw string the doubled backslashes are JSON escapes, so the parsed paths hold single
  // ones and match the wide literals above.
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
    "result": "incomplete", "passed": false, "fileLimit": 2, "filesChecked": 2, "foldersChecked": 0,
    "foldersListed": 3, "linksSkipped": 1, "exempted": 1, "readOnlyFiles": 0, "cut": "fileLimit",
    "nextFile": "C:\\Orvane\\Core\\data\\store.db",
    "locked": [{"path": "C:\\Orvane\\Core\\data\\db.lck", "error": 32, "kind": "file",
      "reason": "heldOpen", "holders": [
      {"processId": 1234, "exePath": "C:\\Tools\\viewer.exe"},
      {"processId": 77, "exePath": null}]}],
    "notReplaceable": [{"path": "C:\\Orvane\\Core\\x.dat", "error": 5, "kind": "file",
      "reason": "refused"}],
    "foldersNotListed": [{"path": "C:\\Orvane\\Core\\secret", "error": 5}],
    "foldersLeftAlone": [], "lockedBriefly": [], "pendingAtReboot": []})");
  // Comparing the dumped text, with keys in insertion order, also fails when a key moves; and a
  // mismatch shows both documents in readable form.
  EXPECT_EQ(ProofJson(proof).dump(2), expected.dump(2));

  const struct {
    ProofRun run;
    const char* result;
  } kRuns[] = {{ProofRun::kDryRun, "notRunInDryRun"}, {ProofRun::kNotDown, "notRunNotDown"}};
  for (const auto& row : kRuns) {
    ReplaceProof notRun;
    notRun.run = row.run;
    // Being const, j can't gain keys through []; the lookups below rely on ProofJson writing these
    // keys even for a proof that did not run.
    const nlohmann::ordered_json j = ProofJson(notRun);
    EXPECT_EQ(j["result"], row.result);
    EXPECT_EQ(j["passed"], false);
    EXPECT_TRUE(j["cut"].is_null());
  }
}

}  // namespace
}  // namespace vexa
