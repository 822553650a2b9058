#include "stop/run/stop_run.h"

#include <algorithm>
#include <memory>
#include <set>

#include "exclude/token_match.h"
#include "kill/protected_processes.h"
#include "log/log_stream.h"
#include "log/printable_text.h"
#include "log/progress_line.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "state/process_state.h"
#include "stop/facts/stop_record.h"
#include "stop/rules/belonging.h"
#include "stop/rules/respawners.h"
#include "stop/rules/stop_judge.h"
#include "stop/rules/stop_plan.h"
#include "stop/run/interruption.h"
#include "stop/run/poll_slice.h"
#include "stop/run/recovery.h"

namespace vexa {

namespace {

// Why the actions kept a process they were asked to end: vexa and its ancestors are known to the
// run; any other was critical to the system by then.
KeepReason KeptAtTheKill(uint32_t pid) {
  return IsProtectedProcess(pid) ? KeepReason::kProtected : KeepReason::kCritical;
}

// " (5 of 15 s)": the whole seconds waited of the time the wait may take, rounded up.
std::wstring SecondsOf(uint64_t waited, uint64_t allowed) {
  return L" (" + std::to_wstring(waited / 1000) + L" of " +
         std::to_wstring((allowed + 999) / 1000) + L" s)";
}

// Carries a plan out in order, step by step, and records what each step saw; JudgeStop gives the
// verdicts. A new step goes into Run() and writes its facts into the record.
class StopRun {
 public:
  StopRun(const StopInventory& inventory, const StopPlan& plan,
          const std::vector<std::wstring>& excludes, const StopOptions& options,
          StopActions& actions, uint64_t start)
      : inventory_(inventory),
        plan_(plan),
        excludes_(excludes),
        actions_(actions),
        start_(start),
        options_(options),
        deadline_(start + uint64_t{options.timeoutSeconds} * 1000),
        serviceDeadline_(start + uint64_t{options.timeoutSeconds} * 500),
        graceMilliseconds_(uint64_t{options.graceSeconds} * 1000),
        settleMilliseconds_(uint64_t{options.settleSeconds} * 1000),
        // A dry run waits for nothing; a JSON document is read by a program, not watched.
        progress_(!options.dryRun && !options.json) {
    record_.timeoutSeconds = options.timeoutSeconds;
    record_.graceSeconds = options.graceSeconds;
    holders_ = &inventory.holders;
    holderSteps_ = &plan.holders;
  }

  StopReport Run() {
    if (inventory_.processListRead && inventory_.serviceListRead) {
      record_.carriedOut = true;
      // A console control event ends the run between two steps: each step is taken whole, or
      // not at all.
      if (!Interrupted()) StopServices();
      if (!Interrupted()) CloseWindows();
      if (!Interrupted()) StopProcesses();
      StartReadingStoppedServices();
      if (!Interrupted()) KeepDown();
      if (!Interrupted()) {
        if (!inventory_.holdersRead) FindHoldersNow();
        StopHolders();
      }
      actions_.EndClosing();
      FinishReadingStoppedServices();
      if (Interrupted())
        record_.proof.run = ProofRun::kInterrupted;
      else
        ProveReplaceable();
      // What was suspended for a force goes back last, in an interrupted run too: waiting for the
      // manager to see the service stopped must not take the time of the steps that decide.
      PutBackFailureActions();
    }
    progress_.Clear();
    record_.elapsedMilliseconds = actions_.Ticks() - start_;
    return JudgeStop(inventory_, plan_, record_);
  }

 private:
  // Whether a console control event has come; the first one is recorded. A wait that sees one
  // ends at once, and its step with it.
  bool Interrupted() {
    if (record_.interruption == win::kNoConsoleControl) record_.interruption = Interruption();
    return record_.interruption != win::kNoConsoleControl;
  }

