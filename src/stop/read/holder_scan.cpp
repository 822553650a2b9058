#include "stop/read/holder_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/platform.h"
#include "platform/scoped_handle.h"
#include "stop/rules/belonging.h"

namespace vexa {

// What the scan's threads and their caller share; each thread keeps it alive when it is
// abandoned.
struct ScanState {
  std::wstring installDir;
  std::vector<uint32_t> skip;
  std::mutex lock;
  HandleScan found;            // guarded by lock
  std::size_t sharesLeft = 0;  // guarded by lock: the shares of the processes not yet examined
  std::vector<std::unique_ptr<AbandonableWork>> shares;  // guarded by lock
  /// Set when the caller gave up on the scan: its threads make no call after the one they are in.
  std::atomic<bool> abandoned{false};
};

namespace {

// At most this many threads examine processes at once. Under Wine every call of the scan is a
// round trip to the server, and two to four threads keep it busy where one leaves it waiting.
constexpr std::size_t kMaxShares = 4;
// A share smaller than this is not worth a thread of its own.
constexpr std::size_t kProcessesPerShare = 24;

// The handles of one process, as the table listed them.
struct ProcessHandles {
  uint32_t pid = 0;
  std::vector<SystemHandle> handles;
};

void AddHeld(ScanState& state, uint32_t pid, HeldPath held) {
  const std::lock_guard<std::mutex> guard(state.lock);
  std::vector<HeldPath>& paths = state.found.held[pid];
  for (const HeldPath& known : paths)
    if (known.path == held.path) return;
  paths.push_back(std::move(held));
}

void AddUnexamined(ScanState& state, const UnexaminedProcess& process) {
  const std::lock_guard<std::mutex> guard(state.lock);
  state.found.notExamined.push_back(process);
}

// The handles of one process; the error of the first of them that could not be looked at, 0 when
// none.
uint32_t ScanProcess(ScanState& state, Handle process, uint32_t pid,
                     const std::vector<SystemHandle>& handles, bool onlyKnownTypes,
                     std::map<uint16_t, bool>* fileTypes) {
  Platform& sys = Sys();
  uint32_t firstError = 0;
  const auto fail = [&] {
    const uint32_t error = sys.GetLastError();
    if (firstError == 0) firstError = error != 0 ? error : win::kErrorInvalidHandle;
  };
  for (const SystemHandle& entry : handles) {
    if (state.abandoned.load()) break;
    auto type = fileTypes->find(entry.typeIndex);
    if (type != fileTypes->end() && !type->second) continue;
    if (type == fileTypes->end() && onlyKnownTypes) continue;
    Handle copy;
    if (!sys.DuplicateProcessHandle(process, entry.value, &copy)) {
      // A handle closed since the table was read holds nothing any more.
      if (sys.GetLastError() != win::kErrorInvalidHandle) fail();
      continue;
    }
    ScopedHandle owned(copy);
    if (type == fileTypes->end()) {
      // One object of each type is asked its type's name; the table gives the others' by index.
      std::wstring typeName;
      if (!sys.QueryObjectTypeName(copy, &typeName)) {
        fail();
        continue;
      }
      type = fileTypes->emplace(entry.typeIndex, typeName == L"File").first;
      if (!type->second) continue;
    }
    sys.SetLastError(0);
    const uint32_t fileType = sys.GetFileType(copy);
    if (fileType == win::kFileTypeUnknown && sys.GetLastError() != 0) {
      // As with the name query below: Wine's console server handles are file objects that the
      // file calls take for invalid.
      if (sys.GetLastError() != win::kErrorInvalidHandle) fail();
      continue;
    }
    // Only disk files and folders are named: the name query on a synchronous pipe with a read
    // pending never returns.
    if (fileType != win::kFileTypeDisk) continue;
    std::wstring finalName;
    if (!sys.GetFinalPathNameByHandle(copy, &finalName)) {
      // A handle that was just duplicated yet is "invalid" to the name query names nothing of the
      // file system's namespace: under Wine, a Unix descriptor a process was given as its output.
      if (sys.GetLastError() != win::kErrorInvalidHandle) fail();
      continue;
    }
    HeldPath held;
    held.path = PathFromFinalName(finalName);
    if (!FileInInstallDir(held.path, state.installDir)) continue;
    uint32_t attributes = 0;
    if (!sys.GetFileAttributesByHandle(copy, &attributes)) {
      fail();
      continue;
    }
    owned.reset();
    held.kind =
        (attributes & win::kFileAttributeDirectory) != 0 ? HeldKind::kFolder : HeldKind::kFile;
    AddHeld(state, pid, std::move(held));
  }
  return firstError;
}

// Whether the system refuses every administrator the handles of `pid`: the System process, and a
// protected process (csrss, an antimalware service). A system that cannot tell says no.
bool SystemProtected(uint32_t pid) {
  constexpr uint32_t kSystemProcessId = 4;
  if (pid == kSystemProcessId) return true;
  Platform& sys = Sys();
  ScopedHandle process(sys.OpenProcess(win::kProcessQueryLimitedInformation, false, pid));
  if (!process) return false;
  uint8_t protection = 0;
  uint32_t returned = 0;
  return sys.NtQueryInformationProcess(process.get(), win::kProcessProtectionInformation,
                                       &protection, 1, &returned) == win::kStatusSuccess &&
         returned == 1 && protection != 0;
}

// Examines the processes of one share, each through a handle opened for duplication; the share's
// own copy of the types learnt so far grows with the types it meets.
void ScanShare(ScanState& state, const std::vector<ProcessHandles>& share,
               std::map<uint16_t, bool> fileTypes, bool onlyKnownTypes) {
  Platform& sys = Sys();
  for (const ProcessHandles& process : share) {
    if (state.abandoned.load()) break;
    const uint32_t pid = process.pid;
    ScopedHandle opened(sys.OpenProcess(win::kProcessDupHandle, false, pid));
    if (!opened) {
      const uint32_t error = sys.GetLastError();
      // A process that ended since the table was read holds nothing any more.
      if (error != win::kErrorInvalidParameter)
        AddUnexamined(
            state, {pid, error, false, error == win::kErrorAccessDenied && SystemProtected(pid)});
      continue;
    }
    if (const uint32_t error =
            ScanProcess(state, opened.get(), pid, process.handles, onlyKnownTypes, &fileTypes))
      AddUnexamined(state, {pid, error, true});
  }
  const std::lock_guard<std::mutex> guard(state.lock);
  if (--state.sharesLeft == 0 && !state.abandoned.load()) state.found.ended = true;
}

void RunScan(const std::shared_ptr<ScanState>& shared) {
  ScanState& state = *shared;
#ifdef VEXA_LEAVE_OUT_HANDLE_SCAN
  {
    // The benchmark's reference: a stop that is the same in all but the scan, which finds
    // nothing and reads nothing.
    const std::lock_guard<std::mutex> guard(state.lock);
    state.found.tableRead = true;
    state.found.ended = true;
    return;
  }
#endif
  Platform& sys = Sys();
  std::vector<SystemHandle> table;
  if (!sys.QuerySystemHandles(&table)) {
    const uint32_t error = sys.GetLastError();
    const std::lock_guard<std::mutex> guard(state.lock);
    state.found.tableError = error;
    state.found.ended = true;
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    state.found.tableRead = true;
  }
  if (state.abandoned.load()) return;
  std::stable_sort(table.begin(), table.end(),
                   [](const SystemHandle& a, const SystemHandle& b) { return a.pid < b.pid; });
  std::map<uint16_t, bool> fileTypes;  // per type index: whether its objects are files
  // The types are learnt from vexa's own handles, asked in place: a copy of another process's
  // handle of some types is not harmless to close (under Wine, closing a copy of a console's
  // handle detaches vexa from its own console). vexa always holds a file: its current folder.
  const uint32_t self = sys.GetCurrentProcessId();
  bool fileTypeKnown = false;
  for (const SystemHandle& entry : table) {
    if (entry.pid != self || fileTypes.count(entry.typeIndex) != 0) continue;
    std::wstring typeName;
    if (!sys.QueryObjectTypeName(Handle(static_cast<std::uintptr_t>(entry.value)), &typeName))
      continue;
    fileTypes.emplace(entry.typeIndex, typeName == L"File");
    fileTypeKnown = fileTypeKnown || typeName == L"File";
  }
  // Types vexa does not hold are not files, once it knows the type of its own files.
  const bool onlyKnownTypes = fileTypeKnown;
  std::vector<ProcessHandles> processes;
  for (auto first = table.begin(); first != table.end();) {
    const uint32_t pid = first->pid;
    auto last = std::find_if(first, table.end(),
                             [pid](const SystemHandle& entry) { return entry.pid != pid; });
    const bool skipped =
        pid == 0 || std::find(state.skip.begin(), state.skip.end(), pid) != state.skip.end();
    if (!skipped) processes.push_back({pid, std::vector<SystemHandle>(first, last)});
    first = last;
  }
  // The processes are dealt out in turn, so that each share gets some of the busy ones.
  const std::size_t count =
      std::max<std::size_t>(1, std::min(kMaxShares, processes.size() / kProcessesPerShare));
  std::vector<std::vector<ProcessHandles>> shares(count);
  for (std::size_t i = 0; i < processes.size(); ++i)
    shares[i % count].push_back(std::move(processes[i]));
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    state.sharesLeft = count;
  }
  // Every share but the first gets a thread of its own; one that cannot have one is examined
  // here, after the first.
  std::vector<std::size_t> here = {0};
  for (std::size_t i = 1; i < count && !state.abandoned.load(); ++i) {
    std::unique_ptr<AbandonableWork> work =
        sys.StartAbandonable([shared, share = shares[i], fileTypes, onlyKnownTypes] {
          ScanShare(*shared, share, fileTypes, onlyKnownTypes);
        });
    if (!work) {
      here.push_back(i);
      continue;
    }
    const std::lock_guard<std::mutex> guard(state.lock);
    state.shares.push_back(std::move(work));
  }
  for (const std::size_t i : here) ScanShare(state, shares[i], fileTypes, onlyKnownTypes);
}

}  // namespace

