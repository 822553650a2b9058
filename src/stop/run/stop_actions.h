// The actions of a stop: what carrying out a plan asks of the machine, behind one interface so
// that a run which only shows its plan walks the same code with actions that do nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kill/kill.h"
#include "platform/scoped_handle.h"
#include "services/service_manager.h"
#include "stop/read/stop_inventory.h"
#include "stop/run/replace_proof.h"

namespace vexa {

class StopActions {
 public:
  virtual ~StopActions() = default;
  /// Sends a service a stop request, or, while the one sent earlier has not returned, looks at that
  /// one again: waits for it up to `milliseconds`, and kPending when it has not returned by then.
  /// A request that never returns is let go of with the actions and holds the run no longer.
  virtual StopRequest RequestServiceStop(const std::wstring& name, uint32_t milliseconds) = 0;
  /// The state of a service; false when it could not be read.
  virtual bool QueryServiceState(const std::wstring& name, uint32_t* state) = 0;
  /// Terminates the processes one after the other without waiting, then waits for them all
  /// (TerminateExamined) until `waitUntil` on the clock of Ticks (a second at the least), then
  /// reads again whether each has ended; one outcome per process, in order. Protected and critical
  /// processes come back as kProtected. A process whose ID now names one created at another time
  /// than the inventory saw has exited and is not terminated. A process given with its creation
  /// time is one whose protection the inventory has read (ReadProtection).
  virtual std::vector<KillOutcome> TerminateAll(const std::vector<ExaminedProcess>& processes,
                                                uint64_t waitUntil) = 0;
  /// Asks each of the processes that shows a visible top-level window to close: WM_CLOSE to each
  /// of its top-level windows. The processes asked, in the order given; protected and critical
  /// ones never are. What it learns of them lasts until EndClosing.
  virtual std::vector<uint32_t> AskToClose(const std::vector<uint32_t>& pids) = 0;
  /// Whether a process that AskToClose asked has ended.
  virtual bool HasEnded(uint32_t pid) = 0;
  /// Lets go of the processes asked to close, once the ones still running were terminated.
  virtual void EndClosing() = 0;
  /// The members running now; false when the process list could not be had.
  virtual bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members) = 0;
  virtual ProcessFacts DescribeProcess(uint32_t pid) = 0;
  /// The holders running now (FindHolders): other processes with a module of the install dir.
  virtual std::vector<HolderFacts> FindHolders(const std::wstring& installDir,
                                               const std::vector<uint32_t>& members) = 0;
  /// The holders running now, of modules, files and folders alike (SearchHolders), with what the
  /// search could not examine; the handle scan is left after `scanMilliseconds`.
  virtual HolderSearch SearchHolders(const std::wstring& installDir,
                                     const std::vector<uint32_t>& members,
                                     uint32_t scanMilliseconds) = 0;
  /// Starts the handle scan of the next SearchHolders for `installDir` now (StartedHolderSearch),
  /// so that it runs while the run does other work; `members` are those known by now.
  virtual void BeginHolderSearch(const std::wstring& installDir,
                                 const std::vector<uint32_t>& members) = 0;
  /// Reads the configuration of a service the inventory listed without one (ServiceManager::
  /// ReadConfig), unless its registry key already shows that it does not belong to `installDir`:
  /// neither the command line the manager starts it with nor its ServiceDll names a file of it.
  /// false when it was not read: so shown, or unreadable. Reading changes nothing.
  virtual bool ReadServiceConfig(ServiceFacts* facts, const std::wstring& installDir) = 0;
  /// True only when the process is known to have ended: its ID names no process any more, or it
  /// has exited. A process that cannot be asked counts as running.
  virtual bool ProcessEnded(uint32_t pid) = 0;
  /// False only when the process is known not to run any more: its ID names no process, names one
  /// created at another time than `creationTime` (0: not known), or it has exited. One that cannot
  /// be asked counts as running. Reading changes nothing.
  virtual bool StillRuns(uint32_t pid, uint64_t creationTime) = 0;
  /// Sets the start type of a service: 0 when it was set, else the error of the call that failed.
  virtual uint32_t SetServiceStartType(const std::wstring& name, uint32_t startType) = 0;
  /// The failure actions of a service: 0 when read, else the error of the call that failed
  /// (kErrorInvalidLevel where the system does not support them).
  virtual uint32_t ReadFailureActions(const std::wstring& name, ServiceFailureActions* actions) = 0;
  /// Records in the journal the failure actions a service has before they are changed; false,
  /// with `problem` set, when the journal cannot keep them.
  virtual bool RecordFailureActions(const std::wstring& name, const ServiceFailureActions& actions,
                                    std::wstring* problem) = 0;
  /// Sets the failure actions of a service: 0 when set, else the error of the call that failed.
  virtual uint32_t SetFailureActions(const std::wstring& name,
                                     const ServiceFailureActions& actions) = 0;
  /// Milliseconds on a steady clock.
  virtual uint64_t Ticks() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  /// Opens every file under the install dir for replacement and closes it at once
  /// (ProveReplaceable). A dry run opens nothing and answers that the proof was not run.
  virtual ReplaceProof ProveInstallDirReplaceable(const std::wstring& installDir,
                                                  const std::vector<std::wstring>& exempt,
                                                  const ProofLimits& limits,
                                                  const HolderLookup& holders) = 0;
};

