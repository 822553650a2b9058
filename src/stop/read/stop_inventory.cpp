#include "stop/read/stop_inventory.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "exclude/token_match.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "platform/path_case.h"
#include "platform/scoped_handle.h"
#include "procinfo/nt_proc_info.h"
#include "procinfo/proc_info.h"
#include "stop/read/restarter_read.h"
#include "stop/rules/belonging.h"

namespace vexa {

namespace {

constexpr uint32_t kSystemProcessId = 4;

bool Contains(const std::vector<uint32_t>& pids, uint32_t pid) {
  for (const uint32_t member : pids)
    if (member == pid) return true;
  return false;
}

// Every module of the process that lies in the install dir, in load order, and its executable;
// false when none does or its module list cannot be read.
bool FindHeldModules(uint32_t pid, const std::wstring& installDir, std::wstring* exePath,
                     std::vector<HeldPath>* held) {
  Platform& sys = Sys();
  ScopedHandle process(
      sys.OpenProcess(win::kProcessQueryInformation | win::kProcessVmRead, false, pid));
  if (!process) return false;
  std::vector<std::wstring> paths;
  if (!sys.EnumProcessModulePaths(process.get(), &paths)) {
    const uint32_t error = sys.GetLastError();
    LogDebug() << L"The modules of process " << pid << L" could not be read (" << error << L")."
               << EndLine;
    return false;
  }
  for (const std::wstring& path : paths)
    if (FileInInstallDir(path, installDir)) held->push_back({path, HeldKind::kModule});
  if (held->empty()) return false;
  *exePath = paths.front();
  return true;
}

// The first module of the process that lies in the install dir; false when none does or its
// module list cannot be read.
bool FindHeldModule(uint32_t pid, const std::wstring& installDir, std::wstring* exePath,
                    std::wstring* module) {
  std::vector<HeldPath> held;
  if (!FindHeldModules(pid, installDir, exePath, &held)) return false;
  *module = held.front().path;
  return true;
}

bool DependsOn(const ServiceFacts& service, const std::wstring& folded) {
  for (const std::wstring& dependency : service.dependencies)
    if (FoldAsciiCase(dependency) == folded) return true;
  return false;
}

// The active services that depend on `name`, directly or not, learnt from the configurations:
// dependents of dependents first, as the service manager lists them.
std::vector<std::wstring> DependentsFromConfigs(const std::vector<ServiceRecord>& services,
                                                const std::wstring& name) {
  std::vector<std::wstring> dependents;
  std::vector<bool> seen(services.size(), false);
  std::function<void(const std::wstring&)> visit = [&](const std::wstring& of) {
    const std::wstring folded = FoldAsciiCase(of);
    for (std::size_t i = 0; i < services.size(); ++i) {
      if (seen[i] || !DependsOn(services[i].facts, folded)) continue;
      seen[i] = true;
      visit(services[i].facts.name);
      if (IsServiceActive(services[i].facts.state)) dependents.push_back(services[i].facts.name);
    }
  };
  visit(name);
  return dependents;
}

void ReadServices(StopInventory* inventory) {
  ServiceManager manager;
  uint32_t error = 0;
  std::vector<ServiceFacts> services;
  // Only a running service decides what is stopped, and how: the stopped ones are read later.
  if (!manager.Open(&error) || !manager.ListServices(&services, &error, true)) {
    inventory->serviceError = error;
    return;
  }
  inventory->serviceListRead = true;
  for (ServiceFacts& facts : services) {
    ServiceRecord record;
    record.member = ServiceInInstallDir(facts, inventory->installDir);
    record.configLeft = !IsServiceActive(facts.state);
    record.facts = std::move(facts);
    inventory->services.push_back(std::move(record));
  }
  for (ServiceRecord& record : inventory->services) {
    if (!record.member || !IsServiceActive(record.facts.state)) continue;
    record.dependentsRead = manager.ReadDependents(record.facts.name, &record.dependents, &error);
    // A manager that lists no dependents (Wine's tracks none) still stored what each service
    // depends on: the same order comes from the configurations of the running services.
    if (record.dependents.empty())
      record.dependents = DependentsFromConfigs(inventory->services, record.facts.name);
  }
}

}  // namespace

void ReadProtection(ProcessFacts* process) {
  process->isProtected = IsProtectedProcess(process->pid);
  process->isCritical = IsCriticalProcessId(process->pid);
}

bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members,
                 bool keepForTermination) {
  members->clear();
  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  if (GetProcessList(pidList, provider, true, keepForTermination) < 0) return false;
  for (uint32_t pid : pidList) {
    ProcessFacts facts;
    facts.pid = pid;
    provider->GetProcessInfo(pid, facts.exePath, facts.commandLine, 1);
    bool criticalRead = false;
    if (const ProcessEntry* examined = provider->Examined(pid)) {
      facts.unreadable = examined->Unreadable;
      facts.wholeCommandLine = examined->WholeCommandLine;
      facts.creationTime = examined->CreationTime;
      facts.parentPid = examined->ParentProcessId;
      criticalRead = examined->CriticalRead;
      facts.isCritical = examined->Critical;
      facts.mayOwnWindows = examined->MayOwnWindows;
      facts.opened = examined->Opened;
    }
    facts.belonging = BelongsToInstallDir(facts.exePath, facts.commandLine, installDir);
    // The provider found it, so it belongs even when its facts have become unreadable since.
    if (facts.belonging == Belonging::kNone) facts.belonging = Belonging::kCommandLine;
    // What the snapshot did not learn is asked of the process.
    if (facts.creationTime == 0 || facts.parentPid == 0) {
      uint64_t created = 0;
      uint32_t parent = 0;
      if (Sys().GetProcessLineage(pid, &parent, &created)) {
        if (facts.parentPid == 0) facts.parentPid = parent;
        if (facts.creationTime == 0) facts.creationTime = created;
      }
    }
    if (criticalRead)
      facts.isProtected = IsProtectedProcess(pid);
    else
      ReadProtection(&facts);
    members->push_back(std::move(facts));
  }
  ReadParents(members);
  return true;
}

