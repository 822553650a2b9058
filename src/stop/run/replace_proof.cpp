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
    if (!sys.ListFolder(folder, &entries)) {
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
      // A link or junction may lead anywhere, out of the install dir too: an installer replaces
      // the link, not what it points to, and the walk never follows one.
      if ((entry.attributes & win::kFileAttributeReparsePoint) != 0) {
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
      if (sys.OpenForReplacement(path)) continue;
      const uint32_t error = sys.GetLastError();
      if (IsGone(error)) continue;
      ProofFailure failure;
      failure.path = path;
      failure.error = error;
      failure.locked = error == win::kErrorSharingViolation || error == win::kErrorLockViolation;
      if (failure.locked && holders) failure.holders = holders(path);
      proof.failures.push_back(std::move(failure));
    }
    // Pushed in reverse so that the folders are walked in the order they were listed.
    for (auto it = below.rbegin(); it != below.rend(); ++it) folders.push_back(std::move(*it));
  }
  return proof;
}

}  // namespace vexa
