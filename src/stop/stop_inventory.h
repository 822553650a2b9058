// The inventory of a stop: facts only, read once through the seam. What belongs to the install
// dir and why, the services with their state and dependents, and the holders of its files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/service_manager.h"
#include "stop/belonging.h"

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

/// A process from elsewhere with a module of the install dir loaded.
struct HolderFacts {
  ProcessFacts process;
  std::wstring module;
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
};

/// The protection facts of a process: vexa and its ancestors, critical processes.
void ReadProtection(ProcessFacts* process);

/// Reads the inventory of `installDir`. When the process list or the service list cannot be read
/// the inventory says so and stops there. The services are read beside the processes
/// (Platform::StartBeside); the configurations of those not running are left (configLeft). When
/// `prepareWindows` answers true for the members read, the window list is got ready
/// (Platform::PrepareWindowList), so that the rest of the inventory is read meanwhile. Without
/// `readHolders` the holders are not looked for (holdersRead stays false).
StopInventory ReadStopInventory(
    const std::wstring& installDir,
    const std::function<bool(const StopInventory&)>& prepareWindows = nullptr,
    bool readHolders = true);

/// The processes, other than `members` and any that belongs to `installDir` by its own path or
/// command line, that have a module of the install dir loaded.
std::vector<HolderFacts> FindHolders(const std::wstring& installDir,
                                     const std::vector<uint32_t>& members);

/// The members running now, read the same way as the inventory's, each with its parent's facts
/// (ReadParents); false when the list could not be had.
bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members);

/// Fills in when each process's parent was created, or that it has ended: from `processes` when the
/// parent is one of them, else asked of the parent once (Platform::GetProcessLineage). A parent
/// that cannot be asked, for any reason but that its ID names no process, is taken as running.
void ReadParents(std::vector<ProcessFacts>* processes);

/// The facts of any process (the parent of a respawned member); the paths empty when unreadable.
ProcessFacts DescribeProcess(uint32_t pid);

}  // namespace vexa
