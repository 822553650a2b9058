// The journal of a stop: per install dir, the services a --stop stopped with the state and start
// type each had, kept where replacing the product's files cannot take it away, so that --restore
// can bring them back. One JSON file per install dir under %ProgramData%\vexa\journal. Each entry
// names its kind ("service"); entries of other kinds and fields this version does not know are
// kept as they are and written back.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report/stop_report.h"

namespace vexa {

struct JournalEntry {
  std::wstring name;
  std::wstring displayName;
  uint32_t state = 0;        // the state it had before the first stop that recorded it
  uint32_t startType = 0;    // the start type it had then
  std::time_t recorded = 0;  // when the run that recorded it began
  /// Whether that run held (--hold): a restore puts back the start type of a held entry only. The
  /// entries of journals of versions that did not say are taken as held.
  bool held = true;
  /// The failure actions it had before a stop first set them to none to force it; absent when no
  /// stop did (and in the journals of versions that never did).
  std::optional<ServiceFailureActions> failureActions = std::nullopt;
  /// The fields of the entry this version does not know, as a JSON object's text; empty for none.
  std::string otherFields = std::string();
};

struct Journal {
  std::wstring installDir;
  std::time_t written = 0;
  std::vector<JournalEntry> entries;
  /// The entries of kinds other than services, each as its JSON text, kept as they were read.
  std::vector<std::string> otherEntries;
};

enum class JournalRead {
  kRead,
  kMissing,     // no file for this install dir
  kUnreadable,  // it exists but cannot be opened or read
  kDamaged,     // cut, not JSON, too large or not a journal
  kOtherDir,    // a journal, of another install dir
};

/// The folder of the journals: %ProgramData%\vexa\journal; empty when ProgramData is not set.
std::wstring JournalFolder();
/// The file name for an install dir: a readable part of its case-folded path and a hash of the
/// whole, so that two install dirs never share a file and the name stays short.
std::wstring JournalFileName(const std::wstring& installDir);
/// The journal's full path for an install dir; empty when there is no journal folder.
std::wstring JournalPath(const std::wstring& installDir);
/// Notes the journal's path for an install dir on `note`; false, with the problem noted, when
/// there is no journal folder.
bool NoteJournalPath(const std::wstring& installDir, JournalNote* note);
/// The install dir as the operator named it: -d as given, or the product of -p; the reports of a
/// stop and a restore show it.
std::wstring InstallDirAsGiven();

enum class JournalFolderCheck {
  kSafe,     // both folders are there and are the administrators'
  kMissing,  // a folder is not there (and was not to be made): there is no journal
  kUnsafe,   // one is not the administrators': `folder` names it and `problem` says why
  kFailed,   // one could not be made or looked at: `problem` says why
};

/// Why `folder` cannot be trusted with journals; empty when it can: a folder, not a link, owned
/// by Administrators or SYSTEM, whose DACL grants write access to no one else. `*missing` is set
/// when nothing is there.
std::wstring FolderDistrust(const std::wstring& folder, bool* missing);

/// Checks the folder of the journal at `path` and the vexa folder above it, making them first
/// (for administrators only) when `make` is set, so that no journal is read from or written to a
/// folder someone else prepared.
JournalFolderCheck CheckJournalFolders(const std::wstring& path, bool make, std::wstring* folder,
                                       std::wstring* problem);

/// CheckJournalFolders for a run: an unsafe folder and why, or the error, are noted on `note`;
/// true when both folders are there and safe.
bool JournalFoldersUsable(const std::wstring& path, bool make, JournalNote* note);

/// The file's text and back. DecodeJournal is false, with `problem` set, on anything but a whole
/// journal.
std::string EncodeJournal(const Journal& journal);
bool DecodeJournal(const std::string& bytes, Journal* journal, std::wstring* problem);

/// Reads the journal at `path` and checks that it is the one of `installDir`.
JournalRead ReadJournal(const std::wstring& path, const std::wstring& installDir, Journal* journal,
                        std::wstring* problem);

/// Adds the entries of `fresh` whose service `into` does not hold yet: what an earlier hold
/// recorded is what the services had before it disabled them, and stays. An entry of a run that
/// did not hold is replaced by the fresh one (its failure actions, never put back, stay): the
/// start type it saw may have been changed for good since.
void MergeJournal(Journal* into, const std::vector<JournalEntry>& fresh);

/// The entry of `service` in `journal`; nullptr when there is none.
const JournalEntry* FindJournalEntry(const Journal& journal, const std::wstring& service);

/// Removes from the journal at `path` the entries a run that did not hold recorded at `recorded`,
/// except those of `keep`: once a plain stop has put everything back, nothing of it is left for a
/// restore. The file goes when no entry is left. false, with `problem` set, when it could not.
bool ForgetUnheldRun(const std::wstring& path, const std::wstring& installDir, std::time_t recorded,
                     const std::vector<std::wstring>& keep, std::wstring* problem);

/// Records in the journal at `path` the failure actions `service` has before they are changed.
/// Failure actions an earlier stop recorded for it stay: they are what it had before any stop.
/// false, with `problem` set, when the journal could not be read or written or holds no entry for
/// the service; the actions must then be left as they are, since nothing could bring them back.
bool RecordFailureActions(const std::wstring& path, const std::wstring& installDir,
                          const std::wstring& service, const ServiceFailureActions& actions,
                          std::wstring* problem);

/// Writes the journal through a temporary file beside it moved over it in one step, making the
/// folders (for administrators only) when they are missing; false, with `problem` set, when it
/// could not. Nothing is left half-written.
bool WriteJournal(const std::wstring& path, const Journal& journal, std::wstring* problem);

}  // namespace vexa
