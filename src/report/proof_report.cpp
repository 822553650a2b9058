/*
 * Turns a finished proof into the text of the report: detail lines, one closing verdict line, and
 * two summary counts. The detail lines are worded by a failure's reason, whereas the totals in the
 * verdict and the summary go by its locked flag, so whoever fills in a failure must set the two to
 * agree. The functions read the proof and change nothing in it.
 */
#include "report/proof_report.h"

namespace vexa {

namespace {

// The number is always printed and only the noun varies: 1 gives "1 file", 0 and 2 give "0 files"
// and "2 files".
std::wstring Count(uint32_t n, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(n) + L" " + (n == 1 ? one : many);
}

// Tenths of a second, rounded up: "2.4".
std::wstring Seconds(uint64_t milliseconds) {
  // Adding 99 before the division rounds up: 2401 ms makes 25 tenths, "2.5", and 1 ms makes "0.1",
  // so a short lock does not show as zero.
  const uint64_t tenths = (milliseconds + 99) / 100;
  return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

std::wstring HeldBy(const std::vector<FileHolder>& holders) {
  // A process in another session, or one the scan could not examine, holds it unseen.
  if (holders.empty()) return L"holder not found";
  std::wstring text = L"held by ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += L", ";
    text += L"(" + std::to_wstring(holders[i].pid) + L") " + holders[i].image;
  }
  return text;
}

// Who has a mapped image loaded: the module lists name it, where they could be read.
std::wstring LoadedBy(const std::vector<FileHolder>& holders) {
  if (holders.empty()) return L"loaded as a program or DLL; the process could not be found";
  // Drops the eight characters of "held by " to leave the bare list. This depends on the wording
  // in HeldBy and on the empty list having returned above, since that text has no such prefix.
  return L"loaded as a program or DLL by " + HeldBy(holders).substr(8);
}

std::wstring FailureLine(const ProofFailure& failure) {
  const std::wstring head = (failure.folder ? L"Folder: " : L"File: ") + failure.path + L"...";
  switch (failure.reason) {
    case ProofReason::kMapped:
      return head + L"LOCKED (" + LoadedBy(failure.holders) + L").";
    case ProofReason::kHeldOpen:
    // A locked range reads like a file held open here; the JSON object keeps the two apart.
    case ProofReason::kLockedRange:
      return head + L"LOCKED (" + HeldBy(failure.holders) + L").";
    case ProofReason::kNotFound:
      return head + L"NOT REPLACEABLE (not found by its listed name, error " +
             std::to_wstring(failure.error) + L").";
    case ProofReason::kRefused:
      break;
  }
  return head + L"NOT REPLACEABLE (error " + std::to_wstring(failure.error) + L").";
}

// The order of the tests decides the verdict: not run, then cut, then passed, then failed.
// Passed() is false for a cut walk too, so testing it before the cut would report such a walk as
// FAILED.
std::wstring ProofLine(const ReplaceProof& proof) {
  switch (proof.run) {
    case ProofRun::kDryRun:
      return L"Proof: not run in a dry run: no file can be proven replaceable while the "
             L"installation runs.";
    case ProofRun::kNotDown:
      return L"Proof: not run: the installation is not down.";
    case ProofRun::kInterrupted:
      return L"Proof: not run: the run was interrupted.";
    case ProofRun::kRan:
      break;
  }
  // This phrase is shared by the verdicts of a walk that ran; folders are left out when none was
  // checked.
  std::wstring opened = Count(proof.filesChecked, L"file", L"files");
  if (proof.foldersChecked > 0)
    opened += L" and " + Count(proof.foldersChecked, L"folder", L"folders");
  opened += L" opened for replacement";
  if (proof.cut == ProofCut::kFileLimit)
    return L"Proof: " + opened + L", stopped at the limit of " +
           Count(proof.fileLimit, L"entry", L"entries") + L" before " + proof.nextFile +
           L"...INCOMPLETE.";
  if (proof.cut == ProofCut::kDeadline)
    return L"Proof: " + opened + L", stopped at the deadline before " + proof.nextFile +
           L"...INCOMPLETE.";
  if (proof.Passed()) {
    if (proof.readOnlyFiles == 0) return L"Proof: " + opened + L"...PASSED.";
    return L"Proof: " + opened + L" (" +
           Count(proof.readOnlyFiles, L"read-only file: its removal proven",
                 L"read-only files: their removal proven") +
           L")...PASSED.";
  }
  // Getting here means the walk ran uncut and did not pass, so at least one of the parts below
  // applies and the parentheses are never empty.
  uint32_t locked = 0;
  for (const ProofFailure& failure : proof.failures) locked += failure.locked ? 1 : 0;
  std::wstring why;
  auto add = [&why](const std::wstring& part) { why += (why.empty() ? L"" : L", ") + part; };
  if (locked > 0) add(std::to_wstring(locked) + L" locked");
  // Cannot wrap below zero, as locked counts a subset of the failures.
  const uint32_t refused = static_cast<uint32_t>(proof.failures.size()) - locked;
  if (refused > 0) add(std::to_wstring(refused) + L" not replaceable");
  if (!proof.pendingAtReboot.empty())
    add(std::to_wstring(proof.pendingAtReboot.size()) + L" pending at reboot");
  if (proof.pendingReadError != 0) add(L"pending renames not read");
  if (!proof.unlistedFolders.empty())
    add(Count(static_cast<uint32_t>(proof.unlistedFolders.size()), L"folder not listed",
              L"folders not listed"));
  return L"Proof: " + opened + L"...FAILED (" + why + L").";
}

}  // namespace

// The verdict goes last, after the details that explain it, and is there even when the proof did
// not run. The result is therefore never empty, and a reader may take its last line as the
// outcome.
std::vector<std::wstring> ProofLines(const ReplaceProof& proof) {
  std::vector<std::wstring> lines;
  for (const ProofFailure& failure : proof.failures) lines.push_back(FailureLine(failure));
  for (const std::wstring& folder : proof.foldersLeftAlone)
    lines.push_back(L"Folder: " + folder + L"...LEFT ALONE (held by vexa's caller).");
  // The action comes before the path in these pairs, giving for example "Pending at reboot:
  // delete" and then the path.
  for (const auto& [action, path] : proof.pendingAtReboot)
    lines.push_back(L"Pending at reboot: " + action + L" " + path + L".");
  if (proof.pendingReadError != 0)
    lines.push_back(L"Pending at reboot: not read (error " +
                    std::to_wstring(proof.pendingReadError) + L").");
  for (const auto& [path, milliseconds] : proof.lockedBriefly)
    lines.push_back(L"File: " + path + L"...LOCKED BRIEFLY (free after " + Seconds(milliseconds) +
                    L" s).");
  for (const ProofFolderFailure& folder : proof.unlistedFolders)
    lines.push_back(L"Folder: " + folder.path + L"...NOT LISTED (error " +
                    std::to_wstring(folder.error) + L").");
  lines.push_back(ProofLine(proof));
  return lines;
}

std::vector<std::pair<std::wstring, int32_t>> ProofCounts(const ReplaceProof& proof) {
  // An empty list, not zeros, so the summary does not suggest that files were checked. A cut walk
  // still gives its counts.
  if (proof.run != ProofRun::kRan) return {};
  int32_t locked = 0;
  for (const ProofFailure& failure : proof.failures) locked += failure.locked ? 1 : 0;
  return {{L"Files checked", static_cast<int32_t>(proof.filesChecked)}, {L"Files locked", locked}};
}

}  // namespace vexa
