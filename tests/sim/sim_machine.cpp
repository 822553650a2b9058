/*
 * Answers the tool's operating-system calls from memory and from a temporary folder on the host,
 * so that whole runs can be tested without real processes. Handles come from one counter and are
 * kept with their kind and target, and later calls look them up there before they reach a process,
 * mutex or section. Tests inject failures through fields, and a refused call usually leaves its
 * code in lastError_. Calls the tool must not make are reported through Expect. Time is the
 * tickCount field, which waits move on, so no test has to sleep.
 */
#include "sim/sim_machine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "state/process_state.h"

namespace vexa::sim {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFileAttributeNormal = 0x80;

// Low byte first, as x64 keeps it in memory: 0x1234 is stored as 34 12. The caller has to make
// sure that offset + 1 lies within the vector.
void PutU16(std::vector<unsigned char>& bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// Byte i is the value shifted right by 8 * i, so the lowest goes first here too, and offset + 7
// must lie within the vector.
void PutU64(std::vector<unsigned char>& bytes, std::size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The result is at least atLeast bytes long and the excess stays zero, so a region can cover a
// longer string than the text holds: 3 units with atLeast 10 give 6 bytes of text and 4 zeros.
// Each wchar_t is cut to 16 bits, which matters on hosts where it has 32.
std::vector<unsigned char> Utf16Bytes(const std::wstring& text, std::size_t atLeast) {
  std::vector<unsigned char> bytes(std::max(text.size() * 2, atLeast), 0);
  for (std::size_t i = 0; i < text.size(); ++i)
    PutU16(bytes, i * 2, static_cast<uint16_t>(text[i]));
  return bytes;
}

// Cuts the text to what fits with its terminator and returns the units copied without it: "abcdef"
// into a size of 4 writes "abc" and a zero and returns 3. With a size of 0 nothing is written.
std::size_t CopyOut(const std::wstring& text, wchar_t* buffer, uint32_t size) {
  std::size_t n = std::min<std::size_t>(text.size(), size ? size - 1 : 0);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  if (size) buffer[n] = L'\0';
  return n;
}

// The separator goes too: C:\a\b.txt gives C:\a, and C:\a gives C: without a backslash. A name
// without a separator gives an empty string, which HostPath maps to the root of the file area.
std::wstring ParentFolder(const std::wstring& windowsPath) {
  std::size_t pos = windowsPath.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring() : windowsPath.substr(0, pos);
}

}  // namespace

// Raises one UTF-16 unit by range arithmetic, independent of the host's locale, so that
// comparisons come out alike on every host. A unit that is in none of the ranges, such as a digit,
// a capital or 0xDF, comes back unchanged.
wchar_t SimUpcase(wchar_t c) {
  const uint32_t u = static_cast<uint32_t>(c);
  const auto to = [](uint32_t v) { return static_cast<wchar_t>(v); };
  // A run of pairs, capital first: the small letter is the capital's unit plus one.
  const auto pairedFrom = [u](uint32_t first, uint32_t last, uint32_t capitalParity) {
    // capitalParity is the low bit of the run's capitals. In the run from 0x100 with parity 0,
    // 0x101 is odd and so a small letter that becomes 0x100; in the run from 0x139 with parity 1,
    // 0x13A is even and becomes 0x139.
    return u >= first && u <= last && (u & 1) != capitalParity;
  };
  if (u >= 'a' && u <= 'z') return to(u - 0x20);
  if (u == 0xB5) return to(0x39C);
  // 0xF7 is the division sign in the middle of the letters; without the exception it would turn
  // into 0xD7, the multiplication sign.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return to(u - 0x20);
  if (u == 0xFF) return to(0x178);
  if (pairedFrom(0x100, 0x12F, 0) || pairedFrom(0x132, 0x137, 0) || pairedFrom(0x139, 0x148, 1) ||
      pairedFrom(0x14A, 0x177, 0) || pairedFrom(0x179, 0x17E, 1))
    return to(u - 1);
  // The accented Greek letters lie at other distances from their capitals than the plain ones:
  // 0x3AC is 0x26 above its capital, 0x3AD to 0x3AF are 0x25 above, 0x3CC is 0x40 above, and 0x3CD
  // and 0x3CE are 0x3F above.
  if (u == 0x3AC) return to(0x386);
  if (u >= 0x3AD && u <= 0x3AF) return to(u - 0x25);
  // The final sigma shares its capital with 0x3C3. The range below leaves it out, because 0x3C2 -
  // 0x20 is 0x3A2, which is no letter.
  if (u == 0x3C2) return to(0x3A3);
  if ((u >= 0x3B1 && u <= 0x3C1) || (u >= 0x3C3 && u <= 0x3CB)) return to(u - 0x20);
  if (u == 0x3CC) return to(0x38C);
  if (u == 0x3CD || u == 0x3CE) return to(u - 0x3F);
  if (u >= 0x430 && u <= 0x44F) return to(u - 0x20);
  if (u >= 0x450 && u <= 0x45F) return to(u - 0x50);
  if (pairedFrom(0x460, 0x481, 0) || pairedFrom(0x48A, 0x4BF, 0) || pairedFrom(0x4C1, 0x4CE, 1) ||
      pairedFrom(0x4D0, 0x52F, 0))
    return to(u - 1);
  // The capital of this letter stands before the run of pairs that starts at 0x4C1, so the rule of
  // plus one does not reach it.
  if (u == 0x4CF) return to(0x4C0);
  if (u >= 0x561 && u <= 0x586) return to(u - 0x30);
  if (pairedFrom(0x1E00, 0x1E95, 0) || pairedFrom(0x1EA0, 0x1EFF, 0)) return to(u - 1);
  if (u >= 0xFF41 && u <= 0xFF5A) return to(u - 0x20);
  return c;
}

// Raises each unit first and then lowers only A to Z, so texts that differ in case alone fold to
// the same string: 0xE4 and 0xC4 both end as 0xC4, B and b both as b. The length stays the same
// unit for unit, and callers rely on that when they cut the unfolded text at a folded length.
std::wstring SimFold(const std::wstring& text) {
  std::wstring folded = text;
  for (wchar_t& c : folded) {
    c = SimUpcase(c);
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  }
  return folded;
}

// A file of the machine's file area, with the failures the machine was told to inject.
class SimFile : public File {
 public:
  SimFile(SimMachine* machine, std::wstring path, fs::path host, FileMode mode)
      : machine_(machine), path_(std::move(path)), mode_(mode) {
    // Binary in every mode, so that the host translates no line ends and the byte counts behind
    // the failure limits match the file.
    std::ios::openmode how = std::ios::binary;
    if (mode == FileMode::kReadShared) how |= std::ios::in;
    // kCreateNew may truncate like kWriteTruncate, because OpenFile has already refused a path
    // where something exists.
    if (mode == FileMode::kWriteTruncate || mode == FileMode::kCreateNew)
      how |= std::ios::out | std::ios::trunc;
    if (mode == FileMode::kAppendShared) how |= std::ios::out | std::ios::app;
    stream_.open(host, how);
  }
  bool ok() const { return stream_.is_open(); }

  // Delivers at most up to the path's failReadAfter limit and fails from there on. With a limit of
  // 10 and requests of 8 bytes, and maxReadChunk no smaller, the first read gives 8, the second 2
  // and the third returns false. The end of the file is no failure: it returns true with *got at
  // 0.
  bool Read(char* buffer, std::size_t size, std::size_t* got) override {
    *got = 0;
    auto limit = machine_->failReadAfter.find(path_);
    if (limit != machine_->failReadAfter.end()) {
      if (offset_ >= limit->second) return false;
      size = std::min(size, limit->second - offset_);
    }
    // Caps each call, so a read may be short well before the end of the file and a caller has to
    // go on until *got is 0.
    size = std::min(size, machine_->maxReadChunk);
    stream_.read(buffer, static_cast<std::streamsize>(size));
    *got = static_cast<std::size_t>(stream_.gcount());
    offset_ += *got;
    // Reaching the end sets the stream's eof and fail bits but not bad, which is why a short or
    // empty read still counts as a success.
    if (stream_.bad()) return false;
    return true;
  }

  // The machine keeps the number of bytes written for each path, so a failWriteAfter limit goes on
  // counting when the file is closed and opened again. A write that would cross the limit writes
  // nothing: with a limit of 10 and 8 bytes written, 3 more are refused and 2 more pass.
  bool Write(std::string_view bytes) override {
    if (mode_ == FileMode::kReadShared) return false;
    std::size_t& written = machine_->written_[path_];
    auto limit = machine_->failWriteAfter.find(path_);
    if (limit != machine_->failWriteAfter.end() && written + bytes.size() > limit->second)
      return false;
    machine_->CountChange(path_);
    stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed at once, so that a test or a second open of the path sees the bytes while this file
    // is still open.
    stream_.flush();
    written += bytes.size();
    return static_cast<bool>(stream_);
  }

  // A second close returns false, since the stream is no longer open. A file that is never closed
  // here is closed by the stream's destructor.
  bool Close() override {
    if (!stream_.is_open()) return false;
    stream_.close();
    return true;
  }

 private:
  SimMachine* machine_;
  std::wstring path_;
  FileMode mode_;
  std::fstream stream_;
  std::size_t offset_ = 0;
};

// The folder's name joins a random number with a counter shared by the whole process, so that test
// processes running side by side, and several machines within one, get file areas of their own.
// SetExePath comes last because it makes a folder below root_.
SimMachine::SimMachine() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  root_ = fs::temp_directory_path() /
          ("vexa-sim-" + std::to_string(rd()) + "-" + std::to_string(counter++));
  fs::create_directories(root_);
  dosDevices[L"C:"] = L"\\Device\\HarddiskVolume3";
  dosDevices[L"D:"] = L"\\Device\\HarddiskVolume4";
  SetExePath(exePath);
}

SimMachine::~SimMachine() {
  // The form with an error code does not throw when a file cannot be removed; an exception that
  // left the destructor would end the test process.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// An ID that is there already keeps its place in order_ and its other fields, such as handles and
// injected errors; only the fields set below are written again. The creation time grows with the
// ID: process 700 starts at 2700 and process 701 at 2701.
SimProcess& SimMachine::AddProcess(uint32_t pid, const std::wstring& imagePath,
                                   const std::wstring& commandLine) {
  SimProcess& process = processes_[pid];
  if (std::find(order_.begin(), order_.end(), pid) == order_.end()) order_.push_back(pid);
  process.pid = pid;
  process.imagePath = imagePath;
  process.commandLine = commandLine;
  process.creationTime = 2000 + pid;
  return process;
}

// Finds ended processes as well, because an end only clears alive and leaves the entry in place. A
// caller that needs a running process has to check alive itself.
SimProcess* SimMachine::FindProcess(uint32_t pid) {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

bool SimMachine::IsAlive(uint32_t pid) {
  SimProcess* process = FindProcess(pid);
  return process && process->alive;
}

// Makes the executable's folder but not the executable, and leaves the folder of an earlier path
// where it is.
void SimMachine::SetExePath(const std::wstring& path) {
  exePath = path;
  MakeFolder(ParentFolder(path));
}

// Appends the path's parts to root_, without colons and with '_' for each unit from 0x80 up:
// C:\Tools\a.txt lies at C/Tools/a.txt below root_. Empty parts are skipped, so \\srv\data becomes
// srv/data. Letter case is kept, so on a case-sensitive host two spellings name two files,
// although the lists of paths are compared through SimFold.
fs::path SimMachine::HostPath(const std::wstring& windowsPath) const {
  fs::path host = root_;
  std::wstring part;
  auto flush = [&] {
    if (part.empty()) return;
    std::string narrow;
    for (wchar_t c : part) {
      if (c == L':') continue;
      narrow.push_back(c < 0x80 ? static_cast<char>(c) : '_');
    }
    if (!narrow.empty()) host /= narrow;
    part.clear();
  };
  for (wchar_t c : windowsPath) {
    if (c == L'\\' || c == L'/')
      flush();
    else
      part.push_back(c);
  }
  flush();
  return host;
}

void SimMachine::ClearFiles() {
  // Only what lies beside or below the executable's folder goes, not the folders on its path: the
  // fuzzers empty the machine before every input, and a folder made again costs more than a file.
  if (!filesTouched_) return;  // most fuzz inputs write nothing, and a look costs a dozen calls
  const fs::path keep = HostPath(ParentFolder(exePath));
  // The paths are collected first and removed after the walk, since removing entries under a
  // running directory iterator would disturb it.
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The mismatch reaches the end of path exactly when path is a prefix of keep. With keep at
    // C/App/bin below root_, C and C/App are walked into, while D and C/App/bin/log.txt are marked
    // for removal.
    const fs::path& path = it->path();
    // The kept folder and those on the way to it are looked into, everything else goes whole.
    if (std::mismatch(path.begin(), path.end(), keep.begin(), keep.end()).first == path.end())
      continue;
    doomed.push_back(path);
    // A marked folder is not entered, because its removal takes its content along.
    it.disable_recursion_pending();
  }
  for (const fs::path& path : doomed) fs::remove_all(path, ec);
  // The byte counts start again at 0, so failWriteAfter limits apply afresh to the emptied area.
  written_.clear();
  MakeFolder(ParentFolder(exePath));
  // This comes last because MakeFolder has just set the flag again; cleared any earlier, it would
  // make the next call walk the whole area for nothing.
  filesTouched_ = false;
}

// With onViolation set, the report goes there and the calling method goes on. That is why callers
// still check a handle for null and set an error after an Expect that has covered the same case.
// Without it the process aborts.
void SimMachine::Expect(bool holds, const std::string& what) {
  if (holds) return;
  if (onViolation) {
    onViolation(what);
    return;
  }
  std::fprintf(stderr, "simulated machine: %s\n", what.c_str());
  std::abort();
}

// Makes missing parents too and accepts a folder that exists already. An error of the host throws,
// because no error code is passed.
void SimMachine::MakeFolder(const std::wstring& windowsPath) {
  filesTouched_ = true;
  fs::create_directories(HostPath(windowsPath));
}

bool SimMachine::FileExists(const std::wstring& windowsPath) const {
  return fs::is_regular_file(HostPath(windowsPath));
}

// A file that cannot be opened gives an empty string, just as an empty file does; FileExists tells
// the two apart.
std::string SimMachine::ReadFileBytes(const std::wstring& windowsPath) const {
  std::ifstream in(HostPath(windowsPath), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes on the test's behalf: it makes the parent folders and passes by readOnlyFolders, the
// write limits and the count of changes, all of which bind only what the tool does through
// OpenFile.
void SimMachine::WriteFileBytes(const std::wstring& windowsPath, const std::string& bytes) {
  filesTouched_ = true;
  fs::create_directories(HostPath(ParentFolder(windowsPath)));
  std::ofstream out(HostPath(windowsPath), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Only the direct parent is compared. With C:\a in readOnlyFolders, C:\a\x.txt is refused but
// C:\a\b\x.txt is not.
bool SimMachine::IsReadOnly(const std::wstring& windowsPath) const {
  const std::wstring folder = SimFold(ParentFolder(windowsPath));
  for (const auto& ro : readOnlyFolders)
    if (SimFold(ro) == folder) return true;
  return false;
}

// --- environment, module, user -----------------------------------------------------------------

uint32_t SimMachine::GetEnvironmentVariable(const std::wstring& name, wchar_t* buffer,
                                            uint32_t size) {
  // The result has three meanings: 0 for an absent or empty value, the size needed with its
  // terminator when the buffer is too small, and otherwise the length without it. "abc" returns 4
  // for a size of 3, and 3 for a size of 4.
  auto it = env.find(name);
  if (it == env.end()) {
    lastError_ = win::kErrorEnvvarNotFound;
    return 0;
  }
  const std::wstring& value = it->second;
  // An empty value returns 0 like an absent one but leaves lastError_ as it was, so only
  // kErrorEnvvarNotFound marks the absent one.
  if (value.empty()) {
    if (size) buffer[0] = L'\0';
    return 0;
  }
  if (value.size() + 1 > size) return static_cast<uint32_t>(value.size() + 1);
  CopyOut(value, buffer, size);
  return static_cast<uint32_t>(value.size());
}

uint32_t SimMachine::GetModuleFileName(wchar_t* buffer, uint32_t size) {
  if (failModuleFileName) {
    lastError_ = win::kErrorAccessDenied;
    return 0;
  }
  // A buffer that is too small gets the cut path with a terminator, and the result equals size. A
  // path that fits returns at most size - 1, so a caller can recognise the cut by the result alone
  // and try a larger buffer.
  if (exePath.size() + 1 > size) {
    CopyOut(exePath, buffer, size);
    lastError_ = win::kErrorInsufficientBuffer;
    return size;
  }
  return static_cast<uint32_t>(CopyOut(exePath, buffer, size));
}

// *size carries the buffer's capacity in and the units used out, terminator included, so a name of
// 4 letters gives 5. A refusal leaves *size as it was, without naming the size needed.
bool SimMachine::GetUserName(wchar_t* buffer, uint32_t* size) {
  if (failUserName || userName.size() + 1 > *size) {
    lastError_ = failUserName ? win::kErrorAccessDenied : win::kErrorInsufficientBuffer;
    return false;
  }
  CopyOut(userName, buffer, *size);
  *size = static_cast<uint32_t>(userName.size() + 1);
  return true;
}

bool SimMachine::GetHostName(std::wstring* name) {
  if (hostNameError != 0) {
    lastError_ = hostNameError;
    return false;
  }
  *name = hostName;
  return true;
}

// --- token and privilege -----------------------------------------------------------------------

bool SimMachine::OpenProcessToken(uint32_t access, Handle* token) {
  Expect(access == win::kTokenAdjustPrivileges,
         "OpenProcessToken with access " + std::to_string(access));
  if (openTokenError) {
    lastError_ = openTokenError;
    return false;
  }
  *token = Handle(nextHandle_);
  // Values go up by 4 for every kind of handle and are not handed out again after a close, so the
  // use of a closed handle shows up as a failed lookup and cannot reach a newer object.
  nextHandle_ += 4;
  handles_[*token] = {HandleInfo::Kind::kToken, selfPid};
  return true;
}

// The value handed out here, 20, is the one AdjustTokenPrivileges insists on, so a caller that
// enables a privilege without having looked it up is reported.
bool SimMachine::LookupPrivilegeValue(const std::wstring& name, uint64_t* luid) {
  Expect(name == L"SeDebugPrivilege", "LookupPrivilegeValue of another privilege");
  if (lookupPrivilegeError) {
    lastError_ = lookupPrivilegeError;
    return false;
  }
  *luid = 20;
  return true;
}

bool SimMachine::AdjustTokenPrivileges(Handle token, uint64_t luid, uint32_t attributes) {
  Expect(
      FindHandle(token, HandleInfo::Kind::kToken) != nullptr,
      "AdjustTokenPrivileges on a handle that is no open token: " + std::to_string(token.value()));
  Expect(luid == 20u, "AdjustTokenPrivileges with LUID " + std::to_string(luid));
  Expect(attributes == win::kSePrivilegeEnabled,
         "AdjustTokenPrivileges with attributes " + std::to_string(attributes));
  // Counted before the injected error, so refused attempts are in the number too.
  ++calls.privilegeAdjustments;
  if (adjustPrivilegesError) {
    lastError_ = adjustPrivilegesError;
    return false;
  }
  // The call succeeds even when the privilege is not held, and only the last error tells. It is
  // therefore written on success as well; otherwise the code of an earlier call would be taken for
  // the answer.
  lastError_ = privilegeNotHeld ? win::kErrorNotAllAssigned : win::kErrorSuccess;
  return true;
}

// --- processes ---------------------------------------------------------------------------------

bool SimMachine::EnumProcesses(uint32_t* ids, uint32_t bytes, uint32_t* bytesReturned) {
  ++calls.enumerations;
  if (failEnumProcesses) {
    lastError_ = win::kErrorAccessDenied;
    return false;
  }
  uint32_t n = 0;
  for (uint32_t pid : order_) {
    if (!processes_[pid].alive) continue;
    // The buffer's size is in bytes, 4 for each ID, and a full buffer ends the list without an
    // error. With 8 bytes and three live processes, two IDs are written and *bytesReturned is 8,
    // so a result that fills the buffer may be incomplete.
    if ((n + 1) * 4 > bytes) break;
    ids[n++] = pid;
  }
  *bytesReturned = n * 4;
  return true;
}

// The steps have a fixed order: an ended process is refused before opens goes up, then onOpen
// runs, then exitOnOpen may end the process, and only then are the injected errors read. A handle
// and an entry in calls.opened exist only for an open that passed all of them.
Handle SimMachine::OpenProcess(uint32_t access, bool inherit, uint32_t pid) {
  Expect(!inherit, "OpenProcess with an inheritable handle");
  SimProcess* process = FindProcess(pid);
  if (!process || (!process->alive && !process->openableAfterExit)) {
    lastError_ = win::kErrorInvalidParameter;
    return Handle();
  }
  ++process->opens;
  if (process->onOpen) process->onOpen(*process, access);
  // With exitOnOpen at 2 the first open passes, and the second ends the process and fails just as
  // an open of an unknown ID does. This plays a process that exits between two looks at it.
  if (process->exitOnOpen != 0 && process->opens >= process->exitOnOpen) {
    process->alive = false;
    process->exitCode = 0;
    lastError_ = win::kErrorInvalidParameter;
    return Handle();
  }
  uint32_t error = process->openError;
  // Each failure refuses the rights it is named after, whatever else the open asks for.
  constexpr uint32_t kRead = win::kProcessQueryInformation | win::kProcessVmRead;
  // openQueryError needs both rights of kRead in the request, so a query without memory access
  // passes it. openDupError applies only when the duplicate right is asked for alone. The first
  // error that applies is the one reported, openError before the others.
  if (!error && (access & kRead) == kRead) error = process->openQueryError;
  if (!error && (access == win::kMaximumAllowed || (access & win::kProcessTerminate) != 0))
    error = process->openTerminateError;
  if (!error && access == win::kProcessDupHandle) error = process->openDupError;
  if (error) {
    lastError_ = error;
    return Handle();
  }
  const Handle handle(nextHandle_);
  nextHandle_ += 4;
  handles_[handle] = {HandleInfo::Kind::kProcess, pid, access};
  calls.opened.push_back(pid);
  return handle;
}

// A handle of another kind counts as not open, so a mutex handle passed to a process call ends in
// the same refusal as a closed one. The pointer is good only until the handle is closed.
SimMachine::HandleInfo* SimMachine::FindHandle(Handle handle, HandleInfo::Kind kind) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

bool SimMachine::CloseHandle(Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    Expect(false, "CloseHandle on a handle that is not open: " + std::to_string(handle.value()));
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  // Copied out first, because erase destroys the entry they are read from. The handle is gone even
  // when closeFails makes the call return false, so closing it again is reported.
  const uint32_t pid = it->second.pid;
  // Only a process handle's pid leads to closeFails: a section keeps its size in that field, and a
  // duplicate the ID of the process it was copied from.
  const bool isProcess = it->second.kind == HandleInfo::Kind::kProcess;
  handles_.erase(it);
  ++calls.closes;
  SimProcess* process = isProcess ? FindProcess(pid) : nullptr;
  if (process && process->closeFails) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  return true;
}

bool SimMachine::TerminateProcess(Handle handle, uint32_t exitCode) {
  Expect(!forbidTerminate, "TerminateProcess called in a run that must not kill");
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kProcess);
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  Expect(info->access == win::kMaximumAllowed || (info->access & win::kProcessTerminate) != 0,
         "TerminateProcess through a handle opened without PROCESS_TERMINATE");
  SimProcess* process = FindProcess(info->pid);
  // An ended process is refused with access denied, as Windows does, so a caller cannot tell from
  // the code alone whether it lacks rights or came too late.
  if (!process->alive) {
    lastError_ = win::kErrorAccessDenied;
    return false;
  }
  if (process->terminateError) {
    lastError_ = process->terminateError;
    return false;
  }
  calls.terminated.push_back(process->pid);
  calls.sequence.push_back("terminate " + std::to_string(process->pid));
  // With endsLate the call succeeds while the process lives on: killed at tick 1000 with endsLate
  // 300, it ends at 1300. A second kill keeps that time but replaces the exit code. Without
  // diesOnTerminate the call also succeeds and the process does not end at all, so success here is
  // no proof of an end.
  if (process->diesOnTerminate && process->endsLate != 0) {
    if (process->endsAt == 0) process->endsAt = tickCount + process->endsLate;
    process->lateExitCode = exitCode;
  } else if (process->diesOnTerminate) {
    process->alive = false;
    process->exitCode = exitCode;
    RefreshServices();  // the manager hears of the end of a service's process when it happens
  }
  return true;
}

// Answers from the process's state without sleeping. Ends that are due are carried out first, then
// a bounded wait may move tickCount on, and an injected waitResult has the last word over the
// state.
uint32_t SimMachine::WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kProcess);
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return win::kWaitFailed;
  }
  Expect(info->access == win::kMaximumAllowed || (info->access & win::kSynchronize) != 0,
         "a wait on a process handle opened without SYNCHRONIZE");
  SimProcess* process = FindProcess(info->pid);
  if (process->onWait) process->onWait(*process, milliseconds);
  // A zero wait only asks whether the process has ended; it is not one of the bounded waits.
  EndLate(*process);
  if (milliseconds == 0) return process->alive ? win::kWaitTimeout : win::kWaitObject0;
  Expect(milliseconds != 0xFFFFFFFFu, "a wait on a process without a bound");
  // A process due to end late within the wait ends then, and the wait takes that long.
  if (process->alive && process->endsAt != 0 && process->endsAt <= tickCount + milliseconds) {
    // With endsAt at 1300 and the clock at 1000, a wait of 500 stops the clock at 1300 and finds
    // the process ended, while a wait of 200 takes the branch below, moves the clock to 1200 and
    // times out. A process with no end due leaves the clock alone.
    tickCount = process->endsAt;
    EndLate(*process);
  } else if (process->alive && process->endsAt != 0) {
    tickCount += milliseconds;  // it is still ending when the wait gives up
  }
  waitedMilliseconds.push_back(milliseconds);
  calls.waited.push_back(process->pid);
  calls.sequence.push_back("wait " + std::to_string(process->pid));
  // kWaitFailed brings waitError along, and kWaitTimeout is answered even for a process that has
  // ended. Any other waitResult leaves the answer to alive.
  if (process->waitResult == win::kWaitFailed) {
    lastError_ = process->waitError;
    return win::kWaitFailed;
  }
  if (process->waitResult == win::kWaitTimeout || process->alive) return win::kWaitTimeout;
  return win::kWaitObject0;
}

// A tickCount past endsAt does not end the process by itself; a call of this method does. Setting
// endsAt back to 0 makes the end happen once, and RefreshServices then lets the services see it.
void SimMachine::EndLate(SimProcess& process) {
  if (!process.alive || process.endsAt == 0 || process.endsAt > tickCount) return;
  process.alive = false;
  process.exitCode = process.lateExitCode;
  process.endsAt = 0;
  RefreshServices();
}

// Gives deviceImagePath when a test has set one, and otherwise swaps the drive for its device:
// C:\App\a.exe becomes \Device\HarddiskVolume3\App\a.exe. A path whose drive is not in dosDevices
// stays as it is.
std::wstring SimMachine::DevicePathOf(const SimProcess& process) const {
  if (process.deviceImagePath) return *process.deviceImagePath;
  // The kernel keeps the name of the image file, which holds no zero character, whatever the
  // process wrote into the image path of its environment block.
  const std::wstring path = process.imagePath.substr(0, process.imagePath.find(L'\0'));
  if (path.size() >= 2 && path[1] == L':') {
    std::wstring drive = path.substr(0, 2);
    // The constructor enters the drives with capital letters, so c:\App has to be raised before
    // the lookup.
    drive[0] = static_cast<wchar_t>(std::towupper(drive[0]));
    auto it = dosDevices.find(drive);
    if (it != dosDevices.end()) return it->second + path.substr(2);
  }
  return path;
}

// The common front of both image path queries: it checks the handle, obeys failImageFileName and
// sets lastError_, so a caller that gets null only has to return 0.
SimProcess* SimMachine::ImageNamedProcess(Handle handle) {
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kProcess);
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return nullptr;
  }
  SimProcess* process = FindProcess(info->pid);
  if (process->failImageFileName) {
    lastError_ = win::kErrorAccessDenied;
    return nullptr;
  }
  return process;
}

