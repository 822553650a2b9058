// The proof that the install dir can be replaced: once the installation is down, every file under
// it is opened as an installer's replacement opens it (DELETE access, no sharing) and closed at
// once. A file that will not open is what would make the upgrade fail with "file in use".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa {

/// A process that holds a file, as the holder scan names it.
struct FileHolder {
  uint32_t pid = 0;
  std::wstring image;  // its image path; empty when the scan could not read it
};

/// The holders the scan found for a full path; none when it found none (a process in another
/// session, or one that could not be examined).
using HolderLookup = std::function<std::vector<FileHolder>(const std::wstring& path)>;

/// Where the walk of the install dir ends.
struct ProofLimits {
  uint32_t maxFiles = 100000;  // files opened at most; the walk stops before the next one
  uint64_t deadline = 0;       // TickCount64 value past which no further file is opened
};

/// Why a walk ended before it had seen every file.
enum class ProofCut { kNone, kFileLimit, kDeadline };

/// A file that could not be opened for replacement.
struct ProofFailure {
  std::wstring path;
  uint32_t error = 0;  // the open's last error
  /// A sharing violation or a lock: some process has it open. Any other error (access denied, a
  /// device that does not answer) is a file that cannot be opened for another reason.
  bool locked = false;
  std::vector<FileHolder> holders;  // locked files only: who holds it, where the scan knows
};

/// A folder under the install dir whose entries could not be listed: none of them is proven.
struct ProofFolderFailure {
  std::wstring path;
  uint32_t error = 0;
};

/// What the proof found.
struct ReplaceProof {
  bool ran = false;  // false: the proof was not attempted (a dry run)
  uint32_t filesChecked = 0;
  uint32_t foldersListed = 0;
  uint32_t linksSkipped = 0;  // links and junctions, neither opened nor followed
  uint32_t exempted = 0;      // vexa's own files, free once it exits
  ProofCut cut = ProofCut::kNone;
  std::wstring nextFile;  // cut walks: the first file that was not opened
  std::vector<ProofFailure> failures;
  std::vector<ProofFolderFailure> unlistedFolders;

  /// Every file under the install dir was opened for replacement.
  bool Passed() const {
    return ran && cut == ProofCut::kNone && failures.empty() && unlistedFolders.empty();
  }
};

/// Walks `installDir` through the platform, folders below files of the same folder, and opens each
/// file for replacement. Links and junctions are skipped, so that the walk never leaves the
/// install dir; `exempt` files (full paths, letter case ignored) are not opened. A file that is
/// gone by the time it is opened was removed, which is what an installer needs.
ReplaceProof ProveReplaceable(const std::wstring& installDir,
                              const std::vector<std::wstring>& exempt, const ProofLimits& limits,
                              const HolderLookup& holders);

}  // namespace vexa
