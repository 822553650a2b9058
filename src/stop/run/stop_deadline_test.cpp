// --stop against services whose stop requests do not return (a handler that never answers) on the
// simulated machine: the deadline holds whatever the handlers do, each request that did not return
// is handled as a service that did not stop, and a service is not asked while the request to a
// service that depends on it has not returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_kit.h"
#include "sim/sim_run.h"
#include "stop/run/stop.h"

namespace vexa {
namespace {

using sim::Dump;
using sim::HasLine;
using sim::kAgentHost;  // runs OrvAgent, which depends on OrvCore
using sim::kBin;
using sim::kCoreHost;  // runs OrvCore
using sim::kInstallDir;
using sim::kSelf;
using sim::Lines;
using sim::Narrow;
using sim::SimMachine;
using sim::SimRun;
using sim::SimService;

constexpr uint32_t kNever = SimService::kNeverReturns;

// vexa in the install dir and two services of it, OrvAgent depending on OrvCore, each in a process
// of its own.
void SetUpServices(SimMachine& m) {
  m.WriteFileBytes(sim::kExcludePath, "");
  sim::AddSelf(m);
  sim::AddCoreAndAgent(m, kBin + L"coresvc.exe");
}

int32_t StopWithTimeout(SimRun& run, uint32_t seconds) {
  return run.RunVexa(
      {L"-d", kInstallDir, L"--stop", L"--timeout", std::to_wstring(seconds), L"--grace", L"0"});
}

TEST(StopDeadlineTable, ARequestThatDoesNotReturnInTimeHoldsTheRunNoLongerThanTheDeadline) {
  struct Case {
    const char* what;
    uint32_t timeoutSeconds;
    std::function<void(SimMachine&)> setUp;
    int32_t status;
    Lines lines;
    int abandoned;  // requests let go of before they returned
  };
  const Case cases[] = {
      {"neither request ever returns",
       1,
       [](SimMachine& m) {
         m.scm.Find(L"OrvCore")->controlReturnsAfter = kNever;
         m.scm.Find(L"OrvAgent")->controlReturnsAfter = kNever;
         // Independent services: neither waits for the other's request.
         m.scm.Find(L"OrvAgent")->dependencies.clear();
       },
       // The services' half of the deadline ends their wait; what is left proves the files.
       0,
       {L"Service OrvCore (OrvCore Service)...FORCED.",
        L"Service OrvAgent (OrvAgent Service)...FORCED.",
        L"Process: (700) C:\\Orvane\\Core\\bin\\coresvc.exe...KILLED.",
        L"Process: (701) C:\\Orvane\\Core\\bin\\agent.exe...KILLED.",
        L"Proof: 1 file and 2 folders opened for replacement...PASSED."},
       2},
      {"the requests return only long after the deadline",
       2,
       [](SimMachine& m) {
         m.scm.Find(L"OrvCore")->controlReturnsAfter = 20000;
         m.scm.Find(L"OrvAgent")->controlReturnsAfter = 20000;
         m.scm.Find(L"OrvAgent")->dependencies.clear();
       },
       0,
       {L"Service OrvCore (OrvCore Service)...FORCED.",
        L"Service OrvAgent (OrvAgent Service)...FORCED."},
       2},
      {"the requests return late, within the time the services have",
       2,
       [](SimMachine& m) {
         m.scm.Find(L"OrvCore")->controlReturnsAfter = 300;
         m.scm.Find(L"OrvAgent")->controlReturnsAfter = 300;
       },
       0,
       {L"Service OrvCore (OrvCore Service)...STOPPED.",
        L"Service OrvAgent (OrvAgent Service)...STOPPED."},
       0},
      // The stop cannot end the process of a service that runs one from outside too: it says the
      // service runs, within the deadline.
      {"a request that never returns to a service whose process is not the installation's",
       1,
       [](SimMachine& m) {
         m.scm.Find(L"OrvCore")->controlReturnsAfter = kNever;
         m.scm.Add(L"Foreign", L"C:\\Other\\foreign.exe", kCoreHost);
       },
       2,
       {L"Service OrvCore (OrvCore Service)...STILL RUNNING (its process hosts services from "
        L"outside the install dir).",
        L"Service OrvAgent (OrvAgent Service)...STOPPED."},
       1},
      // The handler holds the request, and the service stops all the same: its state says so.
      {"the service stops while its request is held",
       2,
       [](SimMachine& m) {
         m.scm.Find(L"OrvCore")->controlReturnsAfter = kNever;
         m.onSleep = [](SimMachine& machine, uint32_t) {
           if (machine.tickCount < 600) return;
           machine.FindProcess(kCoreHost)->alive = false;
           machine.scm.Find(L"OrvCore")->state = win::kServiceStopped;
         };
       },
       0,
       {L"Service OrvCore (OrvCore Service)...STOPPED.",
        L"Service OrvAgent (OrvAgent Service)...STOPPED."},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpServices(m);
    c.setUp(m);
    const uint64_t start = m.tickCount;
    EXPECT_EQ(StopWithTimeout(row, c.timeoutSeconds), c.status);
    const Lines lines = row.ConsoleLines();
    SCOPED_TRACE(Dump(lines));
    for (const auto& line : c.lines) EXPECT_TRUE(HasLine(lines, line)) << Narrow(line);
    EXPECT_LE(m.tickCount - start, uint64_t{c.timeoutSeconds} * 1000);
    EXPECT_EQ(m.scm.abandonedCalls, c.abandoned);
    // Each service was sent one request; only the abandoned ones keep a service handle open.
    for (const auto& name : {L"OrvCore", L"OrvAgent"})
      EXPECT_LE(m.scm.Find(name)->stopRequests, 1) << Narrow(name);
    EXPECT_EQ(m.scm.OpenHandleCount(), c.abandoned);
    EXPECT_EQ(m.OpenHandleCount(), 0);
    EXPECT_TRUE(m.IsAlive(kSelf));
  }
}

// On a manager that refuses to stop a service whose dependents run, and on one that stops it
// anyway (Wine's), the service is asked only once the request to its dependent has returned.
TEST(StopDeadlineTable, AServiceIsNotAskedWhileTheRequestToItsDependentHasNotReturned) {
  for (const bool wine : {false, true}) {
    SCOPED_TRACE(wine ? "Wine's manager" : "Windows' manager");
    SimRun row{sim::Start::kInInstallDir};
    SimMachine& m = row.machine;
    SetUpServices(m);
    m.scm.wine = wine;
    m.scm.Find(L"OrvAgent")->controlReturnsAfter = kNever;
    row.LogOn();
    EXPECT_EQ(StopWithTimeout(row, 2), 0);
    EXPECT_TRUE(HasLine(row.LogFileLinesAfterSeparator(),
                        L"The stop request to OrvAgent had not returned when the time for the "
                        L"services ran out."));
    const Lines lines = row.ConsoleLines();
    SCOPED_TRACE(Dump(lines));
    EXPECT_EQ(m.scm.Find(L"OrvCore")->stopRequests, 0);
    EXPECT_TRUE(HasLine(lines, L"Service OrvAgent (OrvAgent Service)...FORCED."));
    EXPECT_TRUE(HasLine(lines, L"Service OrvCore (OrvCore Service)...FORCED."));
    EXPECT_FALSE(m.IsAlive(kCoreHost));
    EXPECT_FALSE(m.IsAlive(kAgentHost));
    EXPECT_EQ(m.scm.abandonedCalls, 1);
  }
}

}  // namespace
}  // namespace vexa
