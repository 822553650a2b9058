#include "report/stop_status.h"

#include "platform/platform.h"
#include "report/verdicts.h"

namespace vexa {

namespace {

// What the verdicts say of the installation, whether or not the run was interrupted.
int32_t DownStatus(const StopReport& report) {
  if (report.installDirMissing || !report.processListRead || !report.serviceListRead ||
      report.holdRefused)
    return 1;
  // A respawner caught respawning would bring the installation back once vexa is gone.
  if (AnyUndone(report.services) || AnyUndone(report.processes) || report.membersAtDeadline ||
      !report.respawners.empty() || AnyUndone(report.restarters))
    return 2;
  if (AnyUndone(report.holders) || report.proof.Failed() || !report.holderProblem.empty()) return 3;
  return 0;
}

}  // namespace

int32_t StopExitStatus(const StopReport& report) {
  // An interrupted run cannot tell what it left: even an installation that looks down may have
  // members it never came to.
  if (report.interruption != win::kNoConsoleControl) return kInterruptedStatus;
  return DownStatus(report);
}

int32_t RunExitStatus(const StopReport& report) {
  if (report.interruption != win::kNoConsoleControl) return kInterruptedStatus;
  if (report.kind == RunKind::kDryRun)
    return !report.installDirMissing && report.processListRead && report.serviceListRead ? 0 : 1;
  return StopExitStatus(report);
}

int32_t ForeseenExitStatus(const StopReport& report) {
  // A dry run grants every request and predicts no respawn, so what its verdicts leave running
  // is what a real run would leave running too.
  return DownStatus(report);
}

}  // namespace vexa
