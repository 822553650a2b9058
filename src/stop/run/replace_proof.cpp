#include "stop/run/replace_proof.h"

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
  std::vector<FolderEntry> entries;
  while (!folders.empty()) {
    const std::wstring folder = std::move(folders.back());
    folders.pop_back();
    const std::wstring listedAs = Verbatim(folder);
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
      if (proof.filesChecked >= limits.maxFiles) {
        proof.cut = ProofCut::kFileLimit;
      } else if (sys.TickCount64() >= limits.deadline) {
        proof.cut = ProofCut::kDeadline;
      }
      if (proof.cut != ProofCut::kNone) {
        proof.nextFile = path;
        return proof;
      }
      ++proof.filesChecked;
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
      proof.failures.push_back(std::move(failure));
    }
    // Pushed in reverse so that the folders are walked in the order they were listed.
    for (auto it = below.rbegin(); it != below.rend(); ++it) folders.push_back(std::move(*it));
  }
  return proof;
}

}  // namespace vexa
