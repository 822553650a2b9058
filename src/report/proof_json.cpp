/*
 * Builds the JSON object of a finished proof by copying its fields and turning its enums into
 * fixed words. Keys come out in the order they are assigned, because the JSON type keeps insertion
 * order, so moving an assignment changes the document. Failures are split into two arrays by their
 * locked flag, while the reason word is chosen separately. Lists with nothing in them stay as
 * empty arrays, and absent single values are written as null.
 */
#include "report/proof_json.h"

#include "report/json_text.h"

namespace vexa {

namespace {

using Json = nlohmann::ordered_json;

const char* ReasonWord(ProofReason reason) {
  switch (reason) {
    case ProofReason::kHeldOpen:
      return "heldOpen";
    case ProofReason::kMapped:
      return "mapped";
    case ProofReason::kLockedRange:
      return "lockedRange";
    case ProofReason::kNotFound:
      return "notFound";
    case ProofReason::kRefused:
      break;
  }
  // kRefused leaves the switch and lands here, as would a value outside the enum.
  return "refused";
}

const char* CutWord(ProofCut cut) {
  switch (cut) {
    case ProofCut::kFileLimit:
      return "fileLimit";
    case ProofCut::kDeadline:
      return "deadline";
    case ProofCut::kNone:
      break;
  }
  return nullptr;
}

// The run state is tested first, then the cut, then the verdict. A walk that was cut after finding
// locked files is therefore "incomplete", not "failed".
const char* ResultWord(const ReplaceProof& proof) {
  switch (proof.run) {
    case ProofRun::kDryRun:
      return "notRunInDryRun";
    case ProofRun::kNotDown:
      return "notRunNotDown";
    case ProofRun::kInterrupted:
      return "notRunInterrupted";
    case ProofRun::kRan:
      break;
  }
  if (proof.cut != ProofCut::kNone) return "incomplete";
  return proof.Passed() ? "passed" : "failed";
}

Json PathError(const std::wstring& path, uint32_t error) {
  Json j;
  j["path"] = Utf8FromWide(path);
  j["error"] = error;
  return j;
}

}  // namespace

Json ProofJson(const ReplaceProof& proof) {
  Json j;
  j["result"] = ResultWord(proof);
  j["passed"] = proof.Passed();
  j["fileLimit"] = proof.fileLimit;
  j["filesChecked"] = proof.filesChecked;
  j["foldersChecked"] = proof.foldersChecked;
  j["foldersListed"] = proof.foldersListed;
  j["linksSkipped"] = proof.linksSkipped;
  j["exempted"] = proof.exempted;
  j["readOnlyFiles"] = proof.readOnlyFiles;
  const char* cut = CutWord(proof.cut);
  // CutWord gives a null pointer for an uncut walk, which must not reach the JSON string
  // constructor; an explicit null keeps the key present.
  j["cut"] = cut != nullptr ? Json(cut) : Json(nullptr);
  j["nextFile"] = proof.nextFile.empty() ? Json(nullptr) : Json(Utf8FromWide(proof.nextFile));
  // Json::array() matters for empty lists: a default Json would print as null instead of [].
  Json locked = Json::array();
  Json refused = Json::array();
  for (const ProofFailure& failure : proof.failures) {
    Json entry = PathError(failure.path, failure.error);
    entry["kind"] = failure.folder ? "folder" : "file";
    entry["reason"] = ReasonWord(failure.reason);
    // Entries that are not locked leave here without a "holders" key; locked ones get the key even
    // when no holder is known.
    if (!failure.locked) {
      refused.push_back(entry);
      continue;
    }
    Json holders = Json::array();
    for (const FileHolder& holder : failure.holders) {
      Json h;
      h["processId"] = holder.pid;
      // A holder whose image could not be read keeps its process id and gets a null path.
      h["exePath"] = holder.image.empty() ? Json(nullptr) : Json(Utf8FromWide(holder.image));
      holders.push_back(h);
    }
    entry["holders"] = holders;
    locked.push_back(entry);
  }
  j["locked"] = locked;
  j["notReplaceable"] = refused;
  Json folders = Json::array();
  for (const ProofFolderFailure& folder : proof.unlistedFolders)
    folders.push_back(PathError(folder.path, folder.error));
  j["foldersNotListed"] = folders;
  Json leftAlone = Json::array();
  for (const std::wstring& folder : proof.foldersLeftAlone)
    leftAlone.push_back(Utf8FromWide(folder));
  j["foldersLeftAlone"] = leftAlone;
  Json brief = Json::array();
  for (const auto& [path, milliseconds] : proof.lockedBriefly) {
    Json entry;
    entry["path"] = Utf8FromWide(path);
    entry["reason"] = "lockedBriefly";
    entry["freeAfterMilliseconds"] = milliseconds;
    brief.push_back(entry);
  }
  j["lockedBriefly"] = brief;
  Json pending = Json::array();
  // The pair's order differs from lockedBriefly above: here the action comes first and the path
  // second.
  for (const auto& [action, path] : proof.pendingAtReboot) {
    Json entry;
    entry["path"] = Utf8FromWide(path);
    entry["reason"] = "pendingRename";
    entry["action"] = Utf8FromWide(action);
    pending.push_back(entry);
  }
  j["pendingAtReboot"] = pending;
  return j;
}

}  // namespace vexa
