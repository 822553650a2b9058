#include "stop/rules/stop_plan.h"

#include "exclude/token_match.h"

namespace vexa {

namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::size_t FindService(const StopInventory& inventory, const std::wstring& name) {
  const std::wstring folded = FoldAsciiCase(name);
  for (std::size_t i = 0; i < inventory.services.size(); ++i)
    if (FoldAsciiCase(inventory.services[i].facts.name) == folded) return i;
  return kNotFound;
}

std::size_t FindMember(const StopInventory& inventory, uint32_t pid) {
  if (pid == 0) return kNotFound;
  for (std::size_t i = 0; i < inventory.members.size(); ++i)
    if (inventory.members[i].pid == pid) return i;
  return kNotFound;
}

// A process that runs a service from outside the install dir serves more than the installation.
// Whether the process runs a service, the installation's included (a shared host whose services
// are all the installation's ServiceDlls).
bool HostsServices(const StopInventory& inventory, uint32_t pid) {
  for (const ServiceRecord& record : inventory.services)
    if (IsServiceActive(record.facts.state) && record.facts.processId == pid) return true;
  return false;
}

bool HostsOutsideServices(const StopInventory& inventory, uint32_t pid) {
  for (const ServiceRecord& record : inventory.services)
    if (!record.member && IsServiceActive(record.facts.state) && record.facts.processId == pid)
      return true;
  return false;
}

ServiceStep PlanService(const StopInventory& inventory, std::size_t index,
                        const std::vector<std::wstring>& excludes) {
  const ServiceRecord& record = inventory.services[index];
  ServiceStep step;
  step.service = index;
  if (!IsServiceActive(record.facts.state)) {
    step.action = ServiceAction::kNotRunning;
    return step;
  }
  const std::size_t host = FindMember(inventory, record.facts.processId);
  const KeepReason hostReason =
      host == kNotFound ? KeepReason::kNone
                        : MemberKeepReason(inventory, inventory.members[host], excludes);
  // Stopping a service ends the process it runs in when nothing else runs there: a kept process
  // keeps its service.
  if (hostReason == KeepReason::kProtected || hostReason == KeepReason::kCritical ||
      hostReason == KeepReason::kExcluded) {
    step.action = ServiceAction::kSkip;
    step.skipReason = hostReason;
    return step;
  }
  if (!record.member) {
    step.noForceReason = record.facts.configRead ? L"it does not belong to the install dir"
                                                 : L"its configuration could not be read";
    step.noForceCode =
        record.facts.configRead ? NoteCode::kNotInInstallDir : NoteCode::kConfigUnreadable;
  } else if (record.facts.processId == 0) {
    step.noForceReason = L"its process is not known";
    step.noForceCode = NoteCode::kProcessUnknown;
  } else if (host == kNotFound) {
    step.noForceReason = L"its process runs from outside the install dir";
    step.noForceCode = NoteCode::kProcessOutside;
  } else if (hostReason != KeepReason::kNone) {
    step.noForceReason = std::wstring(L"its process ") + KeepReasonText(hostReason);
    step.noForceCode = KeepReasonCode(hostReason);
  } else {
    step.mayForce = true;
  }
  return step;
}

}  // namespace

// Columns: reason, text, code.
const std::vector<KeepReasonRow>& KeepReasonRows() {
  using R = KeepReason;
  static const std::vector<KeepReasonRow> kRows = {
      {R::kNone, L"", NoteCode::kNone},
      {R::kProtected, L"vexa or one of its ancestors", NoteCode::kProtected},
      {R::kCritical, L"critical to the system", NoteCode::kCritical},
      {R::kExcluded, L"excluded", NoteCode::kExcluded},
      {R::kHostsOutsideServices, L"hosts services from outside the install dir",
       NoteCode::kHostsOutsideServices},
      {R::kHostsServices, L"hosts services: stopped through them, never terminated as a holder",
       NoteCode::kHostsServices},
      {R::kUnreadable, L"its command line cannot be read", NoteCode::kUnreadable},
  };
  return kRows;
}

namespace {
const KeepReasonRow& KeepReasonRowOf(KeepReason reason) {
  for (const KeepReasonRow& row : KeepReasonRows())
    if (row.reason == reason) return row;
  return KeepReasonRows().front();
}
}  // namespace

