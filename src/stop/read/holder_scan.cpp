#include "stop/read/holder_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/ascii_case.h"
#include "platform/platform.h"
#include "platform/scoped_handle.h"
#include "stop/rules/belonging.h"

namespace vexa {

// Where one of the scan's threads is in its share; guarded by ScanState::lock.
struct WorkerPlace {
  std::size_t process = 0;  // the process being examined, as an index into the share
  std::size_t handle = 0;   // the handle being asked, as an index into that process's
  uint64_t askedSince = 0;  // TickCount64 when it began on that handle (or process)
  bool left = false;        // a query did not return in time: the rest went to another thread
  bool done = false;        // it went through its share to the end
};

// The handles of one process, as the table listed them.
struct ProcessHandles {
  uint32_t pid = 0;
  std::vector<SystemHandle> handles;
};

using Share = std::vector<ProcessHandles>;

// What the scan's threads and their caller share; each thread keeps it alive when it is
// abandoned.
struct ScanState {
  std::wstring installDir;
  std::vector<uint32_t> skip;
  std::mutex lock;
  HandleScan found;  // guarded by lock
  /// Guarded by lock: the threads examining shares, each with its place, all started by the
  /// scan's first thread, which watches them; `dealt` once it has stopped starting more.
  std::vector<std::pair<std::shared_ptr<WorkerPlace>, std::unique_ptr<AbandonableWork>>> workers;
  bool dealt = false;
  /// Set when the caller gave up on the scan: its threads make no call after the one they are in.
  std::atomic<bool> abandoned{false};
};

namespace {

// At most this many threads examine processes at once. Under Wine every call of the scan is a
// round trip to the server, and two to four threads keep it busy where one leaves it waiting.
constexpr std::size_t kMaxShares = 4;
// A share smaller than this is not worth a thread of its own.
constexpr std::size_t kProcessesPerShare = 24;
// How often the first thread looks whether a query has been under way too long.
constexpr uint32_t kWatchMilliseconds = 50;

void AddHeld(ScanState& state, uint32_t pid, HeldPath held) {
  const std::lock_guard<std::mutex> guard(state.lock);
  std::vector<HeldPath>& paths = state.found.held[pid];
  for (const HeldPath& known : paths)
    if (known.path == held.path) return;
  paths.push_back(std::move(held));
}

// The first reason a process is not examined whole is the one kept. The lock is held.
void AddUnexaminedLocked(ScanState& state, const UnexaminedProcess& process) {
  for (const UnexaminedProcess& known : state.found.notExamined)
    if (known.pid == process.pid) return;
  state.found.notExamined.push_back(process);
}

void AddUnexamined(ScanState& state, const UnexaminedProcess& process) {
  const std::lock_guard<std::mutex> guard(state.lock);
  AddUnexaminedLocked(state, process);
}

// Marks the place as at `handle` of `process` from now; false when the thread is to stop.
bool Reach(ScanState& state, WorkerPlace& place, std::size_t process, std::size_t handle) {
  const uint64_t now = Sys().TickCount64();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (place.left || state.abandoned.load()) return false;
  place.process = process;
  place.handle = handle;
  place.askedSince = now;
  return true;
}

// Whether a path without its volume ("\folder\file") may lie in the install dir.
bool MayLieInInstallDir(const std::wstring& withoutVolume, const std::wstring& installDir) {
  const std::size_t colon = installDir.find(L':');
  const std::wstring dir =
      colon == 1 ? installDir.substr(2)
                 : (installDir.compare(0, 2, L"\\\\") == 0 ? installDir.substr(1) : installDir);
  return FileInInstallDir(withoutVolume, dir) || FoldAsciiCase(withoutVolume) == FoldAsciiCase(dir);
}

// The handles of one process from `first` on, its index in the share `index`.
void ScanProcess(ScanState& state, WorkerPlace& place, std::size_t index, Handle process,
                 const ProcessHandles& of, std::size_t first, bool onlyKnownTypes,
                 std::map<uint16_t, bool>* fileTypes) {
  Platform& sys = Sys();
  const uint32_t pid = of.pid;
  const std::vector<SystemHandle>& handles = of.handles;
  const auto fail = [&] {
    const uint32_t error = sys.GetLastError();
    AddUnexamined(
        state, {pid, UnexaminedWhy::kError, error != 0 ? error : win::kErrorInvalidHandle, true});
  };
  const auto tooMany = [&] {
    AddUnexamined(state, {pid, UnexaminedWhy::kTooManyHandles, 0, true});
  };
  // With the type of files known, the files are counted before any is asked.
  if (onlyKnownTypes) {
    std::size_t files = 0;
    for (const SystemHandle& entry : handles) {
      const auto type = fileTypes->find(entry.typeIndex);
      if (type != fileTypes->end() && type->second) ++files;
    }
    if (files > kMaxHandlesAskedPerProcess) return tooMany();
  }
  std::size_t asked = 0;
  for (std::size_t i = first; i < handles.size(); ++i) {
    const SystemHandle& entry = handles[i];
    auto type = fileTypes->find(entry.typeIndex);
    if (type != fileTypes->end() && !type->second) continue;
    if (type == fileTypes->end() && onlyKnownTypes) continue;
    if (++asked > kMaxHandlesAskedPerProcess) return tooMany();
    if (!Reach(state, place, index, i)) return;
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
      const uint32_t error = sys.GetLastError();
      if (error == win::kErrorInvalidHandle) continue;
      // A file whose name cannot be had (a path too long for Wine's query, a share gone away)
      // fails its process only where its path without the volume may lie in the install dir.
      std::wstring withoutVolume;
      if (sys.GetFileNameWithoutVolume(copy, &withoutVolume) &&
          !MayLieInInstallDir(withoutVolume, state.installDir))
        continue;
      sys.SetLastError(error);
      fail();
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

// Examines the processes of one share from the handle `firstHandle` of the process `first` on,
// each through a handle opened for duplication; the thread's own copy of the types learnt so far
// grows with the types it meets.
void ScanShare(ScanState& state, const std::shared_ptr<const Share>& share,
               const std::shared_ptr<WorkerPlace>& place, std::size_t first,
               std::size_t firstHandle, std::map<uint16_t, bool> fileTypes, bool onlyKnownTypes) {
  Platform& sys = Sys();
  for (std::size_t index = first; index < share->size(); ++index) {
    const ProcessHandles& process = (*share)[index];
    if (!Reach(state, *place, index, index == first ? firstHandle : 0)) return;
    const uint32_t pid = process.pid;
    ScopedHandle opened(sys.OpenProcess(win::kProcessDupHandle, false, pid));
    if (!opened) {
      const uint32_t error = sys.GetLastError();
      // A process that ended since the table was read holds nothing any more.
      if (error != win::kErrorInvalidParameter)
        AddUnexamined(state, {pid, UnexaminedWhy::kError, error, false,
                              error == win::kErrorAccessDenied && SystemProtected(pid)});
      continue;
    }
    ScanProcess(state, *place, index, opened.get(), process, index == first ? firstHandle : 0,
                onlyKnownTypes, &fileTypes);
  }
  const std::lock_guard<std::mutex> guard(state.lock);
  place->done = true;
}

// Starts a thread on a share from a place in it; one that cannot have a thread is examined here.
void StartWorker(const std::shared_ptr<ScanState>& shared, std::shared_ptr<const Share> share,
                 std::size_t first, std::size_t firstHandle,
                 const std::map<uint16_t, bool>& fileTypes, bool onlyKnownTypes) {
  ScanState& state = *shared;
  auto place = std::make_shared<WorkerPlace>();
  place->process = first;
  place->handle = firstHandle;
  place->askedSince = Sys().TickCount64();
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    state.workers.push_back({place, nullptr});
  }
  std::unique_ptr<AbandonableWork> work =
      Sys().StartAbandonable([shared, share, place, first, firstHandle, fileTypes, onlyKnownTypes] {
        ScanShare(*shared, share, place, first, firstHandle, fileTypes, onlyKnownTypes);
      });
  if (!work) {
    ScanShare(state, share, place, first, firstHandle, fileTypes, onlyKnownTypes);
    return;
  }
  const std::lock_guard<std::mutex> guard(state.lock);
  for (auto& worker : state.workers)
    if (worker.first == place) worker.second = std::move(work);
}

// Whether every thread has gone through its share, or handed what was left of it on. The lock is
// held.
bool SettledLocked(const ScanState& state) {
  if (!state.dealt) return false;
  for (const auto& worker : state.workers)
    if (!worker.first->done && !worker.first->left) return false;
  return true;
}

// A share thread, and the share and types it started with, as the watch knows them.
struct Watched {
  std::shared_ptr<WorkerPlace> place;
  std::shared_ptr<const Share> share;
};

// Watches the share threads until each has ended: one whose query has been under way longer than
// kHandleQueryMilliseconds is left in it, its process counted as not examined whole, and the
// rest of its share handed to a fresh thread, kMaxStuckQueries times at most.
void WatchWorkers(const std::shared_ptr<ScanState>& shared, std::vector<Watched> watched,
                  const std::map<uint16_t, bool>& fileTypes, bool onlyKnownTypes) {
  ScanState& state = *shared;
  Platform& sys = Sys();
  std::size_t stuck = 0;
  while (!state.abandoned.load()) {
    struct Handover {
      std::shared_ptr<const Share> share;
      std::size_t process;
      std::size_t handle;
    };
    std::vector<Handover> handovers;
    AbandonableWork* running = nullptr;
    bool anyRunning = false;
    {
      const uint64_t now = sys.TickCount64();
      const std::lock_guard<std::mutex> guard(state.lock);
      for (std::size_t i = 0; i < watched.size(); ++i) {
        WorkerPlace& place = *watched[i].place;
        if (place.done || place.left) continue;
        AbandonableWork* work = nullptr;
        for (const auto& worker : state.workers)
          if (worker.first == watched[i].place) work = worker.second.get();
        if (work != nullptr && stuck < kMaxStuckQueries && now >= place.askedSince &&
            now - place.askedSince >= kHandleQueryMilliseconds) {
          place.left = true;
          ++stuck;
          AddUnexaminedLocked(state, {(*watched[i].share)[place.process].pid,
                                      UnexaminedWhy::kQueryBlocked, 0, true});
          handovers.push_back({watched[i].share, place.process, place.handle + 1});
          continue;
        }
        anyRunning = true;
        if (running == nullptr) running = work;
      }
    }
    for (const Handover& handover : handovers) {
      StartWorker(shared, handover.share, handover.process, handover.handle, fileTypes,
                  onlyKnownTypes);
      const std::lock_guard<std::mutex> guard(state.lock);
      watched.push_back({state.workers.back().first, handover.share});
    }
    if (!handovers.empty()) continue;
    // Past the last hand-over a stuck thread is waited for by the caller, up to its deadline.
    if (!anyRunning || running == nullptr || stuck >= kMaxStuckQueries) break;
    running->Wait(kWatchMilliseconds);
  }
  const std::lock_guard<std::mutex> guard(state.lock);
  state.dealt = true;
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
  std::vector<Share> shares(count);
  for (std::size_t i = 0; i < processes.size(); ++i)
    shares[i % count].push_back(std::move(processes[i]));
  // Every share gets a thread of its own, which this one watches; one that cannot have one is
  // examined here.
  std::vector<Watched> watched;
  for (Share& share : shares) {
    if (state.abandoned.load()) break;
    auto owned = std::make_shared<const Share>(std::move(share));
    StartWorker(shared, owned, 0, 0, fileTypes, onlyKnownTypes);
    const std::lock_guard<std::mutex> guard(state.lock);
    watched.push_back({state.workers.back().first, owned});
  }
  WatchWorkers(shared, std::move(watched), fileTypes, onlyKnownTypes);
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
  if (work_->Wait(left())) {
    // The first thread has started every share thread by the time it ends, and left those whose
    // query did not return; the others are waited for.
    std::vector<AbandonableWork*> running;
    {
      const std::lock_guard<std::mutex> guard(state_->lock);
      for (const auto& worker : state_->workers)
        if (!worker.first->done && !worker.first->left && worker.second)
          running.push_back(worker.second.get());
    }
    for (AbandonableWork* work : running)
      if (!work->Wait(left())) break;
  }
  const std::lock_guard<std::mutex> guard(state_->lock);
  HandleScan found = state_->found;
  if (SettledLocked(*state_)) found.ended = true;
  if (!found.ended) state_->abandoned = true;
  return found;
}

}  // namespace vexa
