// The inventory of a stop, read once through the seam: what belongs to the install dir and why,
// the services with their state and dependents, and the holders of its files. It reads the
// machine and changes nothing; the facts it fills in are in facts/inventory.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stop/facts/inventory.h"
#include "stop/read/holder_scan.h"

namespace vexa {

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