  // Once nothing of the installation runs, what an installer will do is tried: every file of the
  // install dir opened for replacement. While something of it runs its files are in use and
  // nothing could be proven; the rule of what the run saw so far tells whether anything does.
  void ProveReplaceable() {
    if (!options_.dryRun && !DownSoFar(inventory_, plan_, record_)) {
      record_.proof.run = ProofRun::kNotDown;
      return;
    }
    // vexa's own image and its log are held by vexa alone, and free once it has ended.
    std::vector<std::wstring> exempt = {GetExePath()};
    if (Log().IsFileOpen()) exempt.push_back(GetExeFolder() + L"\\vexa.log");
    // The image of a member the plan keeps running by the operator's choice (excluded, or vexa's
    // ancestor) is mapped while it runs: the upgrade that keeps it running does not replace it.
    for (const ProcessStep& step : plan_.processes) {
      if (step.action != ProcessAction::kSkip) continue;
      if (step.reason != KeepReason::kExcluded && step.reason != KeepReason::kProtected) continue;
      const ProcessFacts& member = inventory_.members[step.member];
      if (!member.exePath.empty()) exempt.push_back(member.exePath);
    }
    // A holder that has ended holds nothing any more: it is never named as a file's holder.
    std::vector<HeldBy> held;
    ProofLimits limits;
    for (const HolderFacts& holder : *holders_) {
      // vexa and the processes that run it: the folders they hold are their current folders.
      if (holder.process.isProtected) {
        limits.callerPids.push_back(holder.process.pid);
        for (const HeldPath& path : holder.held)
          if (path.kind == HeldKind::kFolder) limits.callerFolders.push_back(path.path);
      }
      if (actions_.ProcessEnded(holder.process.pid)) continue;
      const FileHolder by = {holder.process.pid, holder.process.exePath};
      for (const HeldPath& path : holder.held) held.push_back({path.path, by});
      if (holder.held.empty() && !holder.module.empty()) held.push_back({holder.module, by});
    }
    limits.maxFiles = options_.proofFileLimit;
    limits.retryMilliseconds = options_.proofRetrySeconds * 1000ull;
    limits.deadline = deadline_;
    record_.proof = actions_.ProveInstallDirReplaceable(inventory_.installDir, exempt, limits,
                                                        LookupIn(std::move(held)));
  }

  // kSending: the stop request has not returned yet (the service's handler holds it).
  enum class Progress { kToRequest, kSending, kWaiting, kStopped, kGaveUp };

