#include "stop/stop_inventory.h"

#include <functional>
#include <map>
#include <memory>

#include "exclude/token_match.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "platform/scoped_handle.h"
#include "procinfo/nt_proc_info.h"
#include "procinfo/proc_info.h"

namespace vexa {

namespace {

bool Contains(const std::vector<uint32_t>& pids, uint32_t pid) {
  for (const uint32_t member : pids)
    if (member == pid) return true;
  return false;
}

// The first module of the process that lies in the install dir; false when none does or its
// module list cannot be read.
bool FindHeldModule(uint32_t pid, const std::wstring& installDir, std::wstring* exePath,
                    std::wstring* module) {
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
  for (const std::wstring& path : paths) {
    if (!FileInInstallDir(path, installDir)) continue;
    *exePath = paths.front();
    *module = path;
    return true;
  }
  return false;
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

bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members) {
  members->clear();
  std::vector<uint32_t> pidList;
  std::unique_ptr<IProcInfo> provider;
  if (GetProcessList(pidList, provider, true) < 0) return false;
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

StopInventory ReadStopInventory(const std::wstring& installDir,
                                const std::function<bool(const StopInventory&)>& prepareWindows,
                                bool readHolders) {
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
  inventory.processListRead = ScanMembers(installDir, &inventory.members);
  if (inventory.processListRead && prepareWindows && prepareWindows(inventory))
    Sys().PrepareWindowList();
  services->Join();
  serviceLog.Replay();
  if (!inventory.processListRead) return inventory;
  inventory.serviceListRead = listed.serviceListRead;
  inventory.serviceError = listed.serviceError;
  inventory.services = std::move(listed.services);
  if (!inventory.serviceListRead || !readHolders) return inventory;
  std::vector<uint32_t> members;
  for (const ProcessFacts& member : inventory.members) members.push_back(member.pid);
  inventory.holders = FindHolders(installDir, members);
  inventory.holdersRead = true;
  return inventory;
}

}  // namespace vexa
