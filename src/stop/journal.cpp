#include "stop/journal.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "log/log_stream.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "report/json_text.h"
#include "report/stop_report.h"

namespace vexa {

namespace {

using Json = nlohmann::ordered_json;

// A journal of a few hundred services is a few tens of kilobytes; anything far larger was not
// written by vexa and is not read into memory.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
// Limits the readable part of the file name only; the hash after it still covers the whole path.
constexpr std::size_t kMaxSlug = 48;

wchar_t FoldAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Makes spellings of one path equal by text alone, without asking the file system:
// "C:/Orvane/Core/" becomes "c:\orvane\core". Only ASCII letters are folded. The last remaining
// character is kept even if it is a backslash. File names are built from this form, so a change
// here would make existing journals impossible to find.
std::wstring Canonical(const std::wstring& installDir) {
  std::wstring folded;
  for (wchar_t c : installDir) folded.push_back(c == L'/' ? L'\\' : FoldAscii(c));
  while (folded.size() > 1 && folded.back() == L'\\') folded.pop_back();
  return folded;
}

// Fills from the right and pads with zeros, so 10 with two digits gives "0a". Digits that do not
// fit are dropped from the left.
std::wstring HexDigits(uint64_t value, int digits) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text(static_cast<std::size_t>(digits), L'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// Returns false only when a read fails. A file over the limit returns true with `tooLarge` set and
// `bytes` cut off, so the caller has to look at that flag before it uses the bytes.
bool ReadAll(File* in, std::string* bytes, bool* tooLarge) {
  char buffer[16384];
  for (;;) {
    std::size_t got = 0;
    if (!in->Read(buffer, sizeof buffer, &got)) return false;
    if (got == 0) return true;
    bytes->append(buffer, got);
    // Checked after each block, so memory stays within the limit plus one buffer. A file of
    // exactly 1048576 bytes is still accepted.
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
  // Fetched before anything else is called, because a later call could overwrite it. A folder that
  // exists counts as success here whoever made it; FolderDistrust is what looks at its owner and
  // access list.
  const uint32_t error = sys.GetLastError();
  if (error == win::kErrorAlreadyExists) return true;
  *problem = ErrorText((L"Creating the folder " + path).c_str(), error);
  return false;
}

// Adds 32 hex digits from 16 random bytes and ".tmp" to the journal's own path. The file thus lies
// in the same folder, and moving it into place stays a rename within one volume. Empty when no
// random bytes are to be had.
std::wstring TempPath(const std::wstring& path) {
  unsigned char random[16];
  if (!Sys().GenerateRandom(random, sizeof random)) return std::wstring();
  std::wstring name = path + L".";
  for (unsigned char b : random) name += HexDigits(b, 2);
  return name + L".tmp";
}

}  // namespace

// Empty when ProgramData cannot be read, which JournalPath passes on. Trailing backslashes are cut
// first, so "C:\ProgramData\" does not lead to a doubled separator.
std::wstring JournalFolder() {
  std::wstring programData;
  if (!ReadEnvironmentVariable(L"ProgramData", &programData)) return std::wstring();
  while (!programData.empty() && programData.back() == L'\\') programData.pop_back();
  return programData + L"\\vexa\\journal";
}

// Joins a readable part and a hash: "C:\Orvane\Core" gives "c-orvane-core-", 16 hex digits and
// ".json". Other letter case, slashes or a trailing backslash give the same name, because both
// parts start from the canonical path.
std::wstring JournalFileName(const std::wstring& installDir) {
  const std::wstring canonical = Canonical(installDir);
  std::wstring slug;
  for (wchar_t c : canonical) {
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
    // Counts on Canonical having made the letters lower case. A run of other characters becomes a
    // single dash, so the ":\" after a drive letter gives one, and a name never starts with a
    // dash.
    if (plain)
      slug.push_back(c);
    else if (!slug.empty() && slug.back() != L'-')
      slug.push_back(L'-');
    if (slug.size() >= kMaxSlug) break;
  }
  while (!slug.empty() && slug.back() == L'-') slug.pop_back();
  // FNV-1a over the UTF-8 of the folded path: the readable part alone could be shared.
  uint64_t hash = 0xcbf29ce484222325ULL;
  // Covers the whole path, not the shortened slug. "C:\a b" and "C:\a-b" share the slug "c-a-b"
  // and differ only here. Another hash or other constants would give existing journals a new name,
  // and they would no longer be found.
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

// The time is written twice: "written" is for a human reader, while DecodeJournal takes only
// "writtenSeconds". States and start types are stored as names, so renaming one in
// ServiceStateName or StartTypeName would make older journals unreadable.
std::string EncodeJournal(const Journal& journal) {
  Json doc;
  doc["installDir"] = Utf8FromWide(journal.installDir);
  doc["written"] = IsoUtcTime(journal.written);
  doc["writtenSeconds"] = static_cast<int64_t>(journal.written);
  Json services = Json::array();
  for (const JournalEntry& entry : journal.entries) {
    Json e;
    e["name"] = Utf8FromWide(entry.name);
    e["displayName"] = Utf8FromWide(entry.displayName);
    e["state"] = Utf8FromWide(ServiceStateName(entry.state));
    e["startType"] = Utf8FromWide(StartTypeName(entry.startType));
    e["recordedSeconds"] = static_cast<int64_t>(entry.recorded);
    services.push_back(e);
  }
  doc["services"] = services;
  // With the replace handler, invalid UTF-8 in a service name becomes a replacement character; the
  // library's default would throw an exception here.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Changes `journal` only on success. Missing times or display names are tolerated and keep their
// defaults, but one entry without a valid name, state or start type rejects the whole journal.
bool DecodeJournal(const std::string& bytes, Journal* journal, std::wstring* problem) {
  // The last argument turns exceptions off; a parse error comes back as a discarded value.
  const Json doc = Json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) {
    *problem = L"it is cut or not JSON";
    return false;
  }
  *problem = L"it is not a journal of vexa";
  // The problem text is set before these checks, so each plain return of false below carries it;
  // success clears it. contains() has to come before [] because indexing a const object with an
  // absent key is undefined.
  if (!doc.is_object() || !doc.contains("installDir") || !doc["installDir"].is_string() ||
      !doc.contains("services") || !doc["services"].is_array())
    return false;
  Journal read;
  read.installDir = WideFromUtf8(doc["installDir"].get<std::string>());
  if (doc.contains("writtenSeconds") && doc["writtenSeconds"].is_number_integer())
    read.written = static_cast<std::time_t>(doc["writtenSeconds"].get<int64_t>());
  for (const Json& e : doc["services"]) {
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
    // Finds the number by comparing the name of each state in the range, so ServiceStateName
    // serves both directions. A name outside the range is rejected below.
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
    read.entries.push_back(std::move(entry));
  }
  *journal = std::move(read);
  problem->clear();
  return true;
}

// kMissing leaves `problem` alone, which lets a caller treat a first run as normal. With kOtherDir
// `journal` has already been filled with the other installation's entries, so the result must be
// checked before it is used.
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
  // Comes before decoding: the bytes were cut at the limit and would be reported as broken JSON
  // instead of as too large.
  if (tooLarge) {
    *problem = L"it is larger than any journal of vexa";
    return JournalRead::kDamaged;
  }
  if (!DecodeJournal(bytes, journal, problem)) return JournalRead::kDamaged;
  // The file name alone does not prove whose journal this is, as a file can be copied or renamed;
  // the path stored inside decides.
  if (Canonical(journal->installDir) != Canonical(installDir)) {
    *problem = L"it is the journal of " + journal->installDir;
    return JournalRead::kOtherDir;
  }
  return JournalRead::kRead;
}

// What is already recorded wins. If the journal has a service as running and a later pass sees it
// stopped, it stays running in the record. Names are compared without letter case, and a name that
// occurs twice in `fresh` is added once, since the first is in the list by then.
void MergeJournal(Journal* into, const std::vector<JournalEntry>& fresh) {
  for (const JournalEntry& entry : fresh) {
    bool known = false;
    for (const JournalEntry& old : into->entries)
      known = known || Canonical(old.name) == Canonical(entry.name);
    if (!known) into->entries.push_back(entry);
  }
}

// The old journal stays whole until the final move, so a failure on the way leaves it as it was.
// Once the temporary file has been created, each failure path deletes it again.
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
  // Closed before the move or the delete, which Windows can refuse while a file is open. A failed
  // close counts as a failed write, as data may not have reached the file.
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

}  // namespace vexa
