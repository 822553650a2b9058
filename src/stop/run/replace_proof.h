// The proof that the install dir can be replaced: once the installation is down, every file under
// it is opened as an installer's replacement opens it (DELETE access, no sharing) and closed at
// once. A file that will not open is what would make the upgrade fail with "file in use".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report/proof_report.h"

namespace vexa {

/// The holders the scan found for a full path; none when it found none (a process in another
/// session, or one that could not be examined).
using HolderLookup = std::function<std::vector<FileHolder>(const std::wstring& path)>;

/// A path the stop knows to be held, and by whom.
struct HeldBy {
  std::wstring path;
  FileHolder holder;
};

/// The lookup over what the stop found: the holders of a path, letter case ignored, in the order
/// given.
HolderLookup LookupIn(std::vector<HeldBy> held);

/// Where the walk of the install dir ends.
struct ProofLimits {
  uint32_t maxFiles = 100000;  // entries (files and folders) opened at most; the walk stops before
                               // the next one
  uint64_t deadline = 0;       // TickCount64 value past which no further entry is opened
  /// How long a locked file is tried again, with a growing pause, once the walk has ended (never
  /// past the deadline); one that opens in that time was locked briefly, and does not fail.
  uint64_t retryMilliseconds = 0;
  /// The current folders of vexa and of the processes that run it (full paths): such a folder,
  /// held by nothing else the scan found, is left alone, not a failure.
  std::vector<std::wstring> callerFolders;
  std::vector<uint32_t> callerPids;  // vexa and its ancestors
};

/// Walks `installDir` through the platform, each folder's files before the folders inside it, and
/// opens each folder for its removal and each file for its overwrite. Links and junctions are
/// skipped, so that the walk never leaves the install dir; `exempt` files (full paths, letter case
/// ignored) are not opened. A file that is gone by the time it is opened was removed, which is what
/// an installer needs.
ReplaceProof ProveReplaceable(const std::wstring& installDir,
                              const std::vector<std::wstring>& exempt, const ProofLimits& limits,
                              const HolderLookup& holders);

}  // namespace vexa