  void StopServices() {
    const std::vector<ServiceStep>& steps = plan_.services;
    std::vector<Progress> progress(steps.size(), Progress::kStopped);
    record_.services.assign(steps.size(), ServiceFact());
    std::vector<ServiceFact>& facts = record_.services;
    std::vector<bool> gaveUpChecked(steps.size(), false);  // a refused request is followed up once
    for (std::size_t i = 0; i < steps.size(); ++i)
      facts[i].lastState = inventory_.services[steps[i].service].facts.state;
    for (std::size_t i = 0; i < steps.size(); ++i)
      if (steps[i].action == ServiceAction::kStop) progress[i] = Progress::kToRequest;

    // In plan order, so that dependents are asked first; a service that cannot take the request
    // yet (its dependents are still stopping, or the requests to them have not returned) is asked
    // again on the next round. A request is waited for no longer than a poll, and never past the
    // deadline: a handler that holds it holds up neither the other services nor the run.
    for (;;) {
      bool open = false;
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::wstring& name = inventory_.services[steps[i].service].facts.name;
        const bool toRequest =
            progress[i] == Progress::kToRequest && !DependentRequestUnanswered(i, progress);
        if (toRequest || progress[i] == Progress::kSending) {
          switch (actions_.RequestServiceStop(name, toRequest ? ServiceWaitSlice() : 0)) {
            case StopRequest::kAccepted:
              progress[i] = Progress::kWaiting;
              break;
            case StopRequest::kNotActive:
              progress[i] = Progress::kStopped;
              break;
            case StopRequest::kNotNow:
              progress[i] = Progress::kToRequest;
              break;
            case StopRequest::kFailed:
              progress[i] = Progress::kGaveUp;
              break;
            case StopRequest::kPending:
              progress[i] = Progress::kSending;
              break;
          }
        }
        // A service may stop while the request to it has not returned.
        if (progress[i] == Progress::kWaiting || progress[i] == Progress::kSending) {
          uint32_t state = 0;
          if (actions_.QueryServiceState(name, &state)) {
            facts[i].lastState = state;
            if (state == win::kServiceStopped) progress[i] = Progress::kStopped;
          }
        }
        // A manager that missed the end of a service's process (Wine's reports such a service
        // as running for good and refuses to stop it) would otherwise keep it waiting until the
        // deadline, or give it up as still running: the service is down once its process is gone.
        bool followUp = Unsettled(progress[i]);
        if (progress[i] == Progress::kGaveUp && !gaveUpChecked[i]) {
          gaveUpChecked[i] = true;
          followUp = true;
        }
        if (followUp && ProcessGone(steps[i])) {
          progress[i] = Progress::kStopped;
          facts[i].processEnded = true;
        }
        open = open || Unsettled(progress[i]);
      }
      if (!open || Interrupted()) break;
      const uint64_t now = actions_.Ticks();
      if (now >= serviceDeadline_) break;
      // The first service still waited for by name, the others by their number.
      const auto waiting = std::count_if(progress.begin(), progress.end(), Unsettled);
      const auto first = std::find_if(progress.begin(), progress.end(), Unsettled);
      const std::wstring& name =
          inventory_.services[steps[static_cast<std::size_t>(first - progress.begin())].service]
              .facts.name;
      progress_.Show(L"Waiting for service " + PrintableText(name) +
                     (waiting > 1 ? L" and " + std::to_wstring(waiting - 1) + L" more" : L"") +
                     L" to stop" + SecondsOf(now - start_, serviceDeadline_ - start_) + L"...");
      actions_.Sleep(PollSlice(now, serviceDeadline_, kServicePollMilliseconds));
    }
    progress_.Clear();

    for (std::size_t i = 0; i < steps.size(); ++i) {
      const ServiceStep& step = steps[i];
      const ServiceRecord& service = inventory_.services[step.service];
      if (progress[i] == Progress::kSending)
        LogDebug() << L"The stop request to " << service.facts.name
                   << L" had not returned when the time for the services ran out." << EndLine;
      // Stopped by an earlier hold of the install dir that did not get to disable it: held now.
      if (step.action == ServiceAction::kNotRunning && step.stoppedByRun != 0 && options_.hold)
        HoldStoppedEarlier(i);
      if (step.action != ServiceAction::kStop) continue;
      facts[i].stopped = progress[i] == Progress::kStopped;
      // Forcing is a termination, a step the interrupted run no longer takes.
      facts[i].interrupted = !facts[i].stopped && Interrupted();
      if (!facts[i].stopped && !facts[i].interrupted && step.mayForce) {
        // To the manager the end of its process is a crash, which its recovery would undo.
        facts[i].recovery = SuspendRecovery(actions_, service.facts.name);
        facts[i].forced = Force(service.facts.processId);
        // Nothing crashed: what was suspended goes back at once.
        if (!facts[i].forced && facts[i].recovery.suspension == Suspension::kSuspended)
          PutBackRecovery(actions_, service.facts.name, &facts[i].recovery);
      }
      if (options_.hold && (facts[i].stopped || facts[i].forced) && service.member) Hold(i);
    }
  }

  static bool Unsettled(Progress progress) {
    return progress == Progress::kToRequest || progress == Progress::kSending ||
           progress == Progress::kWaiting;
  }

  // How long a stop request just sent is waited for: one poll, cut to what is left of the time the
  // services have.
  uint32_t ServiceWaitSlice() {
    return PollSlice(actions_.Ticks(), serviceDeadline_, kServicePollMilliseconds);
  }