void ReadParents(std::vector<ProcessFacts>* processes) {
  struct Parent {
    bool gone = false;
    uint64_t created = 0;
  };
  std::map<uint32_t, Parent> asked;
  std::map<uint32_t, uint64_t> listed;
  for (const ProcessFacts& process : *processes) listed.emplace(process.pid, process.creationTime);
  Platform& sys = Sys();
  for (ProcessFacts& process : *processes) {
    if (process.parentPid == 0 || process.parentPid == process.pid) continue;
    Parent parent;
    if (const auto found = listed.find(process.parentPid); found != listed.end()) {
      parent.created = found->second;
    } else if (const auto known = asked.find(process.parentPid); known != asked.end()) {
      parent = known->second;
    } else {
      uint32_t grandParent = 0;
      if (!sys.GetProcessLineage(process.parentPid, &grandParent, &parent.created)) {
        parent.created = 0;
        parent.gone = sys.GetLastError() == win::kErrorInvalidParameter;
      }
      asked.emplace(process.parentPid, parent);
    }
    // Creation times are what tell a parent from a later process that got its ID.
    if (parent.created != 0 && process.creationTime != 0 && parent.created > process.creationTime)
      parent = {true, 0};
    process.parentGone = parent.gone;
    process.parentCreationTime = parent.created;
  }
}

ProcessFacts DescribeProcess(uint32_t pid) {
  ProcessFacts facts;
  facts.pid = pid;
  NtProcInfo reader;
  reader.GetProcessInfo(pid, facts.exePath, facts.commandLine, 0);
  uint64_t created = 0;
  Sys().GetProcessLineage(pid, &facts.parentPid, &created);
  facts.creationTime = created;
  ReadProtection(&facts);
  return facts;
}

std::vector<HolderFacts> FindHolders(const std::wstring& installDir,
                                     const std::vector<uint32_t>& members) {
  std::vector<HolderFacts> holders;
  std::vector<uint32_t> all;
  NtProcInfo ids;
  if (ids.EnumProcessIds(all) < 0) {
    const uint32_t error = Sys().GetLastError();
    LogDebug() << L"EnumProcesses failed with (" << error << L"): no holders are looked for."
               << EndLine;
    return holders;
  }
  for (uint32_t pid : all) {
    if (Contains(members, pid)) continue;
    HolderFacts holder;
    std::wstring exePath;
    if (!FindHeldModule(pid, installDir, &exePath, &holder.module)) continue;
    holder.process = DescribeProcess(pid);
    if (holder.process.exePath.empty()) holder.process.exePath = exePath;
    // One that started since the members were read is a member, not a holder.
    if (BelongsToInstallDir(holder.process.exePath, holder.process.commandLine, installDir) !=
        Belonging::kNone)
      continue;
    holders.push_back(std::move(holder));
  }
  return holders;
}