/// The top-level windows of each process of `pids` that may be asked to close, by process: one
/// that shows a visible window (hidden windows alone belong to background work) and is neither
/// protected nor critical.
std::map<uint32_t, std::vector<uint64_t>> WindowsToClose(
    const std::vector<uint32_t>& pids, const std::vector<TopLevelWindow>& windows);

/// What a real run and a dry run read from the machine alike: reading changes nothing.
class MachineReadingActions : public StopActions {
 public:
  ProcessFacts DescribeProcess(uint32_t pid) override;
  std::vector<HolderFacts> FindHolders(const std::wstring& installDir,
                                       const std::vector<uint32_t>& members) override;
  HolderSearch SearchHolders(const std::wstring& installDir, const std::vector<uint32_t>& members,
                             uint32_t scanMilliseconds) override;
  void BeginHolderSearch(const std::wstring& installDir,
                         const std::vector<uint32_t>& members) override;
  bool ReadServiceConfig(ServiceFacts* facts, const std::wstring& installDir) override;
  bool StillRuns(uint32_t pid, uint64_t creationTime) override;

 protected:
  // Connected on first use: a stop with no service to stop never connects for its actions.
  ServiceManager services_;

 private:
  std::unique_ptr<StartedHolderSearch> begun_;
  std::wstring begunFor_;
};

/// The actions on the machine, through the platform.
class SystemStopActions : public MachineReadingActions {
 public:
  StopRequest RequestServiceStop(const std::wstring& name, uint32_t milliseconds) override;
  bool QueryServiceState(const std::wstring& name, uint32_t* state) override;
  std::vector<KillOutcome> TerminateAll(const std::vector<ExaminedProcess>& processes,
                                        uint64_t waitUntil) override;
  std::vector<uint32_t> AskToClose(const std::vector<uint32_t>& pids) override;
  bool HasEnded(uint32_t pid) override;
  void EndClosing() override;
  bool ScanMembers(const std::wstring& installDir, std::vector<ProcessFacts>* members) override;
  bool ProcessEnded(uint32_t pid) override;
  uint32_t SetServiceStartType(const std::wstring& name, uint32_t startType) override;
  uint32_t ReadFailureActions(const std::wstring& name, ServiceFailureActions* actions) override;
  bool RecordFailureActions(const std::wstring& name, const ServiceFailureActions& actions,
                            std::wstring* problem) override;
  uint32_t SetFailureActions(const std::wstring& name,
                             const ServiceFailureActions& actions) override;
  uint64_t Ticks() override;
  void Sleep(uint32_t milliseconds) override;
  /// The journal this run wrote for `installDir`, which RecordFailureActions adds to; without
  /// one, failure actions are not recorded and so never changed.
  void KeepJournalAt(const std::wstring& path, const std::wstring& installDir) {
    journalPath_ = path;
    journalInstallDir_ = installDir;
  }
  ReplaceProof ProveInstallDirReplaceable(const std::wstring& installDir,
                                          const std::vector<std::wstring>& exempt,
                                          const ProofLimits& limits,
                                          const HolderLookup& holders) override;

 private:
  std::wstring journalPath_;
  std::wstring journalInstallDir_;
  // The processes asked to close, held open while they are waited for: an ID whose process is
  // held cannot be given to a new process, so the termination that follows reaches the same one.
  std::map<uint32_t, ScopedHandle> asked_;
  // The stop requests that have not returned yet, by service name.
  std::map<std::wstring, PendingStop> stopRequests_;
};

}  // namespace vexa