  // Whether a service that depends on the one of step `i` was sent a request that has not
  // returned: until it has, the dependent may still be running, and a manager that stops a
  // service whose dependents run (Wine's) would take them in the wrong order.
  bool DependentRequestUnanswered(std::size_t i, const std::vector<Progress>& progress) const {
    const ServiceRecord& record = inventory_.services[plan_.services[i].service];
    for (std::size_t j = 0; j < plan_.services.size(); ++j) {
      if (progress[j] != Progress::kSending) continue;
      const std::wstring name =
          FoldAsciiCase(inventory_.services[plan_.services[j].service].facts.name);
      for (const std::wstring& dependent : record.dependents)
        if (FoldAsciiCase(dependent) == name) return true;
    }
    return false;
  }

  // The configurations of the services that were not running when the inventory was read decide
  // nothing the stop does: they are read beside the watch and the holder search, since the service
  // manager answers from a process of its own, and only for those the registry does not already
  // show outside the install dir. Their log lines follow those of the search.
  void StartReadingStoppedServices() {
    lateServices_ = Sys().StartBeside([this] {
      const LogCapture::Scope held(lateLog_);
      for (const ServiceRecord& service : inventory_.services) {
        if (!service.configLeft) continue;
        ServiceFacts facts = service.facts;
        if (actions_.ReadServiceConfig(&facts, inventory_.installDir))
          lateRead_.push_back(std::move(facts));
      }
    });
  }

  void FinishReadingStoppedServices() {
    if (lateServices_) lateServices_->Join();
    lateServices_.reset();
    lateLog_.Replay();
    record_.servicesReadLate = std::move(lateRead_);
  }

  // The process the service ran in when the inventory was read; a service whose process was not
  // known is judged by the manager alone.
  bool ProcessGone(const ServiceStep& step) {
    const uint32_t pid = inventory_.services[step.service].facts.processId;
    return pid != 0 && actions_.ProcessEnded(pid);
  }

  // Disables a stopped service of the install dir so that nothing starts it during maintenance.
  void Hold(std::size_t i) {
    const ServiceFacts& facts = inventory_.services[plan_.services[i].service].facts;
    if (facts.configRead && facts.startType == win::kServiceDisabled) return;
    record_.services[i].holdTried = true;
    record_.services[i].holdError = actions_.SetServiceStartType(facts.name, win::kServiceDisabled);
  }

  // A service an earlier hold stopped is held once its configuration, read now (the inventory
  // reads none of a stopped service), shows it the install dir's.
  void HoldStoppedEarlier(std::size_t i) {
    ServiceFacts facts = inventory_.services[plan_.services[i].service].facts;
    if (!facts.configRead && !actions_.ReadServiceConfig(&facts, inventory_.installDir)) return;
    if (!ServiceInInstallDir(facts, inventory_.installDir)) return;
    if (facts.startType == win::kServiceDisabled) return;
    record_.services[i].holdTried = true;
    record_.services[i].holdError = actions_.SetServiceStartType(facts.name, win::kServiceDisabled);
  }

  // Puts back the failure actions suspended for a force once the manager reports each service
  // stopped: by then it has taken the end of the process for a crash and found nothing to do. With
  // --hold they stay off, for --restore. One the manager does not report stopped by the deadline
  // keeps them off: put back before the manager has seen the crash, they would restart it.
  void PutBackFailureActions() {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < record_.services.size(); ++i) {
      RecoveryFacts& recovery = record_.services[i].recovery;
      if (recovery.suspension != Suspension::kSuspended || recovery.putBack != PutBack::kNotTried)
        continue;
      if (options_.hold)
        recovery.putBack = PutBack::kLeftForRestore;
      else
        open.push_back(i);
    }
    for (;;) {
      std::vector<std::size_t> still;
      for (const std::size_t i : open) {
        const std::wstring& name = inventory_.services[plan_.services[i].service].facts.name;
        uint32_t state = 0;
        if (actions_.QueryServiceState(name, &state) && state == win::kServiceStopped)
          PutBackRecovery(actions_, name, &record_.services[i].recovery);
        else
          still.push_back(i);
      }
      open.swap(still);
      if (open.empty()) return;
      const uint64_t now = actions_.Ticks();
      if (now >= deadline_ || Interrupted()) break;
      actions_.Sleep(PollSlice(now, deadline_, kServicePollMilliseconds));
    }
    for (const std::size_t i : open) record_.services[i].recovery.putBack = PutBack::kNotStopped;
  }