// Unlike AnswerText, this returns 0 when the buffer is too small and does not tell the size
// needed. A path of 20 units needs a size of 21, and the caller has to find that out by growing
// its buffer.
uint32_t SimMachine::AnswerImagePath(const std::wstring& path, wchar_t* buffer, uint32_t size) {
  if (path.size() + 1 > size) {
    lastError_ = win::kErrorInsufficientBuffer;
    return 0;
  }
  return static_cast<uint32_t>(CopyOut(path, buffer, size));
}

uint32_t SimMachine::GetProcessImageFileName(Handle handle, wchar_t* buffer, uint32_t size) {
  SimProcess* process = ImageNamedProcess(handle);
  if (!process) return 0;
  return AnswerImagePath(DevicePathOf(*process), buffer, size);
}

uint32_t SimMachine::QueryFullProcessImageName(Handle handle, wchar_t* buffer, uint32_t size) {
  SimProcess* process = ImageNamedProcess(handle);
  if (!process) return 0;
  // The kernel's name of the image file with its volume's drive letter; an image on a volume
  // without one has no such form.
  std::wstring path = DevicePathOf(*process);
  if (path.size() < 2 || path[1] != L':') {
    bool mapped = false;
    for (const auto& [drive, device] : dosDevices) {
      // The unit after the device name must be a backslash, or HarddiskVolume3 would also match a
      // path on HarddiskVolume30. A path no longer than the name is skipped before that unit is
      // read.
      if (path.size() <= device.size() || path[device.size()] != L'\\' ||
          SimFold(path.substr(0, device.size())) != SimFold(device))
        continue;
      path = drive + path.substr(device.size());
      mapped = true;
      break;
    }
    if (!mapped) {
      lastError_ = win::kErrorPathNotFound;
      return 0;
    }
  }
  return AnswerImagePath(path, buffer, size);
}