std::wstring PathFromFinalName(const std::wstring& finalName) {
  static const std::wstring kUnc = L"\\\\?\\UNC\\";
  static const std::wstring kLocal = L"\\\\?\\";
  if (finalName.compare(0, kUnc.size(), kUnc) == 0) return L"\\\\" + finalName.substr(kUnc.size());
  if (finalName.compare(0, kLocal.size(), kLocal) == 0) return finalName.substr(kLocal.size());
  return finalName;
}

HandleScanner::HandleScanner(const std::wstring& installDir, const std::vector<uint32_t>& skip)
    : state_(std::make_shared<ScanState>()) {
  state_->installDir = installDir;
  state_->skip = skip;
  state_->found.started = true;
  std::shared_ptr<ScanState> state = state_;
  work_ = Sys().StartAbandonable([state] { RunScan(state); });
  if (!work_) startError_ = Sys().GetLastError();
}

HandleScanner::~HandleScanner() = default;

HandleScan HandleScanner::Finish(uint64_t deadline) {
  if (!work_) {
    HandleScan none;
    none.tableError = startError_;
    return none;
  }
  Platform& sys = Sys();
  const auto left = [&sys, deadline]() -> uint32_t {
    const uint64_t now = sys.TickCount64();
    return now >= deadline ? 0
                           : static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
  };
  bool ended = work_->Wait(left());
  if (ended) {
    // The first thread has dealt out the shares by the time it ends; no more are started.
    std::vector<std::unique_ptr<AbandonableWork>> shares;
    {
      const std::lock_guard<std::mutex> guard(state_->lock);
      shares.swap(state_->shares);
    }
    for (const std::unique_ptr<AbandonableWork>& share : shares)
      ended = share->Wait(left()) && ended;
  }
  if (!ended) state_->abandoned = true;
  const std::lock_guard<std::mutex> guard(state_->lock);
  HandleScan found = state_->found;
  if (!ended) found.ended = false;
  return found;
}

}  // namespace vexa