namespace {}  // namespace

std::wstring HolderSearch::Problem() const {
  if (!processListRead) return L"the process list could not be read";
  if (!scanStarted) return L"the handle scan could not be started";
  if (!handleTableRead)
    return L"the handle table could not be read: error " + std::to_wstring(handleTableError);
  if (scanCutShort) return L"the handle scan did not end by the deadline";
  if (notExamined.size() == 1) return L"1 process could not be examined";
  if (!notExamined.empty())
    return std::to_wstring(notExamined.size()) + L" processes could not be examined";
  return std::wstring();
}

std::vector<const HolderFacts*> HolderSearch::HoldersOf(const std::wstring& path) const {
  return HoldersOfPath(holders, path);
}

std::vector<const HolderFacts*> HoldersOfPath(const std::vector<HolderFacts>& holders,
                                              const std::wstring& path) {
  std::vector<const HolderFacts*> found;
  const std::wstring folded = PathCaseKey(path);
  for (const HolderFacts& holder : holders) {
    for (const HeldPath& held : holder.held) {
      if (PathCaseKey(held.path) != folded) continue;
      found.push_back(&holder);
      break;
    }
  }
  return found;
}

namespace {

std::vector<uint32_t> SkippedBySearch(const std::vector<uint32_t>& members) {
  std::vector<uint32_t> skip = members;
  skip.push_back(Sys().GetCurrentProcessId());
  return skip;
}

}  // namespace

StartedHolderSearch::StartedHolderSearch(const std::wstring& installDir,
                                         const std::vector<uint32_t>& members)
    : installDir_(installDir), scanner_(installDir, SkippedBySearch(members)) {}

StartedHolderSearch::~StartedHolderSearch() = default;

HolderSearch StartedHolderSearch::Finish(const std::vector<uint32_t>& members,
                                         uint32_t scanMilliseconds) {
  const std::wstring& installDir = installDir_;
  HolderSearch search;
  std::vector<uint32_t> all;
  NtProcInfo ids;
  if (ids.EnumProcessIds(all) < 0) {
    const uint32_t error = Sys().GetLastError();
    LogDebug() << L"EnumProcesses failed with (" << error << L"): no holders are looked for."
               << EndLine;
    return search;
  }
  search.processListRead = true;
  const std::vector<uint32_t> skip = SkippedBySearch(members);
  // The handles are looked at on the scan's threads while the module lists are read here.
  // What each process holds, modules first; the executable path a module list gave.
  std::map<uint32_t, std::vector<HeldPath>> held;
  std::map<uint32_t, std::wstring> exePaths;
  for (const uint32_t pid : all) {
    if (Contains(skip, pid)) continue;
    std::wstring exePath;
    std::vector<HeldPath> modules;
    if (!FindHeldModules(pid, installDir, &exePath, &modules)) continue;
    held[pid] = std::move(modules);
    exePaths[pid] = std::move(exePath);
  }
  // The scan has had the time the module lists took, and may take `scanMilliseconds` more.
  HandleScan scan = scanner_.Finish(Sys().TickCount64() + scanMilliseconds);
  // A member found since the scan began (one that came back, and was terminated) is no holder.
  for (auto it = scan.held.begin(); it != scan.held.end();)
    it = Contains(skip, it->first) ? scan.held.erase(it) : std::next(it);
  scan.notExamined.erase(std::remove_if(scan.notExamined.begin(), scan.notExamined.end(),
                                        [&skip](const UnexaminedProcess& process) {
                                          return Contains(skip, process.pid);
                                        }),
                         scan.notExamined.end());
  search.scanStarted = scan.started;
  search.handleTableRead = scan.tableRead;
  search.handleTableError = scan.tableError;
  search.scanCutShort = scan.started && scan.tableRead && !scan.ended;
  if (!scan.started)
    LogDebug() << L"The handle scan could not be started (" << scan.tableError << L")." << EndLine;
  else if (!scan.tableRead)
    LogDebug() << L"The handle table could not be read (" << scan.tableError << L")." << EndLine;
  for (auto& [pid, paths] : scan.held)
    for (HeldPath& path : paths) held[pid].push_back(std::move(path));
  // One that started since the members were read is a member, not a holder.
  const auto belongs = [&installDir](const ProcessFacts& process) {
    return BelongsToInstallDir(process.exePath, process.commandLine, installDir) !=
           Belonging::kNone;
  };
  for (auto& [pid, paths] : held) {
    HolderFacts holder;
    holder.process = DescribeProcess(pid);
    // The System process holds files for the kernel (a file served to the network, a driver's):
    // it is reported, never terminated, although it cannot be asked whether it is critical.
    if (pid == kSystemProcessId) holder.process.isCritical = true;
    if (holder.process.exePath.empty()) holder.process.exePath = exePaths[pid];
    if (belongs(holder.process)) continue;
    for (const HeldPath& path : paths)
      if (path.kind == HeldKind::kModule && holder.module.empty()) holder.module = path.path;
    holder.held = std::move(paths);
    search.holders.push_back(std::move(holder));
  }
  for (const UnexaminedProcess& process : scan.notExamined) {
    if (process.why == UnexaminedWhy::kTooManyHandles)
      LogDebug() << L"Process " << process.pid << L" holds more than "
                 << std::to_wstring(kMaxHandlesAskedPerProcess)
                 << L" file handles: they were not asked." << EndLine;
    else if (process.why == UnexaminedWhy::kQueryBlocked)
      LogDebug() << L"A query on a handle of process " << process.pid << L" did not return within "
                 << std::to_wstring(kHandleQueryMilliseconds)
                 << L" ms: its other handles were asked on." << EndLine;
    else
      LogDebug() << L"The handles of process " << process.pid << L" could not "
                 << (process.opened ? L"all be examined (" : L"be examined (") << process.error
                 << L")." << EndLine;
    // Every Windows machine has such processes, so they cannot make every stop uncertain; a file
    // of the install dir that one of them holds without sharing is still found by the proof.
    if (process.systemProtected) {
      LogDebug() << L"Process " << process.pid
                 << L" is protected by the system: its files are left to the proof." << EndLine;
      continue;
    }
    UnexaminedHolder unexamined;
    unexamined.process = DescribeProcess(process.pid);
    if (belongs(unexamined.process)) continue;
    unexamined.why = process.why;
    unexamined.error = process.error;
    unexamined.opened = process.opened;
    search.notExamined.push_back(std::move(unexamined));
  }
  return search;
}