  // Terminates the process of a service that did not stop in time.
  bool Force(uint32_t pid) {
    if (forced_.count(pid) != 0) return true;
    const std::vector<KillOutcome> outcome = actions_.TerminateAll({{pid, 0}}, deadline_);
    if (outcome.front() != KillOutcome::kKilled && outcome.front() != KillOutcome::kExited)
      return false;
    forced_.insert(pid);
    return true;
  }

  // Asks the programs with windows to close, all at once, then waits until they have ended or the
  // grace period (or the deadline) has passed. Whatever is left is terminated as before.
  void CloseWindows() {
    if (graceMilliseconds_ == 0) return;
    std::vector<uint32_t> candidates;
    for (const ProcessStep& step : plan_.processes) {
      const uint32_t pid = inventory_.members[step.member].pid;
      if (step.askToClose && forced_.count(pid) == 0) candidates.push_back(pid);
    }
    for (const HolderStep& step : *holderSteps_)
      if (step.askToClose) candidates.push_back((*holders_)[step.holder].process.pid);
    // Nothing to ask: the windows are not even listed.
    if (candidates.empty()) return;
    const std::vector<uint32_t> asked = actions_.AskToClose(candidates);
    if (asked.empty()) return;
    asked_.insert(asked.begin(), asked.end());
    const uint64_t begin = actions_.Ticks();
    const uint64_t until = std::min(begin + graceMilliseconds_, deadline_);
    for (;;) {
      std::size_t open = 0;
      for (const uint32_t pid : asked) {
        if (closed_.count(pid) != 0) continue;
        if (actions_.HasEnded(pid))
          closed_.insert(pid);
        else
          ++open;
      }
      const uint64_t now = actions_.Ticks();
      if (open == 0 || now >= until || Interrupted()) break;
      progress_.Show(L"Waiting for " + CountOf(open, L"program") + L" to close" +
                     SecondsOf(now - begin, until - begin) + L"...");
      actions_.Sleep(PollSlice(now, until, kClosePollMilliseconds));
    }
    progress_.Clear();
  }

  // What the closing saw of a process; its termination is recorded when it is terminated.
  ProcessFact CloseFactOf(uint32_t pid) const {
    ProcessFact fact;
    fact.askedToClose = asked_.count(pid) != 0;
    fact.closed = closed_.count(pid) != 0;
    return fact;
  }

  // Terminates the processes at `indices` of `facts` (one batch) and records each outcome.
  void TerminateBatch(const std::vector<ExaminedProcess>& batch,
                      const std::vector<std::size_t>& indices, std::vector<ProcessFact>* facts) {
    const std::vector<KillOutcome> outcomes = actions_.TerminateAll(batch, deadline_);
    for (std::size_t k = 0; k < indices.size(); ++k) {
      TerminationFact& end = (*facts)[indices[k]].termination;
      end.tried = true;
      end.outcome = outcomes[k];
      if (end.outcome == KillOutcome::kProtected) end.keptAs = KeptAtTheKill(batch[k].pid);
    }
  }