const wchar_t* KeepReasonText(KeepReason reason) { return KeepReasonRowOf(reason).text; }

NoteCode KeepReasonCode(KeepReason reason) { return KeepReasonRowOf(reason).code; }

KeepReason MemberKeepReason(const StopInventory& inventory, const ProcessFacts& process,
                            const std::vector<std::wstring>& excludes) {
  const KeepReason reason = KeepReasonOf(process, excludes);
  if (reason != KeepReason::kNone) return reason;
  return HostsOutsideServices(inventory, process.pid) ? KeepReason::kHostsOutsideServices
                                                      : KeepReason::kNone;
}

KeepReason KeepReasonOf(const ProcessFacts& process, const std::vector<std::wstring>& excludes) {
  if (process.isProtected) return KeepReason::kProtected;
  if (process.isCritical) return KeepReason::kCritical;
  if (IsExcludedBy(excludes, process.exePath, process.commandLine) == 1)
    return KeepReason::kExcluded;
  // Its command line could name an exclusion entry and cannot be read: it is not terminated.
  if (process.unreadable) return KeepReason::kUnreadable;
  return KeepReason::kNone;
}

bool AnyMayBeAskedToClose(const StopInventory& inventory,
                          const std::vector<std::wstring>& excludes) {
  for (const ProcessFacts& member : inventory.members)
    if (member.mayOwnWindows && MemberKeepReason(inventory, member, excludes) == KeepReason::kNone)
      return true;
  return false;
}

StopPlan MakeStopPlan(const StopInventory& inventory, const std::vector<std::wstring>& excludes,
                      const StopOptions& options) {
  StopPlan plan;
  std::vector<bool> scheduled(inventory.services.size(), false);
  auto schedule = [&](std::size_t index, const std::wstring& dependentOf) {
    scheduled[index] = true;
    ServiceStep step = PlanService(inventory, index, excludes);
    step.dependentOf = dependentOf;
    plan.services.push_back(std::move(step));
  };
  for (std::size_t i = 0; i < inventory.services.size(); ++i) {
    const ServiceRecord& record = inventory.services[i];
    if (!record.member || scheduled[i]) continue;
    // What depends on a service has to stop before it can.
    if (IsServiceActive(record.facts.state)) {
      for (const std::wstring& dependent : record.dependents) {
        const std::size_t j = FindService(inventory, dependent);
        if (j == kNotFound || scheduled[j]) continue;
        schedule(j, inventory.services[j].member ? std::wstring() : record.facts.name);
      }
    }
    schedule(i, std::wstring());
  }

  for (std::size_t i = 0; i < inventory.members.size(); ++i) {
    ProcessStep step;
    step.member = i;
    step.reason = MemberKeepReason(inventory, inventory.members[i], excludes);
    step.action =
        step.reason == KeepReason::kNone ? ProcessAction::kTerminate : ProcessAction::kSkip;
    // Only what is going to be terminated anyway is asked first: a kept process is never asked.
    step.askToClose = step.action == ProcessAction::kTerminate && options.graceSeconds > 0 &&
                      inventory.members[i].mayOwnWindows;
    plan.processes.push_back(step);
  }

  plan.holders = PlanHolders(inventory, inventory.holders, excludes, options);
  return plan;
}

std::vector<HolderStep> PlanHolders(const StopInventory& inventory,
                                    const std::vector<HolderFacts>& holders,
                                    const std::vector<std::wstring>& excludes,
                                    const StopOptions& options) {
  std::vector<HolderStep> steps;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    HolderStep step;
    step.holder = i;
    step.reason = MemberKeepReason(inventory, holders[i].process, excludes);
    // A service host is stopped through its services, which the stop has asked already; ending
    // it as a holder would take services down behind the manager's back.
    if (step.reason == KeepReason::kNone && HostsServices(inventory, holders[i].process.pid))
      step.reason = KeepReason::kHostsServices;
    if (step.reason != KeepReason::kNone)
      step.action = HolderAction::kSkip;
    else
      step.action = options.killHolders ? HolderAction::kTerminate : HolderAction::kLeave;
    step.askToClose = step.action == HolderAction::kTerminate && options.graceSeconds > 0 &&
                      holders[i].process.mayOwnWindows;
    steps.push_back(step);
  }
  return steps;
}

}  // namespace vexa