namespace {

// What a call that copies a text answers: its length when it fits (terminator aside), else the
// size it needs with the terminator, the buffer untouched.
uint32_t AnswerText(const std::wstring& text, wchar_t* buffer, uint32_t size) {
  if (text.size() + 1 > size) return static_cast<uint32_t>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  return static_cast<uint32_t>(text.size());
}

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

// Works on the text alone, so the file need not exist: it splits off the root, resolves the parts
// below it and joins them again. With currentFolder at C:\work, a\..\b.txt gives C:\work\b.txt, \x
// gives C:\x and C:y gives C:\work\y.
uint32_t SimMachine::GetFullPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) {
  if (failFullPathName || path.empty()) {
    lastError_ = win::kErrorInvalidParameter;
    return 0;
  }
  std::wstring text = path;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  const bool endsInSeparator = text.back() == L'\\';
  // The root the path starts from and the part below it, as Windows reads each form.
  std::wstring root;
  std::wstring rest;
  if (text.rfind(L"\\\\", 0) == 0) {
    // For \\srv\data\x the root is \\srv\data and the rest \x. When the second or third separator
    // is missing, share is npos, so the whole text becomes the root and the rest stays empty.
    const std::size_t server = text.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : text.find(L'\\', server + 1);
    root = text.substr(0, share);
    rest = share == std::wstring::npos ? std::wstring() : text.substr(share);
  } else if (text.size() >= 2 && IsLetter(text[0]) && text[1] == L':') {
    root = text.substr(0, 2);
    rest = text.substr(2);
    if (rest.empty() || rest[0] != L'\\') {
      // Only the drive of currentFolder has a current folder here. With that on C:, the path D:y
      // is read from the root of D: and gives D:\y.
      const bool sameDrive = SimFold(currentFolder.substr(0, 2)) == SimFold(root);
      rest = (sameDrive ? currentFolder.substr(2) : std::wstring()) + L"\\" + rest;
    }
  } else if (text[0] == L'\\') {
    root = currentFolder.substr(0, 2);
    rest = text;
  } else {
    root = currentFolder.substr(0, 2);
    rest = currentFolder.substr(2) + L"\\" + text;
  }
  std::vector<std::wstring> parts;
  std::wstring part;
  auto flush = [&] {
    if (part == L"..") {
      // A ".." at the root has nothing to take away and is dropped, so C:\..\a gives C:\a.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (wchar_t c : rest) {
    if (c == L'\\') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  // The last component loses its trailing dots and blanks, as Windows reads it.
  if (!parts.empty()) {
    std::wstring& last = parts.back();
    while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.pop_back();
    // A last component made of dots and blanks alone, such as "...", is gone completely and must
    // not leave an empty part behind.
    if (last.empty()) parts.pop_back();
  }
  std::wstring full = root;
  for (const std::wstring& p : parts) full += L"\\" + p;
  // With no parts left the result is a bare root and needs its backslash: C: alone would mean the
  // current folder of that drive, not its root.
  if (parts.empty() || endsInSeparator) full += L"\\";
  return AnswerText(full, buffer, size);
}

uint32_t SimMachine::GetLongPathName(const std::wstring& path, wchar_t* buffer, uint32_t size) {
  if (failLongPathName || path.empty()) {
    lastError_ = win::kErrorFileNotFound;
    return 0;
  }
  std::wstring text = path;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // Each short prefix is replaced by its long form, the longest first.
  for (bool replaced = true; replaced;) {
    // Passes go on until one changes nothing, since a long form put in may begin with another
    // short prefix from the list.
    replaced = false;
    for (const auto& [shortForm, longForm] : longNames) {
      const std::wstring folded = SimFold(text);
      const std::wstring key = SimFold(shortForm);
      if (folded.rfind(key, 0) != 0) continue;
      // The match has to end where a component ends: C:\PROGRA~1 applies to C:\PROGRA~1\x but not
      // to C:\PROGRA~10.
      if (folded.size() != key.size() && folded[key.size()] != L'\\') continue;
      // The folded key's length is a valid cut in the unfolded text because SimFold keeps the
      // number of units.
      const std::wstring longer = longForm + text.substr(key.size());
      // Only a real change asks for another pass; an entry whose long form repeats the text would
      // otherwise keep the loop going for ever.
      if (longer != text) replaced = true;
      text = longer;
    }
  }
  std::error_code ec;
  // The expanded path has to exist in the file area. A name that is merely well formed is refused
  // as not found.
  if (!fs::exists(HostPath(text), ec)) {
    lastError_ = win::kErrorFileNotFound;
    return 0;
  }
  return AnswerText(text, buffer, size);
}

uint32_t SimMachine::GetWindowsDirectory(wchar_t* buffer, uint32_t size) {
  if (failWindowsDirectory) {
    lastError_ = win::kErrorFileNotFound;
    return 0;
  }
  return AnswerText(windowsFolder, buffer, size);
}

uint32_t SimMachine::QueryDosDevice(const std::wstring& drive, wchar_t* buffer, uint32_t size) {
  ++calls.dosDeviceQueries;
  auto it = dosDevices.find(drive);
  if (it == dosDevices.end()) {
    lastError_ = win::kErrorFileNotFound;
    return 0;
  }
  // The answer is a list of strings ended by an empty one.
  if (it->second.size() + 2 > size) {
    lastError_ = win::kErrorInsufficientBuffer;
    return 0;
  }
  // CopyOut writes the first terminator and the next line the one that ends the list. Both count:
  // \Device\HarddiskVolume3 has 23 units, so it needs a size of 25, and 25 is returned.
  CopyOut(it->second, buffer, size);
  buffer[it->second.size() + 1] = L'\0';
  return static_cast<uint32_t>(it->second.size() + 2);
}

// The tool's own ID is answered from selfParentPid and selfCreationTime before the process table
// is looked at, so it works without an AddSelf. The creation time goes with the parent's ID
// because IDs are used again: a process younger than its supposed child cannot be its parent.
bool SimMachine::GetProcessLineage(uint32_t pid, uint32_t* parentPid, uint64_t* creationTime) {
  if (pid == selfPid) {
    *parentPid = selfParentPid;
    *creationTime = selfCreationTime;
    return true;
  }
  SimProcess* process = FindProcess(pid);
  if (!process || (!process->alive && !process->openableAfterExit)) {
    lastError_ = win::kErrorInvalidParameter;
    return false;
  }
  if (process->lineageError != 0) {
    lastError_ = process->lineageError;
    return false;
  }
  *parentPid = process->parentPid;
  *creationTime = process->creationTime;
  return true;
}

bool SimMachine::GetProcessCreationTime(Handle handle, uint64_t* creationTime) {
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kProcess);
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  // Dereferenced without a check, because OpenProcess gives a process handle only for an entry it
  // has found, and an end leaves the entry in the table.
  const SimProcess& process = *FindProcess(info->pid);
  if (process.failCreationTime) {
    lastError_ = win::kErrorAccessDenied;
    return false;
  }
  *creationTime = process.creationTime;
  return true;
}

uint32_t SimMachine::GetSystemDirectory(wchar_t* buffer, uint32_t size) {
  if (failSystemDirectory) {
    lastError_ = win::kErrorAccessDenied;
    return 0;
  }
  if (systemDirectory.size() + 1 > size) return static_cast<uint32_t>(systemDirectory.size() + 1);
  return static_cast<uint32_t>(CopyOut(systemDirectory, buffer, size));
}

// --- the NT layer ------------------------------------------------------------------------------

bool SimMachine::HasNtFunction(const char* name) {
  // The two flags let a test take either function away, as if the system did not export it; any
  // other name is answered as absent.
  if (std::strcmp(name, "NtQueryInformationProcess") == 0) return hasNtQuery;
  if (std::strcmp(name, "RtlNtStatusToDosError") == 0) return hasRtlNtStatusToDosError;
  return false;
}

int32_t SimMachine::NtQueryInformationProcess(Handle handle, uint32_t infoClass, void* buffer,
                                              uint32_t length, uint32_t* returned) {
  Expect(infoClass == win::kProcessBasicInformation ||
             infoClass == win::kProcessBreakOnTermination ||
             infoClass == win::kProcessProtectionInformation,
         "NtQueryInformationProcess of class " + std::to_string(infoClass));
  // Each class has one exact size: 4 bytes for the flag, 1 for the protection byte and 48 for the
  // basic information of a 64-bit process. A caller with a buffer laid out for 32 bits is reported
  // here.
  const uint32_t expectedLength = infoClass == win::kProcessBreakOnTermination      ? 4u
                                  : infoClass == win::kProcessProtectionInformation ? 1u
                                                                                    : 48u;
  Expect(length == expectedLength,
         "NtQueryInformationProcess into " + std::to_string(length) + " bytes");
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kProcess);
  if (!info) return win::kStatusInvalidHandle;
  SimProcess* process = FindProcess(info->pid);
  if (infoClass == win::kProcessProtectionInformation) {
    // A negative status is a failure in NT terms and is returned before the buffer or *returned is
    // touched.
    if (process->protectionStatus < 0) return process->protectionStatus;
    std::memcpy(buffer, &process->protection, 1);
    if (returned) *returned = 1;
    return win::kStatusSuccess;
  }
  if (infoClass == win::kProcessBreakOnTermination) {
    if (process->criticalStatus < 0) return process->criticalStatus;
    const uint32_t flag = process->critical ? 1 : 0;
    std::memcpy(buffer, &flag, std::min<std::size_t>(4, length));
    if (returned) *returned = 4;
    return win::kStatusSuccess;
  }
  // The top two bits of a status are its severity, and 3 means an error: 0xC0000022 >> 30 is 3. A
  // warning such as 0x80000005 gives 2, so the buffer is still filled and the warning returned at
  // the end.
  if (process->ntStatus < 0 && (static_cast<uint32_t>(process->ntStatus) >> 30) == 3)
    return process->ntStatus;
  // The record holds the address of the process's environment block at 8, the process ID at 32 and
  // the parent's ID at 40, and the rest stays zero. Without hasPeb the address is 0, and a reader
  // has to stop there.
  std::vector<unsigned char> pbi(48, 0);
  PutU64(pbi, 8, process->hasPeb ? kPebAddress : 0);
  PutU64(pbi, 32, process->pid);
  PutU64(pbi, 40, process->parentPid);
  std::memcpy(buffer, pbi.data(), std::min<std::size_t>(48, length));
  if (returned) *returned = 48;
  return process->ntStatus;
}

