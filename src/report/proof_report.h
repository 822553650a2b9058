// The proof that the install dir can be replaced, as the report of a stop shows it: what the walk
// found (the stop fills it in), its verdict lines and its summary; proof_json.h has its JSON
// object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

/// A process that holds a file, as the holder scan names it.
struct FileHolder {
  uint32_t pid = 0;
  std::wstring image;  // its image path; empty when the scan could not read it
};

/// Whether the proof was attempted, and why not.
enum class ProofRun {
  kRan,
  kDryRun,       // a dry run opens nothing for replacement: the members still run
  kNotDown,      // members still run or the lists could not be read: nothing could be proven
  kInterrupted,  // the run was interrupted before it came to the proof
};

/// Why a walk ended before it had seen every file.
enum class ProofCut { kNone, kFileLimit, kDeadline };

/// Why an entry of the install dir is not proven replaceable, or what its proof found on the way.
enum class ProofReason {
  kHeldOpen,     // another process has it open without sharing (or holds the folder)
  kMapped,       // loaded as a program or DLL: its removal opens, its overwrite does not
  kLockedRange,  // a range of it is locked
  kRefused,   // the open failed for another reason (access denied, a device that does not answer)
  kNotFound,  // the open said it is gone, while a second listing of its folder still names it
};

/// An entry that could not be opened for replacement.
struct ProofFailure {
  std::wstring path;
  uint32_t error = 0;  // the open's last error
  /// A sharing violation or a lock: some process has it open. Any other error (access denied, a
  /// device that does not answer) is an entry that cannot be opened for another reason.
  bool locked = false;
  std::vector<FileHolder> holders;  // locked entries only: who holds it, where the scan knows
  ProofReason reason = ProofReason::kRefused;
  bool folder = false;  // a folder's own open (DELETE, for its removal or rename)
};

/// A folder under the install dir whose entries could not be listed: none of them is proven.
struct ProofFolderFailure {
  std::wstring path;
  uint32_t error = 0;
};

/// What the proof found.
struct ReplaceProof {
  ProofRun run = ProofRun::kNotDown;
  uint32_t fileLimit = 0;
  uint32_t filesChecked = 0;
  uint32_t foldersChecked = 0;  // folders opened for their removal, failed opens included
  uint32_t foldersListed = 0;
  uint32_t linksSkipped = 0;  // links and junctions (name surrogates), neither opened nor followed
  /// Read-only files, whose overwrite the attribute alone refuses: their removal (DELETE) was
  /// proven, which is what an installer that clears the attribute needs.
  uint32_t readOnlyFiles = 0;
  uint32_t exempted = 0;  // vexa's own files and excluded members' images, left in place
  ProofCut cut = ProofCut::kNone;
  std::wstring nextFile;  // cut walks: the first entry (file or folder) that was not opened
  std::vector<ProofFailure> failures;
  std::vector<ProofFolderFailure> unlistedFolders;
  /// Folders held only by vexa and the processes that run it (their current folders): named, and
  /// not a failure, as the holder scan treats them.
  std::vector<std::wstring> foldersLeftAlone;
  /// Files locked at first that opened when tried again, each with the milliseconds from its
  /// first open to the one that succeeded: not a failure.
  std::vector<std::pair<std::wstring, uint64_t>> lockedBriefly;
  /// What Windows will do to the install dir at the next boot (PendingFileRenameOperations):
  /// "delete" or "replace" and the path inside it. An upgrade done now is undone then.
  std::vector<std::pair<std::wstring, std::wstring>> pendingAtReboot;
  uint32_t pendingReadError = 0;  // the pending renames could not be read: nothing proven of them

  /// Every file under the install dir was opened for replacement.
  bool Passed() const {
    return run == ProofRun::kRan && cut == ProofCut::kNone && failures.empty() &&
           unlistedFolders.empty() && pendingAtReboot.empty() && pendingReadError == 0;
  }
  /// The walk ran and did not pass: the installation is down, but its files cannot all be
  /// replaced, or that could not be shown.
  bool Failed() const { return run == ProofRun::kRan && !Passed(); }
};

/// The proof's verdict lines: one per file that failed and per folder not listed, then the line of
/// the proof itself. Not yet made printable: the report's one render point does that.
std::vector<std::wstring> ProofLines(const ReplaceProof& proof);

/// The lines the proof adds to the summary of a stop, each a label and its count; none when the
/// proof did not run.
std::vector<std::pair<std::wstring, int32_t>> ProofCounts(const ReplaceProof& proof);

}  // namespace vexa
