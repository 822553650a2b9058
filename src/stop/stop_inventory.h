// The inventory of a stop: facts only, read once through the seam. What belongs to the install
// dir and why, the services with their state and dependents, and the holders of its files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "services/service_manager.h"
#include "stop/belonging.h"
#include "stop/holder_scan.h"

namespace vexa {

/// A process with the facts the plan decides on.
struct ProcessFacts {
  uint32_t pid = 0;
  std::wstring exePath;
  std::wstring commandLine;
  /// The command line whole when it holds a zero character (commandLine, which decides, stops
  /// there): what the report shows.
  std::wstring wholeCommandLine;
  Belonging belonging = Belonging::kNone;
  uint32_t parentPid = 0;
  /// When the parent was created (0: not known). A parent is taken for one only when it was
  /// created before its child: an ID that names a later process was reused.
  uint64_t parentCreationTime = 0;
  /// The parent had ended when the process was read: its ID named no process, or a process created
  /// after this one. Nothing outside can bring this one back through it.
  bool parentGone = false;
  bool isProtected = false;  // vexa itself or one of its ancestors
  bool isCritical = false;
  /// Its environment block could not be read: it belongs by the image path the kernel keeps for it,
  /// and its command line, which could decide exclusion, is unknown.
  bool unreadable = false;
  /// When it was created, as the snapshot saw it (0: not known); a kill checks it first.
  uint64_t creationTime = 0;
  /// False when the snapshot saw that it has not loaded the window library: it has no window to
  /// be asked to close through.
  bool mayOwnWindows = true;
  /// The handle the inventory read it through, with the rights to end it: it is ended through that
  /// handle. Null when none was kept (a dry run, a later scan, a process that refused them).
  std::shared_ptr<ScopedHandle> opened;
};

/// A service, whether it belongs to the install dir, and the services that depend on it.
struct ServiceRecord {
  ServiceFacts facts;
  bool member = false;  // its program or its ServiceDll lies in the install dir
  /// Not running when listed: its configuration, and with it whether it belongs, is left for
  /// the stop to read once the members are down (StopActions::ReadServiceConfig).
  bool configLeft = false;
  bool dependentsRead = true;
  std::vector<std::wstring> dependents;  // active ones, in the order they must be stopped
};

/// A process from elsewhere with a module of the install dir loaded, or a file or folder of it
/// open.
struct HolderFacts {
  ProcessFacts process;
  std::wstring module;  // the first module of the install dir it has loaded; empty when none
  /// Everything it holds of the install dir, its modules first, each path once.
  std::vector<HeldPath> held = {};
};

/// A process from elsewhere whose handles could not be looked at.
struct UnexaminedHolder {
  ProcessFacts process;
  uint32_t error = 0;
  bool opened = false;  // false: it could not be opened; true: some of its handles not asked
};

/// What a search for holders found, and what it could not tell.
struct HolderSearch {
  std::vector<HolderFacts> holders;
  std::vector<UnexaminedHolder> notExamined;
  bool processListRead = false;
  bool scanStarted = false;
  bool handleTableRead = false;
  uint32_t handleTableError = 0;
  /// The handle scan had not ended by its deadline.
  bool scanCutShort = false;

  /// Nothing was left unknown: every process was looked at whole.
  bool Complete() const {
    return processListRead && handleTableRead && !scanCutShort && notExamined.empty();
  }
  /// Why the search is not complete, in words for the report; empty when it is.
  std::wstring Problem() const;
  /// The holders of one path (a file or folder, letter case ignored), in the order found.
  std::vector<const HolderFacts*> HoldersOf(const std::wstring& path) const;
};

struct StopInventory {
  std::wstring installDir;
  bool processListRead = false;
  bool serviceListRead = false;
  uint32_t serviceError = 0;  // why the service list could not be read
  std::vector<ProcessFacts> members;
  std::vector<ServiceRecord> services;  // every service of the machine, members marked
  /// False when the holders were left for the stop to look for once the members are down.
  bool holdersRead = false;
  std::vector<HolderFacts> holders;
  /// Of the search the inventory made: what it could not examine, and why it is not complete.
  std::vector<UnexaminedHolder> unexaminedHolders;
  std::wstring holderProblem;
};

/// The protection facts of a process: vexa and its ancestors, critical processes.
void ReadProtection(ProcessFacts* process);

/// Reads the inventory of `installDir`. When the process list or the service list cannot be read
/// the inventory says so and stops there. The services are read beside the processes
/// (Platform::StartBeside); the configurations of those not running are left (configLeft). When
/// `prepareWindows` answers true for the members read, the window list is got ready
/// (Platform::PrepareWindowList), so that the rest of the inventory is read meanwhile. Without
/// `readHolders` the holders are not looked for (holdersRead stays false); with it their handle
/// scan is left after `holderScanMilliseconds`. With `keepForTermination` each member keeps the
/// handle it was read through (ProcessFacts::opened).
StopInventory ReadStopInventory(
    const std::wstring& installDir,
    const std::function<bool(const StopInventory&)>& prepareWindows = nullptr,
    bool readHolders = true, uint32_t holderScanMilliseconds = 5000,
    bool keepForTermination = false);

/// The processes, other than `members` and any that belongs to `installDir` by its own path or
/// command line, that have a module of the install dir loaded.
std::vector<HolderFacts> FindHolders(const std::wstring& installDir,
                                     const std::vector<uint32_t>& members);

/// The holders of one path (a file or folder, letter case ignored) among `holders`, in their order:
/// what a stop's record keeps of its search (StopRecord::holders) answers the same as the search.
std::vector<const HolderFacts*> HoldersOfPath(const std::vector<HolderFacts>& holders,
                                              const std::wstring& path);

/// The processes outside the install dir that hold it: FindHolders' module holders, and those
/// that the handle table shows with a file or folder of it open (HandleScanner, which reads the
/// handles while the module lists are read, and is left `scanMilliseconds` after they were).
/// Members and vexa itself are never looked at.
HolderSearch SearchHolders(const std::wstring& installDir, const std::vector<uint32_t>& members,
                           uint32_t scanMilliseconds);

/// SearchHolders in two steps: the handle scan starts when this is made, so that other work can
/// go on meanwhile, and Finish reads the module lists and then waits for the scan
/// `scanMilliseconds` at most. `members` at Finish are those known by then, at least the ones given
/// at the start; what the scan found of those it was not told of is dropped.
class StartedHolderSearch {
 public:
  StartedHolderSearch(const std::wstring& installDir, const std::vector<uint32_t>& members);
  ~StartedHolderSearch();
  StartedHolderSearch(const StartedHolderSearch&) = delete;
  StartedHolderSearch& operator=(const StartedHolderSearch&) = delete;

  HolderSearch Finish(const std::vector<uint32_t>& members, uint32_t scanMilliseconds);

 private:
  std::wstring installDir_;
  HandleScanner scanner_;
};

/// The members running now, read the same way as the inventory's, each with its parent's facts
/// (ReadParents); false when the list could not be had. With `keepForTermination` each keeps the
/// handle it was read through, where it granted the rights to end it (ProcessFacts::opened).
bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members,
                 bool keepForTermination = false);

/// Fills in when each process's parent was created, or that it has ended: from `processes` when the
/// parent is one of them, else asked of the parent once (Platform::GetProcessLineage). A parent
/// that cannot be asked, for any reason but that its ID names no process, is taken as running.
void ReadParents(std::vector<ProcessFacts>* processes);

/// The facts of any process (the parent of a respawned member); the paths empty when unreadable.
ProcessFacts DescribeProcess(uint32_t pid);

}  // namespace vexa
