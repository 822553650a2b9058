#include "stop/journal/journal.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "log/log_stream.h"
#include "platform/ascii_case.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "report/json_text.h"
#include "report/stop_report.h"
#include "services/service_words.h"
#include "state/run_settings.h"

namespace vexa {

namespace {

using Json = nlohmann::ordered_json;

// A journal of a few hundred services is a few tens of kilobytes; anything far larger was not
// written by vexa and is not read into memory.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
constexpr std::size_t kMaxSlug = 48;

std::wstring Canonical(const std::wstring& installDir) {
  std::wstring folded;
  for (wchar_t c : installDir) folded.push_back(c == L'/' ? L'\\' : FoldAscii(c));
  while (folded.size() > 1 && folded.back() == L'\\') folded.pop_back();
  return folded;
}

std::wstring HexDigits(uint64_t value, int digits) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text(static_cast<std::size_t>(digits), L'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

bool ReadAll(File* in, std::string* bytes, bool* tooLarge) {
  char buffer[16384];
  for (;;) {
    std::size_t got = 0;
    if (!in->Read(buffer, sizeof buffer, &got)) return false;
    if (got == 0) return true;
    bytes->append(buffer, got);
    if (bytes->size() > kMaxJournalBytes) {
      *tooLarge = true;
      return true;
    }
  }
}

std::wstring ErrorText(const wchar_t* what, uint32_t error) {
  return std::wstring(what) + L" failed with (" + std::to_wstring(error) + L")";
}

// Makes a folder for administrators only; one that exists already is used as it is.
bool MakeFolder(const std::wstring& path, std::wstring* problem) {
  Platform& sys = Sys();
  if (sys.CreateAdminFolder(path)) {
    LogDebug() << L"Created the folder " << path << L" for administrators." << EndLine;
    return true;
  }
  const uint32_t error = sys.GetLastError();
  if (error == win::kErrorAlreadyExists) return true;
  *problem = ErrorText((L"Creating the folder " + path).c_str(), error);
  return false;
}

std::wstring TempPath(const std::wstring& path) {
  unsigned char random[16];
  if (!Sys().GenerateRandom(random, sizeof random)) return std::wstring();
  std::wstring name = path + L".";
  for (unsigned char b : random) name += HexDigits(b, 2);
  return name + L".tmp";
}

const std::wstring kAdministratorsSid = L"S-1-5-32-544";
const std::wstring kSystemSid = L"S-1-5-18";
const std::wstring kCreatorOwnerSid = L"S-1-3-0";  // stands for whoever creates a file inside
const std::wstring kOwnerRightsSid = L"S-1-3-4";   // stands for the owner

// The rights that change a folder, what it holds or who may: write and append data (add files
// and folders), write extended attributes and attributes, delete a child, delete, write the DACL,
// take ownership, and the generic write and all.
constexpr uint32_t kWriteRights = 0x00000002 | 0x00000004 | 0x00000010 | 0x00000040 | 0x00000100 |
                                  0x00010000 | 0x00040000 | 0x00080000 | 0x10000000 | 0x40000000;

bool IsDenyEntry(uint8_t type) {
  // ACCESS_DENIED, ACCESS_DENIED_OBJECT, ACCESS_DENIED_CALLBACK, ACCESS_DENIED_CALLBACK_OBJECT.
  return type == win::kAccessDeniedAceType || type == 6 || type == 10 || type == 12;
}

// The fields of a service entry this version reads and writes; any other is kept as it is.
const char* const kEntryFields[] = {"kind",     "name",      "displayName",
                                    "state",    "startType", "recordedSeconds",
                                    "recorded", "held",      "failureActions"};

// The words of the SC_ACTION types in the journal, in the order of their values.
const char* const kActionTypeNames[] = {"none", "restart", "reboot", "run command"};

Json EncodeFailureActions(const ServiceFailureActions& failureActions) {
  Json actions = Json::array();
  for (const ServiceRecoveryAction& action : failureActions.actions) {
    Json a;
    a["type"] = action.type < std::size(kActionTypeNames) ? kActionTypeNames[action.type] : "";
    a["delayMilliseconds"] = action.delayMilliseconds;
    actions.push_back(a);
  }
  Json e;
  e["resetPeriodSeconds"] = failureActions.resetPeriodSeconds;
  e["actions"] = actions;
  return e;
}

bool IsUnsigned32(const Json& value) {
  return value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFULL;
}

bool DecodeFailureActions(const Json& e, ServiceFailureActions* failureActions) {
  if (!e.is_object() || !e.contains("resetPeriodSeconds") ||
      !IsUnsigned32(e["resetPeriodSeconds"]) || !e.contains("actions") || !e["actions"].is_array())
    return false;
  ServiceFailureActions read;
  read.resetPeriodSeconds = e["resetPeriodSeconds"].get<uint32_t>();
  for (const Json& a : e["actions"]) {
    if (!a.is_object() || !a.contains("type") || !a["type"].is_string() ||
        !a.contains("delayMilliseconds") || !IsUnsigned32(a["delayMilliseconds"]))
      return false;
    ServiceRecoveryAction action;
    const std::string type = a["type"].get<std::string>();
    bool known = false;
    for (uint32_t t = 0; t < std::size(kActionTypeNames); ++t) {
      if (type == kActionTypeNames[t]) {
        action.type = t;
        known = true;
      }
    }
    if (!known) return false;
    action.delayMilliseconds = a["delayMilliseconds"].get<uint32_t>();
    read.actions.push_back(action);
  }
  *failureActions = std::move(read);
  return true;
}

}  // namespace

std::wstring FolderDistrust(const std::wstring& folder, bool* missing) {
  Platform& sys = Sys();
  *missing = false;
  const uint32_t attributes = sys.GetFileAttributes(folder);
  if (attributes == win::kInvalidFileAttributes) {
    const uint32_t error = sys.GetLastError();
    if (error == win::kErrorFileNotFound || error == win::kErrorPathNotFound) {
      *missing = true;
      return std::wstring();
    }
    return ErrorText(L"reading its attributes", error);
  }
  // A link would send every read and write somewhere its maker chose.
  if ((attributes & win::kFileAttributeReparsePoint) != 0) return L"it is a link (a reparse point)";
  if ((attributes & win::kFileAttributeDirectory) == 0) return L"it is not a folder";
  FileSecurity security;
  if (!sys.GetFileSecurity(folder, &security))
    return ErrorText(L"reading its owner and access list", sys.GetLastError());
  // Where the system cannot tell owners apart (Wine: one user owns every file), the owner it
  // reports is the user vexa runs as, and what that user may do is no one else's.
  const bool ownerTrusted =
      !security.ownerKnown || security.owner == kAdministratorsSid || security.owner == kSystemSid;
  if (!ownerTrusted)
    return L"it is owned by " + (security.owner.empty() ? L"no one" : security.owner) +
           L", not by Administrators or SYSTEM";
  if (!security.daclPresent) return L"it has no access list, so everyone may write to it";
  for (const AccessEntry& entry : security.dacl) {
    if (IsDenyEntry(entry.type) || (entry.mask & kWriteRights) == 0) continue;
    const std::wstring& sid = entry.sid;
    const bool trusted = sid == kAdministratorsSid || sid == kSystemSid ||
                         sid == kCreatorOwnerSid || sid == kOwnerRightsSid ||
                         (!security.ownerKnown && !sid.empty() && sid == security.owner);
    if (!trusted)
      return L"it grants write access to " +
             (sid.empty() ? std::wstring(L"an unknown trustee") : sid);
  }
  return std::wstring();
}

JournalFolderCheck CheckJournalFolders(const std::wstring& path, bool make, std::wstring* folder,
                                       std::wstring* problem) {
  const std::wstring journalFolder = StripLastComponent(path);
  // The vexa folder first: whoever may change it may put anything in the journal folder's place.
  for (const std::wstring& each : {StripLastComponent(journalFolder), journalFolder}) {
    if (make && !MakeFolder(each, problem)) return JournalFolderCheck::kFailed;
    bool missing = false;
    const std::wstring distrust = FolderDistrust(each, &missing);
    if (missing) {
      if (!make) return JournalFolderCheck::kMissing;
      // Made a moment ago and gone again: someone else is at work in ProgramData.
      *problem = L"the folder " + each + L" is gone";
      return JournalFolderCheck::kFailed;
    }
    if (!distrust.empty()) {
      *folder = each;
      *problem = distrust;
      return JournalFolderCheck::kUnsafe;
    }
  }
  return JournalFolderCheck::kSafe;
}

std::wstring JournalFolder() {
  std::wstring programData;
  if (!ReadEnvironmentVariable(L"ProgramData", &programData)) return std::wstring();
  while (!programData.empty() && programData.back() == L'\\') programData.pop_back();
  return programData + L"\\vexa\\journal";
}

std::wstring JournalFileName(const std::wstring& installDir) {
  const std::wstring canonical = Canonical(installDir);
  std::wstring slug;
  for (wchar_t c : canonical) {
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
    if (plain)
      slug.push_back(c);
    else if (!slug.empty() && slug.back() != L'-')
      slug.push_back(L'-');
    if (slug.size() >= kMaxSlug) break;
  }
  while (!slug.empty() && slug.back() == L'-') slug.pop_back();
  // FNV-1a over the UTF-8 of the folded path: the readable part alone could be shared.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : Utf8FromWide(canonical)) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return (slug.empty() ? std::wstring(L"dir") : slug) + L"-" + HexDigits(hash, 16) + L".json";
}

std::wstring JournalPath(const std::wstring& installDir) {
  const std::wstring folder = JournalFolder();
  if (folder.empty()) return std::wstring();
  return folder + L"\\" + JournalFileName(installDir);
}

bool NoteJournalPath(const std::wstring& installDir, JournalNote* note) {
  note->path = JournalPath(installDir);
  if (!note->path.empty()) return true;
  note->problem = L"ProgramData is not set";
  return false;
}

std::wstring InstallDirAsGiven() {
  const RunSettings& settings = Settings();
  return settings.productInstallDirProvided ? settings.installDirArg : settings.productString;
}

std::string EncodeJournal(const Journal& journal) {
  Json doc;
  doc["installDir"] = Utf8FromWide(journal.installDir);
  doc["written"] = IsoUtcTime(journal.written);
  doc["writtenSeconds"] = static_cast<int64_t>(journal.written);
  Json services = Json::array();
  for (const JournalEntry& entry : journal.entries) {
    Json e;
    e["kind"] = "service";
    e["name"] = Utf8FromWide(entry.name);
    e["displayName"] = Utf8FromWide(entry.displayName);
    e["state"] = Utf8FromWide(ServiceStateName(entry.state));
    e["startType"] = Utf8FromWide(StartTypeName(entry.startType));
    e["recordedSeconds"] = static_cast<int64_t>(entry.recorded);
    e["recorded"] = IsoUtcTime(entry.recorded);
    e["held"] = entry.held;
    if (entry.failureActions) e["failureActions"] = EncodeFailureActions(*entry.failureActions);
    if (!entry.otherFields.empty()) {
      const Json other = Json::parse(entry.otherFields, nullptr, false);
      if (other.is_object())
        for (auto it = other.begin(); it != other.end(); ++it)
          if (!e.contains(it.key())) e[it.key()] = it.value();
    }
    services.push_back(e);
  }
  for (const std::string& text : journal.otherEntries) {
    const Json other = Json::parse(text, nullptr, false);
    if (!other.is_discarded()) services.push_back(other);
  }
  doc["services"] = services;
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool DecodeJournal(const std::string& bytes, Journal* journal, std::wstring* problem) {
  const Json doc = Json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) {
    *problem = L"it is cut or not JSON";
    return false;
  }
  *problem = L"it is not a journal of vexa";
  if (!doc.is_object() || !doc.contains("installDir") || !doc["installDir"].is_string() ||
      !doc.contains("services") || !doc["services"].is_array())
    return false;
  Journal read;
  read.installDir = WideFromUtf8(doc["installDir"].get<std::string>());
  if (doc.contains("writtenSeconds") && doc["writtenSeconds"].is_number_integer())
    read.written = static_cast<std::time_t>(doc["writtenSeconds"].get<int64_t>());
  for (const Json& e : doc["services"]) {
    // An entry of another kind is another version's: kept as it is, acted on by none here.
    if (e.is_object() && e.contains("kind") &&
        !(e["kind"].is_string() && e["kind"].get<std::string>() == "service")) {
      read.otherEntries.push_back(e.dump());
      continue;
    }
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("state") ||
        !e["state"].is_string() || !e.contains("startType") || !e["startType"].is_string())
      return false;
    JournalEntry entry;
    entry.name = WideFromUtf8(e["name"].get<std::string>());
    if (entry.name.empty()) return false;
    if (e.contains("displayName") && e["displayName"].is_string())
      entry.displayName = WideFromUtf8(e["displayName"].get<std::string>());
    const std::wstring state = WideFromUtf8(e["state"].get<std::string>());
    bool knownState = false;
    for (uint32_t s = win::kServiceStopped; s <= win::kServicePaused; ++s) {
      if (state == ServiceStateName(s)) {
        entry.state = s;
        knownState = true;
      }
    }
    if (!knownState ||
        !StartTypeFromName(WideFromUtf8(e["startType"].get<std::string>()), &entry.startType))
      return false;
    if (e.contains("recordedSeconds") && e["recordedSeconds"].is_number_integer())
      entry.recorded = static_cast<std::time_t>(e["recordedSeconds"].get<int64_t>());
    if (e.contains("failureActions")) {
      ServiceFailureActions failureActions;
      if (!DecodeFailureActions(e["failureActions"], &failureActions)) return false;
      entry.failureActions = std::move(failureActions);
    }
    if (e.contains("held")) {
      if (!e["held"].is_boolean()) return false;
      entry.held = e["held"].get<bool>();
    }
    Json other = Json::object();
    for (auto it = e.begin(); it != e.end(); ++it)
      if (std::find(std::begin(kEntryFields), std::end(kEntryFields), it.key()) ==
          std::end(kEntryFields))
        other[it.key()] = it.value();
    if (!other.empty()) entry.otherFields = other.dump();
    read.entries.push_back(std::move(entry));
  }
  *journal = std::move(read);
  problem->clear();
  return true;
}

JournalRead ReadJournal(const std::wstring& path, const std::wstring& installDir, Journal* journal,
                        std::wstring* problem) {
  Platform& sys = Sys();
  std::unique_ptr<File> in = sys.OpenFile(path, FileMode::kReadShared);
  if (!in) {
    const uint32_t error = sys.GetLastError();
    if (error == win::kErrorFileNotFound || error == win::kErrorPathNotFound)
      return JournalRead::kMissing;
    *problem = ErrorText(L"Opening it", error);
    return JournalRead::kUnreadable;
  }
  std::string bytes;
  bool tooLarge = false;
  const bool read = ReadAll(in.get(), &bytes, &tooLarge);
  in->Close();
  if (!read) {
    *problem = ErrorText(L"Reading it", sys.GetLastError());
    return JournalRead::kUnreadable;
  }
  if (tooLarge) {
    *problem = L"it is larger than any journal of vexa";
    return JournalRead::kDamaged;
  }
  if (!DecodeJournal(bytes, journal, problem)) return JournalRead::kDamaged;
  if (Canonical(journal->installDir) != Canonical(installDir)) {
    *problem = L"it is the journal of " + journal->installDir;
    return JournalRead::kOtherDir;
  }
  return JournalRead::kRead;
}

void MergeJournal(Journal* into, const std::vector<JournalEntry>& fresh) {
  for (const JournalEntry& entry : fresh) {
    JournalEntry* known = nullptr;
    for (JournalEntry& old : into->entries)
      if (Canonical(old.name) == Canonical(entry.name)) known = &old;
    if (known == nullptr) {
      into->entries.push_back(entry);
    } else if (!known->held) {
      std::optional<ServiceFailureActions> kept = std::move(known->failureActions);
      std::string otherFields = std::move(known->otherFields);
      *known = entry;
      if (kept) known->failureActions = std::move(kept);
      if (known->otherFields.empty()) known->otherFields = std::move(otherFields);
    }
  }
}

const JournalEntry* FindJournalEntry(const Journal& journal, const std::wstring& service) {
  for (const JournalEntry& entry : journal.entries)
    if (Canonical(entry.name) == Canonical(service)) return &entry;
  return nullptr;
}

bool ForgetUnheldRun(const std::wstring& path, const std::wstring& installDir, std::time_t recorded,
                     const std::vector<std::wstring>& keep, std::wstring* problem) {
  Journal journal;
  if (ReadJournal(path, installDir, &journal, problem) != JournalRead::kRead) {
    if (problem->empty()) *problem = L"there is no journal";
    return false;
  }
  const auto forget = [&](const JournalEntry& entry) {
    if (entry.held || entry.recorded != recorded) return false;
    for (const std::wstring& name : keep)
      if (Canonical(name) == Canonical(entry.name)) return false;
    return true;
  };
  const std::size_t before = journal.entries.size();
  journal.entries.erase(std::remove_if(journal.entries.begin(), journal.entries.end(), forget),
                        journal.entries.end());
  if (journal.entries.size() == before) return true;
  if (journal.entries.empty() && journal.otherEntries.empty()) {
    if (Sys().DeleteFile(path)) return true;
    *problem = ErrorText(L"deleting it", Sys().GetLastError());
    return false;
  }
  journal.written = Sys().Now();
  return WriteJournal(path, journal, problem);
}

bool WriteJournal(const std::wstring& path, const Journal& journal, std::wstring* problem) {
  Platform& sys = Sys();
  const std::wstring folder = StripLastComponent(path);
  if (!MakeFolder(StripLastComponent(folder), problem) || !MakeFolder(folder, problem))
    return false;
  // A name no one can prepare, created new: nothing another user put beside the journal is opened.
  const std::wstring temp = TempPath(path);
  if (temp.empty()) {
    *problem = L"no random name for its temporary file";
    return false;
  }
  std::unique_ptr<File> out = sys.OpenFile(temp, FileMode::kCreateNew);
  if (!out) {
    *problem = ErrorText((L"Creating " + temp).c_str(), sys.GetLastError());
    return false;
  }
  const bool written = out->Write(EncodeJournal(journal));
  const uint32_t writeError = sys.GetLastError();
  const bool closed = out->Close();
  out.reset();
  if (!written || !closed) {
    *problem = ErrorText((L"Writing " + temp).c_str(), writeError);
    sys.DeleteFile(temp);
    return false;
  }
  if (!sys.MoveFileReplace(temp, path)) {
    *problem = ErrorText((L"Moving " + temp + L" into place").c_str(), sys.GetLastError());
    sys.DeleteFile(temp);
    return false;
  }
  return true;
}

bool RecordFailureActions(const std::wstring& path, const std::wstring& installDir,
                          const std::wstring& service, const ServiceFailureActions& actions,
                          std::wstring* problem) {
  Journal journal;
  if (ReadJournal(path, installDir, &journal, problem) != JournalRead::kRead) {
    if (problem->empty()) *problem = L"there is no journal";
    return false;
  }
  for (JournalEntry& entry : journal.entries) {
    if (Canonical(entry.name) != Canonical(service)) continue;
    if (entry.failureActions) return true;
    entry.failureActions = actions;
    return WriteJournal(path, journal, problem);
  }
  *problem = L"the journal holds no entry for " + service;
  return false;
}

bool JournalFoldersUsable(const std::wstring& path, bool make, JournalNote* note) {
  std::wstring folder;
  std::wstring problem;
  switch (CheckJournalFolders(path, make, &folder, &problem)) {
    case JournalFolderCheck::kSafe:
      return true;
    case JournalFolderCheck::kMissing:
      return false;
    case JournalFolderCheck::kUnsafe:
      note->unsafeFolder = folder;
      note->problem = problem;
      return false;
    case JournalFolderCheck::kFailed:
      note->problem = problem;
      return false;
  }
  return false;
}

}  // namespace vexa
