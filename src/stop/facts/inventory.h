// The facts a stop reads of the machine: the processes, services and holders of an install dir.
// Values only, with no rule and no reading of the machine in them; read/ fills them in and rules/
// decides on them. A member may carry the handle it was read through, which the run ends it by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "report/held_paths.h"
#include "report/stop_report.h"
#include "services/service_manager.h"

namespace vexa {

/// Why a process belongs to the install dir.
enum class Belonging { kNone, kExePath, kCommandLine };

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

/// Why a process's handles were not all looked at: a call failed (with an error), it holds more
/// handles than a scan asks of one process, or a query on one of them did not return in time.
enum class UnexaminedWhy { kError, kTooManyHandles, kQueryBlocked };

/// A process from elsewhere whose handles could not be looked at.
struct UnexaminedHolder {
  ProcessFacts process;
  UnexaminedWhy why = UnexaminedWhy::kError;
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

/// A Run or RunOnce value, scheduled task or WMI consumer whose command names the install dir.
struct RestarterFacts {
  RestarterKind kind = RestarterKind::kRunValue;
  /// How the report names it: the value's whole key path and name (HKLM\SOFTWARE\...\Run\OvnTray),
  /// the task's path (\Orvane\CoreWatch), the consumer's name.
  std::wstring name;
  std::wstring program;      // what it runs, as its command names it
  std::wstring commandLine;  // the whole command: program and arguments
  bool runOnce = false;      // a RunOnce value: it runs once, at the next logon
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
  /// The restarters of the install dir that no parent shows, each read once.
  std::vector<RestarterFacts> restarters;
};

}  // namespace vexa
