// The plan of a stop as a table: an inventory in, an action and a reason per item out.
#include "stop/rules/stop_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/service_manager.h"

namespace vexa {
namespace {

ProcessFacts Process(uint32_t pid, const std::wstring& exePath) {
  ProcessFacts facts;
  facts.pid = pid;
  facts.exePath = exePath;
  facts.commandLine = exePath;
  facts.belonging = Belonging::kExePath;
  return facts;
}

ServiceRecord Service(const std::wstring& name, bool member, uint32_t pid,
                      std::vector<std::wstring> dependents = {}) {
  ServiceRecord record;
  record.facts.name = name;
  record.facts.state = pid != 0 ? win::kServiceRunning : win::kServiceStopped;
  record.facts.processId = pid;
  record.facts.configRead = true;
  record.member = member;
  record.dependents = std::move(dependents);
  return record;
}

std::wstring Describe(const StopInventory& inventory, const StopPlan& plan) {
  std::wstring text;
  for (const ServiceStep& step : plan.services) {
    text += inventory.services[step.service].facts.name + L":";
    text += step.action == ServiceAction::kStop         ? L"stop"
            : step.action == ServiceAction::kNotRunning ? L"not-running"
                                                        : L"skip";
    if (step.action == ServiceAction::kStop) text += step.mayForce ? L"+force" : L"-force";
    text += L" ";
  }
  for (const ProcessStep& step : plan.processes) {
    text += std::to_wstring(inventory.members[step.member].pid) + L":";
    text += step.action == ProcessAction::kTerminate ? L"kill" : KeepReasonText(step.reason);
    text += L" ";
  }
  for (const HolderStep& step : plan.holders) {
    text += L"h" + std::to_wstring(inventory.holders[step.holder].process.pid) + L":";
    text += step.action == HolderAction::kTerminate ? L"kill"
            : step.action == HolderAction::kLeave   ? L"leave"
                                                    : KeepReasonText(step.reason);
    text += L" ";
  }
  return text;
}

TEST(StopPlanTable, EachItemGetsItsActionAndReason) {
  const std::wstring bin = L"C:\\Orvane\\Core\\bin\\";
  struct Case {
    const char* what;
    std::function<void(StopInventory&)> setUp;
    bool killHolders;
    std::wstring plan;
  };
  const Case cases[] = {
      {"a worker is killed", [&](StopInventory& i) { i.members = {Process(10, bin + L"w.exe")}; },
       false, L"10:kill "},
      {"vexa and its ancestors are kept",
       [&](StopInventory& i) {
         i.members = {Process(10, bin + L"vexa.exe")};
         i.members[0].isProtected = true;
       },
       false, L"10:vexa or one of its ancestors "},
      {"a critical process is kept",
       [&](StopInventory& i) {
         i.members = {Process(10, bin + L"w.exe")};
         i.members[0].isCritical = true;
       },
       false, L"10:critical to the system "},
      {"an excluded process is kept",
       [&](StopInventory& i) { i.members = {Process(10, bin + L"keep.exe")}; }, false,
       L"10:excluded "},
      {"dependents first, each once",
       [&](StopInventory& i) {
         i.members = {Process(20, bin + L"core.exe"), Process(21, bin + L"agent.exe")};
         i.services = {Service(L"Core", true, 20, {L"Ui", L"Agent"}),
                       Service(L"Agent", true, 21, {L"Ui"}), Service(L"Ui", true, 22)};
       },
       false, L"Ui:stop-force Agent:stop+force Core:stop+force 20:kill 21:kill "},
      {"a stopped member is not asked",
       [&](StopInventory& i) { i.services = {Service(L"Old", true, 0)}; }, false,
       L"Old:not-running "},
      {"outside services are not planned",
       [&](StopInventory& i) { i.services = {Service(L"Spooler", false, 90)}; }, false, L""},
      {"an outside dependent is stopped but never forced",
       [&](StopInventory& i) {
         i.members = {Process(20, bin + L"core.exe")};
         i.services = {Service(L"Core", true, 20, {L"Rep"}), Service(L"Rep", false, 90)};
       },
       false, L"Rep:stop-force Core:stop+force 20:kill "},
      {"a host shared with an outside service is kept and its service not forced",
       [&](StopInventory& i) {
         i.members = {Process(30, bin + L"host.exe")};
         i.services = {Service(L"Mine", true, 30), Service(L"Theirs", false, 30)};
       },
       false, L"Mine:stop-force 30:hosts services from outside the install dir "},
      {"a service in an excluded process is skipped",
       [&](StopInventory& i) {
         i.members = {Process(40, bin + L"keep.exe")};
         i.services = {Service(L"Kept", true, 40)};
       },
       false, L"Kept:skip 40:excluded "},
      {"holders are left without --kill-holders",
       [&](StopInventory& i) {
         i.holders = {{Process(50, L"C:\\Windows\\explorer.exe"), bin + L"ext.dll"}};
       },
       false, L"h50:leave "},
      {"holders are killed with --kill-holders",
       [&](StopInventory& i) {
         i.holders = {{Process(50, L"C:\\Windows\\explorer.exe"), bin + L"ext.dll"}};
       },
       true, L"h50:kill "},
      {"a holder hosting outside services is never killed",
       [&](StopInventory& i) {
         i.holders = {{Process(50, L"C:\\Windows\\svchost.exe"), bin + L"svc.dll"}};
         i.services = {Service(L"Theirs", false, 50)};
       },
       true, L"h50:hosts services from outside the install dir "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopInventory inventory;
    inventory.installDir = L"C:\\Orvane\\Core";
    c.setUp(inventory);
    StopOptions options;
    options.killHolders = c.killHolders;
    const StopPlan plan = MakeStopPlan(inventory, {L"keep.exe"}, options);
    EXPECT_EQ(Describe(inventory, plan), c.plan);
  }
}

// Which processes are asked to close their windows: what is terminated anyway, with a grace, and
// may own windows at all.
TEST(StopPlanTable, OnlyWhatIsTerminatedIsAskedToCloseFirst) {
  const std::wstring bin = L"C:\\Orvane\\Core\\bin\\";
  StopInventory inventory;
  inventory.installDir = L"C:\\Orvane\\Core";
  inventory.members = {Process(10, bin + L"editor.exe"), Process(11, bin + L"vexa.exe"),
                       Process(12, bin + L"w.exe"),      Process(13, bin + L"keep.exe"),
                       Process(14, bin + L"host.exe"),   Process(15, bin + L"console.exe")};
  inventory.members[1].isProtected = true;
  inventory.members[5].mayOwnWindows = false;
  inventory.members[2].isCritical = true;
  inventory.services = {Service(L"Theirs", false, 14)};
  inventory.holders = {{Process(50, L"C:\\Windows\\explorer.exe"), bin + L"ext.dll"},
                       {Process(51, L"C:\\Windows\\cmd.exe"), bin + L"ext.dll"}};
  inventory.holders[1].process.isProtected = true;
  struct Case {
    const char* what;
    bool killHolders;
    uint32_t grace;
    std::vector<bool> processes;  // askToClose per member
    std::vector<bool> holders;    // askToClose per holder
  };
  const Case cases[] = {
      {"the default grace", false, 5, {true, false, false, false, false, false}, {false, false}},
      {"holders with --kill-holders",
       true,
       1,
       {true, false, false, false, false, false},
       {true, false}},
      {"a grace of 0 asks nobody",
       true,
       0,
       {false, false, false, false, false, false},
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopOptions options;
    options.killHolders = c.killHolders;
    options.graceSeconds = c.grace;
    const StopPlan plan = MakeStopPlan(inventory, {L"keep.exe"}, options);
    std::vector<bool> processes;
    for (const ProcessStep& step : plan.processes) processes.push_back(step.askToClose);
    std::vector<bool> holders;
    for (const HolderStep& step : plan.holders) holders.push_back(step.askToClose);
    EXPECT_EQ(processes, c.processes);
    EXPECT_EQ(holders, c.holders);
  }
}

// Every keep reason has one row, so that its text and its JSON code cannot go missing or differ
// between two rows; only kNone has no text, and no two reasons share a code.
TEST(KeepReasonTable, EveryReasonHasExactlyOneRow) {
  const std::vector<KeepReasonRow>& rows = KeepReasonRows();
  const int last = static_cast<int>(KeepReason::kUnreadable);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(last + 1));
  for (int value = 0; value <= last; ++value) {
    const KeepReason reason = static_cast<KeepReason>(value);
    int found = 0;
    for (const KeepReasonRow& row : rows)
      if (row.reason == reason) ++found;
    EXPECT_EQ(found, 1) << "reason " << value;
    EXPECT_EQ(std::wstring(KeepReasonText(reason)).empty(), reason == KeepReason::kNone)
        << "reason " << value;
    EXPECT_EQ(KeepReasonCode(reason) == NoteCode::kNone, reason == KeepReason::kNone)
        << "reason " << value;
    for (const KeepReasonRow& other : rows) {
      if (other.reason != reason) {
        EXPECT_NE(other.code, KeepReasonCode(reason)) << "reason " << value;
      }
    }
  }
}

}  // namespace
}  // namespace vexa