// Knows only the statuses below. The real function also answers 317 for a status that has no Win32
// counterpart.
uint32_t SimMachine::RtlNtStatusToDosError(int32_t status) {
  if (status == win::kStatusSuccess) return win::kErrorSuccess;
  if (status == win::kStatusAccessDenied) return win::kErrorAccessDenied;
  if (status == win::kStatusInvalidHandle) return win::kErrorInvalidHandle;
  return 317;  // ERROR_MR_MID_NOT_FOUND
}

// Builds the process's memory anew for each read. A reader follows a chain: offset 32 of the block
// at kPebAddress leads to the parameters, where the lengths stand at 96 and 112 and the string
// addresses at 104 and 120. The strings lie in regions of their own or, with packedBlockSize set,
// in the same block as the parameters.
bool SimMachine::ReadProcessMemory(Handle handle, uint64_t address, void* buffer, std::size_t size,
                                   std::size_t* read) {
  ++calls.memoryReads;
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kProcess);
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  const SimProcess& p = *FindProcess(info->pid);
  // The length counts bytes without a terminator, so "vexa.exe" gives 16. A test can set it apart
  // from the text, to play a process whose length and string do not agree.
  const uint16_t imageLength =
      p.imageLength ? *p.imageLength : static_cast<uint16_t>(p.imagePath.size() * 2);
  const uint16_t commandLength =
      p.commandLineLength ? *p.commandLineLength : static_cast<uint16_t>(p.commandLine.size() * 2);

  struct Region {
    uint64_t base;
    std::vector<unsigned char> bytes;
    bool fails;
  };
  std::vector<Region> regions;
  if (p.hasPeb) {
    std::vector<unsigned char> peb(712, 0);
    PutU64(peb, 32, kParametersAddress);
    // The pointer stays zero without windowLibrary. No region is built for the table, so all a
    // reader learns here is whether the pointer is set.
    if (p.windowLibrary) PutU64(peb, 0x58, kCallbackTableAddress);
    regions.push_back({kPebAddress, peb, p.failPebRead});
  }
  if (p.hasPeb && p.packedBlockSize != 0) {
    // Whatever of the strings does not fit the block lies in no region at all.
    std::vector<unsigned char> block(std::max<std::size_t>(p.packedBlockSize, 128), 0);
    const uint32_t imageOffset = p.packedImageOffset;
    // With no offset of its own the command line follows the image path, whose length is rounded
    // up to even and followed by 2 bytes for a terminator. An image offset of 128 and a length of
    // 21 give 128 + 22 + 2 = 152.
    const uint32_t commandOffset = p.packedCommandLineOffset != 0
                                       ? p.packedCommandLineOffset
                                       : imageOffset + ((imageLength + 1u) & ~1u) + 2u;
    // Two byte counts stand in front of each address, as in a UNICODE_STRING: the length in use,
    // and the capacity with 2 bytes more for the terminator.
    PutU16(block, 96, imageLength);
    PutU16(block, 98, static_cast<uint16_t>(imageLength + 2));
    PutU64(block, 104, kParametersAddress + imageOffset);
    PutU16(block, 112, commandLength);
    PutU16(block, 114, static_cast<uint16_t>(commandLength + 2));
    PutU64(block, 120, kParametersAddress + commandOffset);
    // Whole code units: with an odd length the high byte of the last one follows the string.
    auto place = [&block](const std::wstring& text, uint16_t length, uint32_t offset) {
      const std::size_t units = (length + 1u) & ~1u;
      const std::vector<unsigned char> bytes = Utf16Bytes(text, units);
      for (std::size_t i = 0; i < units && offset + i < block.size(); ++i)
        block[offset + i] = bytes[i];
    };
    place(p.imagePath, imageLength, imageOffset);
    place(p.commandLine, commandLength, commandOffset);
    regions.push_back({kParametersAddress, block, p.failParametersRead});
  } else if (p.hasPeb) {
    std::vector<unsigned char> params(128, 0);
    PutU16(params, 96, imageLength);
    PutU16(params, 98, static_cast<uint16_t>(imageLength + 2));
    PutU64(params, 104, kImageAddress);
    PutU16(params, 112, commandLength);
    PutU16(params, 114, static_cast<uint16_t>(commandLength + 2));
    PutU64(params, 120, kCommandLineAddress);
    regions.push_back({kParametersAddress, params, p.failParametersRead});
    // Each string's region is at least as long as the length claimed for it, padded with zeros, so
    // a read of the claimed length succeeds even when the text is shorter.
    regions.push_back({kImageAddress, Utf16Bytes(p.imagePath, imageLength), p.failImageRead});
    regions.push_back(
        {kCommandLineAddress, Utf16Bytes(p.commandLine, commandLength), p.failCommandLineRead});
  }
  for (const Region& region : regions) {
    // The read has to lie wholly within one region. One that starts inside and runs past the end
    // gets nothing and fails with 299, the same code as for a region marked as failing.
    if (address < region.base || address + size > region.base + region.bytes.size()) continue;
    if (region.fails) break;
    std::size_t copied = size;
    const bool isString = region.base == kImageAddress || region.base == kCommandLineAddress;
    // Plays a short read that still reports success: a request of 40 bytes with stringReadBytes at
    // 10 copies 10 and sets *read to 10, so the caller has to check the count. Strings in a packed
    // block are not affected, as their region is the parameter block.
    if (isString && p.stringReadBytes) copied = std::min(size, *p.stringReadBytes);
    std::memcpy(buffer, region.bytes.data() + (address - region.base), copied);
    if (read) *read = copied;
    return true;
  }
  lastError_ = 299;  // ERROR_PARTIAL_COPY
  return false;
}