  void StopProcesses() {
    std::vector<ExaminedProcess> batch;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < plan_.processes.size(); ++i) {
      const ProcessStep& step = plan_.processes[i];
      const ProcessFacts& member = inventory_.members[step.member];
      record_.processes.push_back(CloseFactOf(member.pid));
      reported_.push_back(member.pid);
      if (step.action == ProcessAction::kTerminate && forced_.count(member.pid) == 0 &&
          closed_.count(member.pid) == 0) {
        batch.push_back(
            {member.pid, member.creationTime, member.opened ? member.opened->get() : Handle()});
        indices.push_back(i);
      }
    }
    TerminateBatch(batch, indices, &record_.processes);
  }

  // The members the first pass ended: terminated, closed when asked, or gone before their turn.
  std::vector<uint32_t> EndedMembers() const {
    std::vector<uint32_t> ended;
    for (std::size_t i = 0; i < plan_.processes.size() && i < record_.processes.size(); ++i) {
      const ProcessFact& fact = record_.processes[i];
      const uint32_t pid = inventory_.members[plan_.processes[i].member].pid;
      const KillOutcome outcome = fact.termination.outcome;
      if (fact.closed || forced_.count(pid) != 0 ||
          (fact.termination.tried &&
           (outcome == KillOutcome::kKilled || outcome == KillOutcome::kExited)))
        ended.push_back(pid);
    }
    return ended;
  }

  // Makes sure the install dir stays empty once the first pass is done. A possible respawner that
  // still runs may bring members back, so the install dir is watched until it has stayed empty for
  // the settle period (or the deadline passes); without one nothing outside can, and one empty
  // scan ends the watch. What appeared since the first pass is terminated and recorded with the
  // process that started it, and the settle period then holds whoever started it.
  void KeepDown() {
    std::vector<PossibleRespawner> watched;
    for (const PossibleRespawner& respawner :
         PossibleRespawners(inventory_, EndedMembers(), State().protectedProcesses))
      if (actions_.StillRuns(respawner.pid, respawner.creationTime)) watched.push_back(respawner);
    uint64_t settle = watched.empty() ? 0 : settleMilliseconds_;
    // With nothing to bring members back, one pass ends the watch: the handles of the holders to
    // be looked for next are read beside it.
    if (watched.empty() && !inventory_.holdersRead)
      actions_.BeginHolderSearch(inventory_.installDir, KnownMembers());
    uint64_t quietSince = 0;
    bool quiet = false;
    // A settle period in which nothing comes back is not shown; members coming back may keep the
    // watch going until the deadline, and it shows that it does.
    bool cameBack = false;
    for (;;) {
      std::vector<ProcessFacts> members;
      const bool scanned = actions_.ScanMembers(inventory_.installDir, &members);
      std::vector<ProcessFacts> running;
      for (ProcessFacts& member : members)
        if (MemberKeepReason(inventory_, member, excludes_) == KeepReason::kNone)
          running.push_back(std::move(member));
      const uint64_t now = actions_.Ticks();
      if (scanned && running.empty()) {
        if (!quiet) quietSince = now;
        quiet = true;
        if (now - quietSince >= settle) break;
      } else {
        quiet = false;
        if (scanned) TerminateAgain(running);
        if (!running.empty()) {
          cameBack = true;
          settle = settleMilliseconds_;
        }
      }
      if (now >= deadline_) {
        // An empty scan between two respawns is no sign of being down: once members have come
        // back, only a settle period without any counts.
        record_.membersAtDeadline = !quiet || (respawnSeen_ && now - quietSince < settle);
        break;
      }
      if (Interrupted()) break;
      if (cameBack)
        progress_.Show(L"Waiting for the processes of the install dir to stay down" +
                       SecondsOf(now - start_, deadline_ - start_) + L"...");
      actions_.Sleep(PollSlice(now, deadline_, kRescanMilliseconds));
    }
    progress_.Clear();
    record_.settleSeconds = settle == 0 ? 0 : options_.settleSeconds;
    // Described once the watch is over: the judge names those that started nothing.
    for (const PossibleRespawner& respawner : watched)
      record_.watched.push_back({respawner, actions_.DescribeProcess(respawner.pid)});
  }

  bool Reported(uint32_t pid) const {
    return std::find(reported_.begin(), reported_.end(), pid) != reported_.end();
  }

  void TerminateAgain(const std::vector<ProcessFacts>& running) {
    std::vector<ExaminedProcess> examined;
    for (const ProcessFacts& member : running)
      examined.push_back({member.pid, member.creationTime});
    const std::vector<KillOutcome> outcomes = actions_.TerminateAll(examined, deadline_);
    for (std::size_t i = 0; i < running.size(); ++i) {
      RescanFact rescan;
      rescan.member = running[i];
      rescan.outcome = outcomes[i];
      const uint32_t parent = rescan.member.parentPid;
      if (!Reported(rescan.member.pid)) {
        respawnSeen_ = true;
        // A parent already reported needs no description: the report names it by that one. One
        // that had ended is not described: its ID may name another process by now.
        if (parent != 0 && !Reported(parent) && !rescan.member.parentGone) {
          rescan.parentDescribed = true;
          rescan.parent = actions_.DescribeProcess(parent);
          rescan.parentIsVexas = IsProtectedProcess(parent);
        }
        reported_.push_back(rescan.member.pid);
      }
      record_.rescans.push_back(std::move(rescan));
    }
  }

  // The members of the inventory, and those that came back since.
  std::vector<uint32_t> KnownMembers() const {
    std::vector<uint32_t> members;
    for (const ProcessFacts& member : inventory_.members) members.push_back(member.pid);
    members.insert(members.end(), reported_.begin(), reported_.end());
    return members;
  }

  // Holders that the stop would not ask to close are looked for once the members are down: what
  // holds the install dir's files then is what the report and the exit status are about. The
  // plan's rule gives their steps.
  void FindHoldersNow() {
    const std::vector<uint32_t> members = KnownMembers();
    record_.holdersFoundLate = true;
    // The scan gets half of what is left of the deadline, the proof after it the other half, and
    // the scan a second at least: a stop that used the deadline up must still be able to tell
    // whether anything holds the files, and a scan that is slow must not starve the proof.
    const uint64_t now = actions_.Ticks();
    const uint64_t left = deadline_ > now ? deadline_ - now : 0;
    HolderSearch search = actions_.SearchHolders(
        inventory_.installDir, members, static_cast<uint32_t>(std::max<uint64_t>(left / 2, 1000)));
    record_.holderProblem = search.Problem();
    record_.holders = std::move(search.holders);
    record_.unexaminedHolders = std::move(search.notExamined);
    record_.holderSteps = PlanHolders(inventory_, record_.holders, excludes_, options_);
    holders_ = &record_.holders;
    holderSteps_ = &record_.holderSteps;
  }

  void StopHolders() {
    std::vector<ExaminedProcess> batch;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < holderSteps_->size(); ++i) {
      const HolderStep& step = (*holderSteps_)[i];
      const ProcessFacts& holder = (*holders_)[step.holder].process;
      record_.holderFacts.push_back(CloseFactOf(holder.pid));
      if (step.action == HolderAction::kTerminate && closed_.count(holder.pid) == 0) {
        batch.push_back({holder.pid, holder.creationTime});
        indices.push_back(i);
      }
    }
    TerminateBatch(batch, indices, &record_.holderFacts);
  }

  const StopInventory& inventory_;
  const StopPlan& plan_;
  const std::vector<std::wstring>& excludes_;
  StopActions& actions_;
  const uint64_t start_;
  const StopOptions options_;
  const uint64_t deadline_;
  const uint64_t serviceDeadline_;
  const uint64_t graceMilliseconds_;
  const uint64_t settleMilliseconds_;
  std::set<uint32_t> forced_;
  std::set<uint32_t> asked_;   // asked to close their windows
  std::set<uint32_t> closed_;  // of those, the ones that ended within the grace period
  // The processes the report names, in its order: the first pass's members, then those that came
  // back.
  std::vector<uint32_t> reported_;
  bool respawnSeen_ = false;
  // The holders being stopped and their steps: the inventory's and the plan's, or the record's.
  const std::vector<HolderFacts>* holders_ = nullptr;
  const std::vector<HolderStep>* holderSteps_ = nullptr;
  StopRecord record_;
  ProgressLine progress_;
  // The stopped services read beside: the work, what it logged and what it read.
  std::unique_ptr<BesideWork> lateServices_;
  LogCapture lateLog_;
  std::vector<ServiceFacts> lateRead_;
};

}  // namespace

StopReport CarryOutStop(const StopInventory& inventory, const StopPlan& plan,
                        const std::vector<std::wstring>& excludes, const StopOptions& options,
                        StopActions& actions, uint64_t start) {
  return StopRun(inventory, plan, excludes, options, actions, start).Run();
}

}  // namespace vexa