HolderSearch SearchHolders(const std::wstring& installDir, const std::vector<uint32_t>& members,
                           uint32_t scanMilliseconds) {
  return StartedHolderSearch(installDir, members).Finish(members, scanMilliseconds);
}

StopInventory ReadStopInventory(const std::wstring& installDir,
                                const std::function<bool(const StopInventory&)>& prepareWindows,
                                bool readHolders, uint32_t holderScanMilliseconds,
                                bool keepForTermination) {
  StopInventory inventory;
  inventory.installDir = installDir;
  // The service manager answers from a process of its own: the services are read while the
  // processes are, and their log lines follow those of the processes as if read after them.
  StopInventory listed;
  listed.installDir = installDir;
  LogCapture serviceLog;
  std::unique_ptr<BesideWork> services = Sys().StartBeside([&listed, &serviceLog] {
    const LogCapture::Scope held(serviceLog);
    ReadServices(&listed);
  });
  inventory.processListRead = ScanMembers(installDir, &inventory.members, keepForTermination);
  if (inventory.processListRead && prepareWindows && prepareWindows(inventory))
    Sys().PrepareWindowList();
  services->Join();
  serviceLog.Replay();
  if (!inventory.processListRead) return inventory;
  inventory.serviceListRead = listed.serviceListRead;
  inventory.serviceError = listed.serviceError;
  inventory.services = std::move(listed.services);
  if (!inventory.serviceListRead) return inventory;
  inventory.restarters = ReadRunValues(installDir);
  if (!readHolders) return inventory;
  std::vector<uint32_t> members;
  for (const ProcessFacts& member : inventory.members) members.push_back(member.pid);
  HolderSearch search = SearchHolders(installDir, members, holderScanMilliseconds);
  inventory.holderProblem = search.Problem();
  inventory.holders = std::move(search.holders);
  inventory.unexaminedHolders = std::move(search.notExamined);
  inventory.holdersRead = true;
  return inventory;
}

}  // namespace vexa