// --- strings and console -----------------------------------------------------------------------

bool SimMachine::StrStrI(const std::wstring& text, const std::wstring& pattern) {
  // wstring::find would find an empty pattern at position 0, so this answer has to come first.
  if (pattern.empty()) return false;
  return SimFold(text).find(SimFold(pattern)) != std::wstring::npos;
}

void SimMachine::UpcaseText(std::wstring* text) {
  for (wchar_t& c : *text) c = SimUpcase(c);
}

void SimMachine::ConsoleWrite(std::wstring_view text) { console.append(text); }

void SimMachine::ConsoleWriteNarrow(std::string_view text) {
  // Goes through unsigned char so that byte 0xE9 becomes the unit 0xE9; where char is signed, a
  // direct cast would extend the sign.
  for (char c : text) console.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

bool SimMachine::ErrorConsoleWrite(std::wstring_view text) {
  // The attempt is recorded before it can fail, so a test sees the text in errorWrites even when
  // false is returned and nothing reached the console.
  errorWrites.emplace_back(text);
  if (!stderrConsole || failErrorConsoleWrite) return false;
  console.append(text);
  return true;
}

// Replays the console's text as a screen would show it. A carriage return goes back to column 0,
// and what follows overwrites without erasing the rest: "abcdef", a return and "xy" leave
// "xycdef".
std::vector<std::wstring> SimMachine::ConsoleScreenLines() const {
  std::vector<std::wstring> lines(1);
  std::size_t column = 0;
  for (const wchar_t c : console) {
    if (c == L'\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == L'\r') {
      column = 0;
    } else {
      std::wstring& line = lines.back();
      if (column < line.size())
        line[column] = c;
      else
        line.push_back(c);
      ++column;
    }
  }
  // For a line of nothing but blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole
  // line is erased.
  for (std::wstring& line : lines) line.erase(line.find_last_not_of(L' ') + 1);
  // A text that ends in a line break leaves one empty line after it, which is no line of the
  // screen. Only that one is dropped, and an empty console gives an empty list.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

bool SimMachine::GenerateRandom(void* buffer, std::size_t size) {
  if (failRandom) return false;
  // The bytes are counted up, not drawn by chance, so a run repeats exactly while each call still
  // goes on from where the last one stopped.
  for (std::size_t i = 0; i < size; ++i) static_cast<uint8_t*>(buffer)[i] = nextRandomByte++;
  return true;
}

// --- files -------------------------------------------------------------------------------------

std::unique_ptr<File> SimMachine::OpenFile(const std::wstring& path, FileMode mode) {
  const fs::path host = HostPath(path);
  if (mode == FileMode::kReadShared) {
    if (!fs::is_regular_file(host)) {
      // The code tells whether only the file is missing or its folder as well, which is 3.
      lastError_ = fs::is_directory(host.parent_path()) ? win::kErrorFileNotFound : 3;
      return nullptr;
    }
    for (const auto& unreadable : unreadableFiles) {
      if (SimFold(unreadable) == SimFold(path)) {
        lastError_ = win::kErrorAccessDenied;
        return nullptr;
      }
    }
  } else {
    if (!fs::is_directory(host.parent_path())) {
      lastError_ = 3;  // ERROR_PATH_NOT_FOUND
      return nullptr;
    }
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and kCreateNew refuses it.
    if (mode == FileMode::kCreateNew && fs::exists(fs::symlink_status(host, ec))) {
      lastError_ = win::kErrorFileExists;
      return nullptr;
    }
    if (IsReadOnly(path)) {
      lastError_ = win::kErrorAccessDenied;
      return nullptr;
    }
  }
  // Asked before the open, because the open creates the file; afterwards an append to a new file
  // would look like one to an old file.
  const bool existed = fs::is_regular_file(host);
  if (mode != FileMode::kReadShared) filesTouched_ = true;
  auto file = std::make_unique<SimFile>(this, path, host, mode);
  if (!file->ok()) {
    lastError_ = win::kErrorAccessDenied;
    return nullptr;
  }
  // Emptying a file, or creating one by appending, is a change even if nothing is written later. A
  // kCreateNew open is not counted here; its writes are.
  if (mode == FileMode::kWriteTruncate || (mode == FileMode::kAppendShared && !existed))
    CountChange(path);
  return file;
}

bool SimMachine::MoveFileNoReplace(const std::wstring& from, const std::wstring& to) {
  // Asked first, because fs::rename would replace an existing file without a word. The two moves
  // also differ in the code for a failed rename: access denied here, file not found in
  // MoveFileReplace.
  if (FileExists(to)) {
    lastError_ = 183;  // ERROR_ALREADY_EXISTS
    return false;
  }
  return MoveFileOver(from, to, win::kErrorAccessDenied);
}

bool SimMachine::MoveFileReplace(const std::wstring& from, const std::wstring& to) {
  if (moveReplaceError != 0) {
    lastError_ = moveReplaceError;
    return false;
  }
  return MoveFileOver(from, to, win::kErrorFileNotFound);
}

bool SimMachine::MoveFileOver(const std::wstring& from, const std::wstring& to,
                              uint32_t renameError) {
  if (IsReadOnly(to)) {
    lastError_ = win::kErrorAccessDenied;
    return false;
  }
  std::error_code ec;
  fs::rename(HostPath(from), HostPath(to), ec);
  if (ec) {
    lastError_ = renameError;
    return false;
  }
  filesTouched_ = true;
  // Both paths count as changed, as the file disappears from one and appears at the other.
  CountChange(from);
  CountChange(to);
  return true;
}

bool SimMachine::CreateAdminFolder(const std::wstring& path) {
  if (createFolderError != 0) {
    lastError_ = createFolderError;
    return false;
  }
  const fs::path host = HostPath(path);
  std::error_code ec;
  // Anything under that name is refused, a file or a link without a target included, so the tool
  // cannot take over a folder it did not make.
  if (fs::exists(fs::symlink_status(host, ec))) {
    lastError_ = win::kErrorAlreadyExists;
    return false;
  }
  if (!fs::is_directory(host.parent_path()) || IsReadOnly(path)) {
    lastError_ =
        fs::is_directory(host.parent_path()) ? win::kErrorAccessDenied : win::kErrorPathNotFound;
    return false;
  }
  filesTouched_ = true;
  fs::create_directory(host, ec);
  adminFolders.insert(path);
  SimFolderSecurity made;
  made.security.owner = kAdministratorsSid;
  made.security.dacl = {{win::kAccessAllowedAceType, 0x03, kFullAccess, kAdministratorsSid},
                        {win::kAccessAllowedAceType, 0x03, kFullAccess, kSystemSid}};
  // From here on GetFileSecurity answers for this folder with these two entries, while a path that
  // is not listed gets AdministratorsFolder, where users can read.
  folderSecurity[SimFold(path)] = made;
  return true;
}

// The security of a path for which a test has said nothing: owned by the administrators, with full
// access for them and the system and read access for users.
SimFolderSecurity AdministratorsFolder() {
  SimFolderSecurity folder;
  folder.security.owner = kAdministratorsSid;
  folder.security.dacl = {{win::kAccessAllowedAceType, 0x03, kFullAccess, kAdministratorsSid},
                          {win::kAccessAllowedAceType, 0x03, kFullAccess, kSystemSid},
                          {win::kAccessAllowedAceType, 0x03, kReadAccess, kUsersSid}};
  return folder;
}

// Both sides are folded, so a test may enter a path in any letter case. The pointer leads into
// folderSecurity, and null means that the default applies.
const SimFolderSecurity* SimMachine::FolderSecurityOf(const std::wstring& windowsPath) const {
  for (const auto& [path, security] : folderSecurity)
    if (SimFold(path) == SimFold(windowsPath)) return &security;
  return nullptr;
}

bool SimMachine::GetFileSecurity(const std::wstring& path, FileSecurity* security) {
  std::error_code ec;
  if (!fs::exists(HostPath(path), ec)) {
    lastError_ = win::kErrorFileNotFound;
    return false;
  }
  const SimFolderSecurity* folder = FolderSecurityOf(path);
  if (folder && folder->securityError != 0) {
    lastError_ = folder->securityError;
    return false;
  }
  *security = folder ? folder->security : AdministratorsFolder().security;
  // Applied after the copy, so it overrides the owner of each path and leaves the access list
  // alone. The owner field still holds a SID, so a caller has to ask ownerKnown before it uses it.
  if (ownersUnknown) {
    security->owner = kUserSid;
    security->ownerKnown = false;
  }
  return true;
}

bool SimMachine::DeleteFile(const std::wstring& path) {
  std::error_code ec;
  bool removed = fs::remove(HostPath(path), ec);
  // An absent file and a failed removal get the same code, and only a real removal counts as a
  // change.
  if (!removed) lastError_ = win::kErrorFileNotFound;
  if (removed) {
    filesTouched_ = true;
    CountChange(path);
  }
  return removed;
}

uint32_t SimMachine::GetFileAttributes(const std::wstring& path) {
  ++calls.attributeQueries;
  // A relative path would be taken against the current folder, which tells nothing about where
  // another process finds its files.
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool share = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  Expect(drive || share, "GetFileAttributes of a path that is not full");
  // These errors come before any look at the host, so a path can be made to fail whether or not it
  // exists.
  for (const auto& [failing, error] : attributeErrors) {
    if (SimFold(failing) == SimFold(path)) {
      lastError_ = error;
      return win::kInvalidFileAttributes;
    }
  }
  std::error_code ec;
  const fs::path host = HostPath(path);
  if (fs::is_directory(host, ec)) {
    const SimFolderSecurity* folder = FolderSecurityOf(path);
    if (folder && folder->attributesError != 0) {
      lastError_ = folder->attributesError;
      return win::kInvalidFileAttributes;
    }
    return win::kFileAttributeDirectory |
           (folder && folder->reparsePoint ? win::kFileAttributeReparsePoint : 0);
  }
  if (fs::is_regular_file(host, ec)) return kFileAttributeNormal;
  // Two kinds of absence: the name is missing in an existing folder, or the folder itself is
  // missing. A caller may treat the second as a wrong path.
  lastError_ =
      fs::is_directory(host.parent_path(), ec) ? win::kErrorFileNotFound : win::kErrorPathNotFound;
  return win::kInvalidFileAttributes;
}

namespace {
bool NamedIn(const std::set<std::wstring>& paths, const std::wstring& path) {
  for (const std::wstring& named : paths)
    if (SimFold(named) == SimFold(path)) return true;
  return false;
}
// Returns a pointer so that a path that is not listed, null, stays apart from whatever code is
// listed. It points into the map passed in.
const uint32_t* ErrorNamedIn(const std::map<std::wstring, uint32_t>& errors,
                             const std::wstring& path) {
  for (const auto& [named, error] : errors)
    if (SimFold(named) == SimFold(path)) return &error;
  return nullptr;
}
// C:\x and \\srv\data pass. C:x and \x do not, as both depend on a current folder or drive.
bool IsFullPath(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool share = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || share;
}
}  // namespace

namespace {
// What the file system is given for a path as the Win32 rules make it: a \\?\ path as it is (its
// prefix gone), any other with the dots and blanks that end a name dropped; false, with error 3,
// for a path of MAX_PATH or more, as on a Windows without long paths.
bool Win32Path(const std::wstring& path, std::wstring* reached, uint32_t* error) {
  // Tested first because it begins with the shorter prefix as well: \\?\UNC\srv\data becomes
  // \\srv\data, while the rule below would leave UNC\srv\data.
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    *reached = L"\\\\" + path.substr(8);
    return true;
  }
  if (path.compare(0, 4, L"\\\\?\\") == 0) {
    *reached = path.substr(4);
    return true;
  }
  // A path of 259 units passes and one of 260 does not. The prefixed forms have returned above, so
  // they have no such limit.
  if (path.size() >= 260) {
    *error = win::kErrorPathNotFound;
    return false;
  }
  std::wstring out;
  std::wstring part;
  auto flush = [&] {
    // Applies to each component, not just the last: "C:\a. \b.." becomes C:\a\b. The names "." and
    // ".." are kept, since they have a meaning of their own.
    while (!part.empty() && part != L"." && part != L".." &&
           (part.back() == L'.' || part.back() == L' '))
      part.pop_back();
    out += part;
    part.clear();
  };
  for (wchar_t c : path) {
    if (c == L'\\') {
      flush();
      out += c;
    } else {
      part.push_back(c);
    }
  }
  flush();
  *reached = out;
  return true;
}
}  // namespace

bool SimMachine::ListFolder(const std::wstring& given, std::vector<FolderEntry>* entries) {
  ++calls.folderListings;
  // Cleared first and filled only at the very end, so a failed listing leaves an empty list and no
  // remains of an earlier folder.
  entries->clear();
  std::wstring folder;
  uint32_t pathError = 0;
  if (!Win32Path(given, &folder, &pathError)) {
    lastError_ = pathError;
    return false;
  }
  Expect(IsFullPath(folder), "ListFolder of a path that is not full");
  if (const uint32_t* error = ErrorNamedIn(listErrors, folder)) {
    lastError_ = *error;
    return false;
  }
  std::error_code ec;
  const fs::path host = HostPath(folder);
  if (!fs::is_directory(host, ec)) {
    lastError_ = fs::is_regular_file(host, ec) ? win::kErrorDirectory : win::kErrorPathNotFound;
    return false;
  }
  std::vector<FolderEntry> listed;
  std::wstring prefix = folder;
  // A drive's root already ends in a backslash; a second one would keep C:\\a from matching a
  // listed C:\a.
  if (prefix.back() != L'\\') prefix += L'\\';
  for (auto it = fs::directory_iterator(host, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string narrow = it->path().filename().string();
    FolderEntry entry;
    entry.name.assign(narrow.begin(), narrow.end());
    const std::wstring path = prefix + entry.name;
    entry.attributes = it->is_directory(ec) ? win::kFileAttributeDirectory : kFileAttributeNormal;
    for (const auto& [named, tag] : reparseTags) {
      if (SimFold(named) != SimFold(path)) continue;
      entry.attributes |= win::kFileAttributeReparsePoint;
      entry.reparseTag = tag;
    }
    // Comes after reparseTags and sets the tag by kind, a mount point for a folder and a symbolic
    // link for a file, so it wins for a path that is in both lists.
    if (NamedIn(reparsePoints, path)) {
      entry.attributes |= win::kFileAttributeReparsePoint;
      entry.reparseTag = entry.attributes & win::kFileAttributeDirectory
                             ? win::kReparseTagMountPoint
                             : win::kReparseTagSymlink;
    }
    if (NamedIn(readOnlyFiles, path))
      entry.attributes = (entry.attributes & ~kFileAttributeNormal) | win::kFileAttributeReadOnly;
    listed.push_back(std::move(entry));
  }
  // The system gives no order; the machine's is fixed so that a walk cut short stops at the same
  // file from run to run.
  std::sort(listed.begin(), listed.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  *entries = std::move(listed);
  return true;
}

// Tells whether such an open would succeed, without opening or changing anything on the host. The
// request is recorded before any refusal: in proofOpens as it was given, and for an overwrite in
// replacementOpens as the path it resolves to. The first check that fails sets the code.
bool SimMachine::OpenForReplacement(const std::wstring& given, ReplacementOpen how) {
  static const wchar_t* const kHow[] = {L"overwrite ", L"removal ", L"folder "};
  // kHow is indexed by the enumerator's value, so its entries have to stay in the order of
  // ReplacementOpen.
  calls.proofOpens.push_back(kHow[static_cast<int>(how)] + given);
  std::wstring path;
  uint32_t pathError = 0;
  const bool reached = Win32Path(given, &path, &pathError);
  if (how == ReplacementOpen::kOverwrite) calls.replacementOpens.push_back(reached ? path : given);
  Expect(!forbidReplacementOpens, "OpenForReplacement in a run that must change nothing");
  if (!reached) {
    lastError_ = pathError;
    return false;
  }
  Expect(IsFullPath(path), "OpenForReplacement of a path that is not full");
  // Runs before the checks, so a test can change the machine between the tool's look at a file and
  // its attempt to open it.
  if (onOpenForReplacement) onOpenForReplacement(*this, path);
  if (const uint32_t* error = ErrorNamedIn(replaceErrors, path)) {
    lastError_ = *error;
    return false;
  }
  std::error_code ec;
  const fs::path host = HostPath(path);
  if (!fs::exists(host, ec)) {
    lastError_ = fs::is_directory(host.parent_path(), ec) ? win::kErrorFileNotFound
                                                          : win::kErrorPathNotFound;
    return false;
  }
  const bool folder = fs::is_directory(host, ec);
  // The current folder is held by the process itself, sharing no delete access.
  if (how == ReplacementOpen::kFolder && SimFold(path) == SimFold(currentFolder)) {
    lastError_ = win::kErrorSharingViolation;
    return false;
  }
  if (folder != (how == ReplacementOpen::kFolder)) {
    // A folder's open without backup semantics is refused, as is a file's open as a folder.
    lastError_ = folder ? win::kErrorAccessDenied : win::kErrorDirectory;
    return false;
  }
  if (how == ReplacementOpen::kOverwrite) {
    // The system refuses write access to a mapped image, and the read-only attribute refuses it
    // too; neither minds DELETE alone.
    if (NamedIn(mappedImages, path)) {
      lastError_ = win::kErrorSharingViolation;
      return false;
    }
    if (NamedIn(readOnlyFiles, path)) {
      lastError_ = win::kErrorAccessDenied;
      return false;
    }
  }
  return true;
}

bool SimMachine::ReadPendingFileRenames(std::vector<std::wstring>* strings) {
  // An error therefore leaves an empty list and not the one from an earlier call.
  strings->clear();
  if (pendingRenamesError != 0) {
    lastError_ = pendingRenamesError;
    return false;
  }
  *strings = pendingRenames;
  return true;
}

// --- COM and WMI -------------------------------------------------------------------------------

int32_t SimMachine::CoInitializeEx(uint32_t coinit) {
  Expect(coinit == win::kCoinitMultithreaded, "CoInitializeEx with " + std::to_string(coinit));
  // Counted whatever the result is, so a test can compare the number of starts with that of
  // CoUninitialize.
  ++wmi.coInitializeCalls;
  return wmi.coInitializeHr;
}

int32_t SimMachine::CoInitializeSecurity() {
  ++wmi.coInitializeSecurityCalls;
  return wmi.coInitializeSecurityHr;
}

void SimMachine::CoUninitialize() { ++wmi.coUninitializeCalls; }

int32_t SimMachine::CreateWbemLocator(std::unique_ptr<WmiLocator>* locator) {
  return wmi.CreateLocator(locator);
}

bool SimMachine::FormatSystemMessage(int32_t hr, std::wstring* text) {
  auto it = wmi.systemMessages.find(hr);
  // Only codes a test has entered have a text; for others *text stays untouched and the caller
  // needs wording of its own.
  if (it == wmi.systemMessages.end()) return false;
  *text = it->second;
  return true;
}

// --- threads -----------------------------------------------------------------------------------

namespace {
// The work has already run to its end inside StartBeside, so there is nothing left to join.
class DoneWork : public BesideWork {
 public:
  void Join() override {}
};
}  // namespace

namespace {

// What a call that never returns does to the simulated work that made it.
struct NeverReturns {};

// Stands for work that either finished inside StartAbandonable or hangs for good; ended_ is
// settled at construction and does not change. Destroying a hung one is how abandoning it gets
// counted.
class SimAbandonable : public AbandonableWork {
 public:
  SimAbandonable(SimMachine& machine, bool ended) : machine_(machine), ended_(ended) {}
  ~SimAbandonable() override {
    if (!ended_) ++machine_.calls.abandonedWorks;
  }
  bool Wait(uint32_t milliseconds) override {
    if (ended_) return true;
    // Hung work uses up the whole wait in simulated time, so a caller's deadline runs out without
    // any real delay.
    machine_.tickCount += milliseconds;
    machine_.ElapseMilliseconds(milliseconds);
    return false;
  }

 private:
  SimMachine& machine_;
  bool ended_;
};

}  // namespace

// Lists the handles of live processes in the order the processes were added. A value means
// something only together with its pid, so the tool has to duplicate the handle before it can ask
// what is behind it.
bool SimMachine::QuerySystemHandles(std::vector<SystemHandle>* handles) {
  ++calls.handleTableReads;
  handles->clear();
  if (handleTableError) {
    lastError_ = handleTableError;
    return false;
  }
  for (const uint32_t pid : order_) {
    const SimProcess& process = processes_.at(pid);
    if (!process.alive) continue;
    for (const SimHandle& handle : process.handles) {
      SystemHandle entry;
      entry.pid = pid;
      entry.value = handle.value;
      // The table tells only events from files: pipes, devices and folders carry the file type as
      // well, and it takes GetFileType on a duplicate to tell pipes and devices from the rest.
      entry.typeIndex =
          handle.object == SimHandle::Object::kEvent ? kEventTypeIndex : kFileTypeIndex;
      entry.access = 0x0012019F;
      handles->push_back(entry);
    }
  }
  return true;
}

bool SimMachine::DuplicateProcessHandle(Handle process, uint64_t value, Handle* copy) {
  HandleInfo* info = FindHandle(process, HandleInfo::Kind::kProcess);
  Expect(info != nullptr, "DuplicateHandle from a handle that is not an open process");
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  Expect((info->access & win::kProcessDupHandle) != 0,
         "DuplicateHandle from a process not opened with PROCESS_DUP_HANDLE");
  const uint32_t pid = info->pid;
  const SimProcess* owner = FindProcess(pid);
  const SimHandle* found = nullptr;
  // A process that has ended since the table was read, or a value it no longer holds, gives the
  // error of an invalid handle, which a caller has to expect between the two calls.
  if (owner && owner->alive)
    for (const SimHandle& handle : owner->handles)
      if (handle.value == value) found = &handle;
  if (!found) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (found->duplicateError) {
    lastError_ = found->duplicateError;
    return false;
  }
  const Handle handle(nextHandle_);
  nextHandle_ += 4;
  // Keeps the owner's ID and the original value, not a pointer to the SimHandle, so DuplicatedFrom
  // searches the owner's list again at each question.
  handles_[handle] = {HandleInfo::Kind::kObject, pid, 0, value};
  ++calls.duplicates;
  *copy = handle;
  return true;
}

// The owner need not be alive, so a duplicate stays usable after the process it came from has
// ended. Null means that the handle is no duplicate or that its original has left the owner's
// list.
const SimHandle* SimMachine::DuplicatedFrom(Handle copy) {
  HandleInfo* info = FindHandle(copy, HandleInfo::Kind::kObject);
  if (!info) return nullptr;
  const SimProcess* owner = FindProcess(info->pid);
  if (!owner) return nullptr;
  for (const SimHandle& handle : owner->handles)
    if (handle.value == info->value) return &handle;
  return nullptr;
}

bool SimMachine::QueryObjectTypeName(Handle object, std::wstring* typeName) {
  const SimHandle* handle = DuplicatedFrom(object);
  // A handle of the tool's own process is asked in place.
  if (const SimProcess* self = handle ? nullptr : FindProcess(selfPid))
    for (const SimHandle& own : self->handles)
      if (own.value == object.value()) handle = &own;
  Expect(handle != nullptr, "NtQueryObject on a handle that is neither a duplicate nor vexa's own");
  if (!handle) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (handle->typeNameError) {
    lastError_ = handle->typeNameError;
    return false;
  }
  *typeName = handle->object == SimHandle::Object::kEvent ? L"Event" : L"File";
  return true;
}

uint32_t SimMachine::GetFileType(Handle file) {
  const SimHandle* handle = DuplicatedFrom(file);
  Expect(handle != nullptr && handle->object != SimHandle::Object::kEvent,
         "GetFileType on a handle that is not a file object");
  if (!handle || handle->object == SimHandle::Object::kEvent) {
    lastError_ = win::kErrorInvalidHandle;
    return win::kFileTypeUnknown;
  }
  // The throw unwinds to StartAbandonable, which catches it, so a handle set to hang may be asked
  // only from work started there.
  if (handle->fileTypeNeverReturns) throw NeverReturns{};
  if (handle->fileTypeError) {
    lastError_ = handle->fileTypeError;
    return win::kFileTypeUnknown;
  }
  switch (handle->object) {
    case SimHandle::Object::kPipe:
      return win::kFileTypePipe;
    case SimHandle::Object::kDevice:
      return win::kFileTypeChar;
    default:
      return win::kFileTypeDisk;
  }
}

bool SimMachine::GetFinalPathNameByHandle(Handle file, std::wstring* path) {
  ++calls.nameQueries;
  const SimHandle* handle = DuplicatedFrom(file);
  Expect(handle != nullptr, "GetFinalPathNameByHandleW on a handle that is not an open duplicate");
  if (!handle) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  Expect(handle->object == SimHandle::Object::kFile || handle->object == SimHandle::Object::kFolder,
         "GetFinalPathNameByHandleW on a pipe or device, which may never return");
  if (handle->nameNeverReturns) throw NeverReturns{};
  if (handle->nameError) {
    lastError_ = handle->nameError;
    return false;
  }
  *path = L"\\\\?\\" + handle->path;
  return true;
}

// Tells only folders from files and obeys attributesError alone; the lists of read-only files and
// reparse points play no part here.
bool SimMachine::GetFileAttributesByHandle(Handle file, uint32_t* attributes) {
  const SimHandle* handle = DuplicatedFrom(file);
  const bool disk = handle != nullptr && (handle->object == SimHandle::Object::kFile ||
                                          handle->object == SimHandle::Object::kFolder);
  Expect(disk, "GetFileInformationByHandle on a handle that is not a disk file's duplicate");
  if (!disk) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (handle->attributesError) {
    lastError_ = handle->attributesError;
    return false;
  }
  *attributes = handle->object == SimHandle::Object::kFolder ? win::kFileAttributeDirectory : 0x80;
  return true;
}

// Obeys volumelessNameError and not nameError or nameNeverReturns, so it can still give a name
// where GetFinalPathNameByHandle fails or hangs.
bool SimMachine::GetFileNameWithoutVolume(Handle file, std::wstring* path) {
  const SimHandle* handle = DuplicatedFrom(file);
  const bool disk = handle != nullptr && (handle->object == SimHandle::Object::kFile ||
                                          handle->object == SimHandle::Object::kFolder);
  Expect(disk, "GetFileInformationByHandleEx on a handle that is not a disk file's duplicate");
  if (!disk) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  if (handle->volumelessNameError) {
    lastError_ = handle->volumelessNameError;
    return false;
  }
  // "C:\\folder\\file" loses its drive, "\\\\server\\share\\file" one of its leading backslashes.
  const std::wstring& full = handle->path;
  *path = full.size() >= 2 && full[1] == L':' ? full.substr(2) : full.substr(1);
  return true;
}

// Runs the work at once on the caller's thread. A simulated hang unwinds it by the exception, so
// whatever would have followed the hanging call is not done. Null means that no thread could be
// had: with abandonableThreads at 2 the third start is refused, because the count of starts does
// not go down again.
std::unique_ptr<AbandonableWork> SimMachine::StartAbandonable(std::function<void()> work) {
  if (failAbandonable || calls.abandonableStarts == abandonableThreads) return nullptr;
  ++calls.abandonableStarts;
  bool ended = true;
  try {
    work();
  } catch (const NeverReturns&) {
    ended = false;
  }
  return std::make_unique<SimAbandonable>(*this, ended);
}

// The work is finished before this returns, so nothing runs in parallel and the order of events is
// the same in each run. A simulated hang is not caught here.
std::unique_ptr<BesideWork> SimMachine::StartBeside(std::function<void()> work) {
  ++calls.besideWorks;
  work();
  return std::make_unique<DoneWork>();
}

// --- named objects -----------------------------------------------------------------------------

Handle SimMachine::CreateAdminMutex(const std::wstring& name) {
  // Equal results of find and rfind mean at most one backslash, and the last condition makes it
  // the one of the prefix: Global\a passes, Global\a\b and Local\a do not.
  Expect(!name.empty() && name.find(L'\\') == name.rfind(L'\\') && name.rfind(L"Global\\", 0) == 0,
         "a mutex name outside the global namespace or with a path in it");
  // Asked before operator[] enters the name, after which every mutex would seem to have existed.
  const bool existed = mutexes.count(name) != 0;
  SimMutex& mutex = mutexes[name];
  if (mutex.createError != 0) {
    lastError_ = mutex.createError;
    return Handle();
  }
  const Handle handle(nextHandle_);
  nextHandle_ += 4;
  handles_[handle] = {HandleInfo::Kind::kMutex, 0, 0, 0, name};
  // Written on success too: a valid handle together with kErrorAlreadyExists means that another
  // creator came first. Creating does not take the mutex; WaitForMutex does.
  lastError_ = existed ? win::kErrorAlreadyExists : win::kErrorSuccess;
  return handle;
}

uint32_t SimMachine::WaitForMutex(Handle handle, uint32_t milliseconds) {
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kMutex);
  if (!info) {
    Expect(false, "WaitForMutex on a handle that is no open mutex");
    lastError_ = win::kErrorInvalidHandle;
    return win::kWaitFailed;
  }
  SimMutex& mutex = mutexes[info->name];
  if (mutex.waitError != 0) {
    lastError_ = mutex.waitError;
    return win::kWaitFailed;
  }
  Expect(mutex.ownerPid != selfPid, "a wait for a mutex the tool owns already");
  // A releasedAt of 0 means that the owner does not let go. With the clock at 1000 and releasedAt
  // at 1400, a wait of 500 gets the mutex and moves the clock to 1400, while a wait of 300 moves
  // it to 1300 and times out.
  if (mutex.ownerPid != 0) {
    const bool releasedInTime =
        mutex.releasedAt != 0 && mutex.releasedAt <= tickCount + milliseconds;
    if (!releasedInTime) {
      tickCount += milliseconds;
      return win::kWaitTimeout;
    }
    // The mutex may have been released before now, and the clock must not go back.
    tickCount = std::max(tickCount, mutex.releasedAt);
  }
  // Read before the owner is overwritten below. kWaitAbandoned still means that the tool now owns
  // the mutex and has to release it. An abandoned mutex with an owner also needs a releasedAt
  // within the wait to get this far.
  const bool abandoned = mutex.ownerPid != 0 && mutex.abandoned;
  mutex.ownerPid = selfPid;
  mutex.releasedAt = 0;
  mutex.abandoned = false;
  ++mutex.takes;
  return abandoned ? win::kWaitAbandoned : win::kWaitObject0;
}

bool SimMachine::ReleaseMutex(Handle handle) {
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kMutex);
  if (!info) {
    Expect(false, "ReleaseMutex on a handle that is no open mutex");
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  SimMutex& mutex = mutexes[info->name];
  Expect(mutex.ownerPid == selfPid, "ReleaseMutex on a mutex the tool does not own");
  // A failed release leaves the tool as the owner, so a later wait for the same mutex is reported
  // as taking it twice.
  if (mutex.releaseError != 0) {
    lastError_ = mutex.releaseError;
    return false;
  }
  mutex.ownerPid = 0;
  ++mutex.releases;
  return true;
}

Handle SimMachine::CreateAdminSection(const std::wstring& name, uint32_t size) {
  Expect(!name.empty() && name.find(L'\\') == name.rfind(L'\\') && name.rfind(L"Global\\", 0) == 0,
         "a section name outside the global namespace or with a path in it");
  const bool existed = sections.count(name) != 0;
  SimSection& section = sections[name];
  if (section.createError != 0) {
    lastError_ = section.createError;
    return Handle();
  }
  // A section only grows, and the added bytes are zero. One that exists keeps its content, so the
  // tool can read what an earlier creator left there.
  if (section.bytes.size() < size) section.bytes.resize(size, '\0');
  const Handle handle(nextHandle_);
  nextHandle_ += 4;
  // The size goes into the pid field, and reads and writes are held to it. The bound is thus what
  // this call asked for, even if the section itself is larger.
  handles_[handle] = {HandleInfo::Kind::kSection, size, 0, 0, name};
  lastError_ = existed ? win::kErrorAlreadyExists : win::kErrorSuccess;
  return handle;
}

bool SimMachine::ReadSection(Handle handle, void* buffer, uint32_t size) {
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kSection);
  // The section's size travels in the handle's pid field: a view beyond it cannot be mapped.
  Expect(info != nullptr && size <= info->pid, "ReadSection beyond an open section");
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  SimSection& section = sections[info->name];
  if (section.readError != 0) {
    lastError_ = section.readError;
    return false;
  }
  // Copies no more than the section holds; if a test has put in fewer bytes than asked for, the
  // rest of the buffer stays as the caller left it.
  std::memcpy(buffer, section.bytes.data(), std::min<std::size_t>(size, section.bytes.size()));
  return true;
}

bool SimMachine::WriteSection(Handle handle, const void* bytes, uint32_t size) {
  HandleInfo* info = FindHandle(handle, HandleInfo::Kind::kSection);
  Expect(info != nullptr && size <= info->pid, "WriteSection beyond an open section");
  if (!info) {
    lastError_ = win::kErrorInvalidHandle;
    return false;
  }
  SimSection& section = sections[info->name];
  if (section.writeError != 0) {
    lastError_ = section.writeError;
    return false;
  }
  if (section.bytes.size() < size) section.bytes.resize(size, '\0');
  // Starts at the front and leaves what lies beyond size: writing 4 bytes into a section of 10
  // keeps the last 6.
  std::memcpy(&section.bytes[0], bytes, size);
  ++section.writes;
  return true;
}

// --- console control ---------------------------------------------------------------------------

bool SimMachine::WatchConsoleControl() {
  // There is one watch at a time, and EndConsoleControlWatch has to come before the next. A start
  // that fails leaves consoleWatched false.
  Expect(!consoleWatched, "WatchConsoleControl while the console is watched already");
  if (watchConsoleError != 0) {
    lastError_ = watchConsoleError;
    return false;
  }
  consoleWatched = true;
  ++consoleWatches;
  return true;
}

// Once controlArrivesWhen has held, consoleControl keeps the event, so later queries give the same
// answer without asking the condition again. The count goes up first, so a condition that looks at
// consoleQueries finds this query included.
uint32_t SimMachine::ConsoleControlReceived() {
  ++consoleQueries;
  if (!consoleWatched) return win::kNoConsoleControl;
  if (consoleControl == win::kNoConsoleControl && controlArrivesWhen && controlArrivesWhen(*this))
    consoleControl = controlEvent;
  return consoleControl;
}

// consoleControl is kept, but queries now answer kNoConsoleControl, because they look at
// consoleWatched first.
void SimMachine::EndConsoleControlWatch() {
  consoleWatched = false;
  ++consoleWatchEnds;
}

// --- the tool's state --------------------------------------------------------------------------

void ResetToolState() { ResetProcessState(); }

}  // namespace vexa::sim
