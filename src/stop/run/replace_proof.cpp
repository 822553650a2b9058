#include "stop/run/replace_proof.h"

#include <algorithm>

#include "log/log_stream.h"
#include "platform/platform.h"
#include "procinfo/kernel_image_path.h"

namespace vexa {

namespace {

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

bool IsExempt(const std::vector<std::wstring>& exempt, const std::wstring& path) {
  for (const std::wstring& file : exempt)
    if (SameTextIgnoringCase(file, path)) return true;
  return false;
}

bool IsGone(uint32_t error) {
  return error == win::kErrorFileNotFound || error == win::kErrorPathNotFound;
}

// The form of a full path the Win32 path rules leave as it is: a name that ends in a dot or a
// blank stays that name, and a path longer than MAX_PATH stays openable.
std::wstring Verbatim(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
  if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

// A junction, a mount point or a symbolic link names another entry: an installer replaces the
// link, not what it leads to. Other reparse points (deduplicated, compressed, placeholder files)
// are the files themselves.
bool IsLink(const FolderEntry& entry) {
  return (entry.attributes & win::kFileAttributeReparsePoint) != 0 &&
         (entry.reparseTag & win::kReparseTagNameSurrogateBit) != 0;
}

// Whether a folder's listing still names `name`, exactly: an open that says "not found" for an
// entry that is still there (a name the open could not reach) proves nothing.
bool StillListed(const std::wstring& folder, const std::wstring& name) {
  std::vector<FolderEntry> again;
  if (!Sys().ListFolder(folder, &again)) return !IsGone(Sys().GetLastError());
  for (const FolderEntry& entry : again)
    if (entry.name == name) return true;
  return false;
}

// Opens one file as an installer's overwrite would; on failure, says why. A refusal of the
// overwrite is told apart by the removal's open: one that a mapped image or the read-only
// attribute refuses still lets the file be removed.
bool ProveFile(const std::wstring& path, uint32_t attributes, ProofFailure* failure,
               bool* readOnly) {
  Platform& sys = Sys();
  if (sys.OpenForReplacement(path, ReplacementOpen::kOverwrite)) return true;
  const uint32_t error = sys.GetLastError();
  failure->error = error;
  if (error == win::kErrorLockViolation) {
    failure->reason = ProofReason::kLockedRange;
  } else if (error == win::kErrorSharingViolation) {
    failure->reason = ProofReason::kHeldOpen;
    if (sys.OpenForReplacement(path, ReplacementOpen::kRemoval))
      failure->reason = ProofReason::kMapped;
  } else if (error == win::kErrorAccessDenied && (attributes & win::kFileAttributeReadOnly) != 0) {
    if (sys.OpenForReplacement(path, ReplacementOpen::kRemoval)) {
      *readOnly = true;
      return true;
    }
    failure->error = sys.GetLastError();
    failure->reason = failure->error == win::kErrorSharingViolation ? ProofReason::kHeldOpen
                                                                    : ProofReason::kRefused;
  } else {
    failure->reason = ProofReason::kRefused;
  }
  failure->locked = failure->reason != ProofReason::kRefused;
  return false;
}

bool Named(const std::vector<std::wstring>& paths, const std::wstring& path) {
  for (const std::wstring& named : paths)
    if (SameTextIgnoringCase(named, path)) return true;
  return false;
}

// Whether every holder found is vexa or one of the processes that run it.
bool OnlyCallers(const std::vector<FileHolder>& holders, const std::vector<uint32_t>& callers) {
  for (const FileHolder& holder : holders) {
    bool caller = false;
    for (uint32_t pid : callers) caller = caller || pid == holder.pid;
    if (!caller) return false;
  }
  return true;
}

// Tries the locked files again, with pauses that grow from 100 ms to a second, until the retry
// time from the walk's end (and the deadline) has passed: a scanner or an indexer holds a file for
// a moment. Each failure's first open is at `firstTries` (0: not a file to retry).
void RetryLocked(const ProofLimits& limits, const std::vector<uint64_t>& firstTries,
                 ReplaceProof* proof) {
  Platform& sys = Sys();
  if (limits.retryMilliseconds == 0) return;
  const uint64_t start = sys.TickCount64();
  const uint64_t end = std::min(start + limits.retryMilliseconds, limits.deadline);
  std::vector<bool> freed(proof->failures.size(), false);
  uint32_t pause = 100;
  for (;;) {
    bool left = false;
    for (std::size_t i = 0; i < proof->failures.size(); ++i) {
      const ProofFailure& failure = proof->failures[i];
      if (freed[i] || firstTries[i] == 0 || !failure.locked) continue;
      ProofFailure again;
      bool readOnly = false;
      if (ProveFile(Verbatim(failure.path), 0, &again, &readOnly) || IsGone(again.error)) {
        freed[i] = true;
        proof->lockedBriefly.push_back({failure.path, sys.TickCount64() - firstTries[i]});
      } else {
        left = true;
      }
    }
    const uint64_t now = sys.TickCount64();
    if (!left || now >= end) break;
    sys.Sleep(static_cast<uint32_t>(std::min<uint64_t>(pause, end - now)));
    pause = std::min<uint32_t>(pause * 2, 1000);
  }
  std::vector<ProofFailure> still;
  for (std::size_t i = 0; i < proof->failures.size(); ++i)
    if (!freed[i]) still.push_back(std::move(proof->failures[i]));
  proof->failures = std::move(still);
}

// The path of a pending rename's source or target without the system's prefixes.
std::wstring PendingPath(std::wstring text) {
  if (!text.empty() && text[0] == L'!') text.erase(0, 1);
  if (text.compare(0, 4, L"\\??\\") == 0 || text.compare(0, 4, L"\\\\?\\") == 0) text.erase(0, 4);
  if (text.compare(0, 4, L"UNC\\") == 0) text = L"\\" + text.substr(3);
  return text;
}

bool Inside(const std::wstring& installDir, const std::wstring& path) {
  std::wstring root = installDir;
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  if (path.size() < root.size() || !SameTextIgnoringCase(path.substr(0, root.size()), root))
    return false;
  return path.size() == root.size() || path[root.size()] == L'\\';
}

// What the next boot will do to the install dir: a deletion or a move of one of its files, or a
// file moved onto one of its paths, undoes an upgrade made now.
void ReadPendingRenames(const std::wstring& installDir, ReplaceProof* proof) {
  Platform& sys = Sys();
  std::vector<std::wstring> strings;
  if (!sys.ReadPendingFileRenames(&strings)) {
    proof->pendingReadError = sys.GetLastError();
    return;
  }
  uint32_t elsewhere = 0;
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
    const std::wstring source = PendingPath(strings[i]);
    const std::wstring target = PendingPath(strings[i + 1]);
    if (!target.empty() && Inside(installDir, target))
      proof->pendingAtReboot.push_back({L"replace", target});
    else if (Inside(installDir, source))
      proof->pendingAtReboot.push_back({L"delete", source});
    else
      ++elsewhere;
  }
  LogDebug() << L"Pending renames at the next boot elsewhere: " << elsewhere << L"." << EndLine;
}

}  // namespace

HolderLookup LookupIn(std::vector<HeldBy> held) {
  return [held = std::move(held)](const std::wstring& path) {
    std::vector<FileHolder> holders;
    for (const HeldBy& entry : held)
      if (SameTextIgnoringCase(entry.path, path)) holders.push_back(entry.holder);
    return holders;
  };
}

ReplaceProof ProveReplaceable(const std::wstring& installDir,
                              const std::vector<std::wstring>& exempt, const ProofLimits& limits,
                              const HolderLookup& holders) {
  Platform& sys = Sys();
  ReplaceProof proof;
  proof.run = ProofRun::kRan;
  proof.fileLimit = limits.maxFiles;
  // Depth first with an explicit stack: an installation's nesting is not bounded by anything the
  // tool controls, the call stack is.
  std::vector<std::wstring> folders = {installDir};
  // vexa's own current folder is held by vexa alone, and free once it has ended.
  ProofLimits bounds = limits;
  std::vector<wchar_t> current(32768);
  const uint32_t length =
      sys.GetFullPathName(L".", current.data(), static_cast<uint32_t>(current.size()));
  if (length > 0 && length < current.size()) {
    std::wstring own(current.data(), length);
    if (own.size() > 3 && own.back() == L'\\') own.pop_back();
    bounds.callerFolders.push_back(own);
  }
  bounds.callerPids.push_back(sys.GetCurrentProcessId());
  std::vector<FolderEntry> entries;
  std::vector<uint64_t> firstTries;  // when each failure's entry was first opened (0: a folder)
  while (!folders.empty()) {
    const std::wstring folder = std::move(folders.back());
    folders.pop_back();
    // Both bounds count every entry, folders too: a tree of empty folders is walked no longer.
    auto cut = [&](const std::wstring& next) {
      if (proof.filesChecked + proof.foldersChecked >= limits.maxFiles) {
        proof.cut = ProofCut::kFileLimit;
      } else if (sys.TickCount64() >= limits.deadline) {
        proof.cut = ProofCut::kDeadline;
      }
      if (proof.cut == ProofCut::kNone) return false;
      proof.nextFile = next;
      return true;
    };
    if (cut(folder)) return proof;
    ++proof.foldersChecked;
    const std::wstring listedAs = Verbatim(folder);
    // An installer that removes or renames the folder needs it held by no one: a current folder,
    // or a folder handle, refuses the open.
    if (!sys.OpenForReplacement(listedAs, ReplacementOpen::kFolder)) {
      const uint32_t error = sys.GetLastError();
      if (!IsGone(error)) {
        ProofFailure failure;
        failure.path = folder;
        failure.error = error;
        failure.folder = true;
        failure.locked = error == win::kErrorSharingViolation;
        failure.reason = failure.locked ? ProofReason::kHeldOpen : ProofReason::kRefused;
        if (failure.locked && holders) failure.holders = holders(folder);
        // The shell or installer that runs vexa sits in its folder more often than not.
        if (failure.locked && Named(bounds.callerFolders, folder) &&
            OnlyCallers(failure.holders, bounds.callerPids)) {
          proof.foldersLeftAlone.push_back(folder);
        } else {
          firstTries.push_back(0);
          proof.failures.push_back(std::move(failure));
        }
      }
    }
    if (!sys.ListFolder(listedAs, &entries)) {
      const uint32_t error = sys.GetLastError();
      // A folder removed since its parent was listed holds nothing to replace; the install dir
      // itself must be there, or nothing was proven.
      if (IsGone(error) && folder != installDir) continue;
      proof.unlistedFolders.push_back({folder, error});
      continue;
    }
    ++proof.foldersListed;
    std::vector<std::wstring> below;
    for (const FolderEntry& entry : entries) {
      const std::wstring path = Join(folder, entry.name);
      // A link or junction may lead anywhere, out of the install dir too: the walk never
      // follows one.
      if (IsLink(entry)) {
        ++proof.linksSkipped;
        continue;
      }
      if ((entry.attributes & win::kFileAttributeDirectory) != 0) {
        below.push_back(path);
        continue;
      }
      if (IsExempt(exempt, path)) {
        ++proof.exempted;
        continue;
      }
      if (cut(path)) return proof;
      ++proof.filesChecked;
      const uint64_t tried = sys.TickCount64();
      ProofFailure failure;
      bool readOnly = false;
      if (ProveFile(Verbatim(path), entry.attributes, &failure, &readOnly)) {
        if (readOnly) ++proof.readOnlyFiles;
        continue;
      }
      // Gone only when the folder no longer lists it: removed during the walk.
      if (IsGone(failure.error)) {
        if (!StillListed(listedAs, entry.name)) continue;
        failure.reason = ProofReason::kNotFound;
      }
      failure.path = path;
      if (failure.locked && holders) failure.holders = holders(path);
      firstTries.push_back(tried);
      proof.failures.push_back(std::move(failure));
    }
    // Pushed in reverse so that the folders are walked in the order they were listed.
    for (auto it = below.rbegin(); it != below.rend(); ++it) folders.push_back(std::move(*it));
  }
  RetryLocked(limits, firstTries, &proof);
  ReadPendingRenames(installDir, &proof);
  return proof;
}

}  // namespace vexa
