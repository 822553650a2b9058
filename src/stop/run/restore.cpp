#include "stop/run/restore.h"

#include <algorithm>
#include <functional>
#include <map>

#include "log/log_stream.h"
#include "platform/ascii_case.h"
#include "platform/platform.h"
#include "report/report_json.h"
#include "report/stop_status.h"
#include "services/service_manager.h"
#include "services/service_words.h"
#include "state/run_settings.h"
#include "stop/journal/journal.h"
#include "stop/rules/belonging.h"
#include "stop/run/interruption.h"
#include "stop/run/poll_slice.h"
#include "stop/run/stop.h"

namespace vexa {

namespace {

const ServiceFacts* FindService(const std::vector<ServiceFacts>& services,
                                const std::wstring& name) {
  for (const ServiceFacts& facts : services)
    if (FoldAsciiCase(facts.name) == FoldAsciiCase(name)) return &facts;
  return nullptr;
}

// The entries in an order where every service comes after the recorded services it depends on.
std::vector<std::size_t> StartOrder(const std::vector<JournalEntry>& entries,
                                    const std::vector<ServiceFacts>& services) {
  std::map<std::wstring, std::size_t> index;
  for (std::size_t i = 0; i < entries.size(); ++i) index[FoldAsciiCase(entries[i].name)] = i;
  std::vector<int> mark(entries.size(), 0);  // 0 new, 1 on the path, 2 placed
  std::vector<std::size_t> order;
  std::function<void(std::size_t)> visit = [&](std::size_t i) {
    if (mark[i] != 0) return;  // placed, or a cycle, which the service manager itself refuses
    mark[i] = 1;
    if (const ServiceFacts* facts = FindService(services, entries[i].name)) {
      for (const std::wstring& dependency : facts->dependencies) {
        auto it = index.find(FoldAsciiCase(dependency));
        if (it != index.end()) visit(it->second);
      }
    }
    mark[i] = 2;
    order.push_back(i);
  };
  for (std::size_t i = 0; i < entries.size(); ++i) visit(i);
  return order;
}

class RestoreRun {
 public:
  RestoreRun(const std::wstring& installDir, const RestoreOptions& options)
      : installDir_(installDir),
        // The deadline counts from the start of the run, the wait for the lock included.
        start_(options.startTick != 0 ? options.startTick : Sys().TickCount64()),
        deadline_(start_ + uint64_t{options.timeoutSeconds} * 1000) {
    report_.installDir = installDir;
    report_.timeoutSeconds = options.timeoutSeconds;
    report_.startTime = Sys().Now();
  }

  RestoreReport Run() {
    Finish(Restore());
    report_.elapsedMilliseconds = Sys().TickCount64() - start_;
    return report_;
  }

 private:
  // false when there was nothing it could act on.
  bool Restore() {
    JournalNote& note = report_.journal;
    if (!NoteJournalPath(installDir_, &note)) return false;
    // A typo is not "nothing to do".
    report_.installDirMissing = InstallDirMissing(installDir_);
    if (report_.installDirMissing) return false;
    // A journal is acted on only from a folder no one but the administrators could have filled.
    if (!JournalFoldersUsable(note.path, false, &note)) return false;
    std::wstring problem;
    const JournalRead read = ReadJournal(note.path, installDir_, &journal_, &problem);
    if (read == JournalRead::kMissing) return false;
    note.found = true;
    if (read != JournalRead::kRead) {
      note.problem = problem;
      return false;
    }
    note.read = true;

    uint32_t error = 0;
    std::vector<ServiceFacts> services;
    if (!manager_.Open(&error) || !manager_.ListServices(&services, &error)) {
      report_.serviceListRead = false;
      report_.serviceError = error;
      return false;
    }
    const std::vector<std::size_t> order = StartOrder(journal_.entries, services);
    std::vector<bool> restored(journal_.entries.size(), false);
    std::vector<std::size_t> starting;  // indexes into report_.services
    for (std::size_t i : order) {
      const JournalEntry& entry = journal_.entries[i];
      // A stop that held nothing changed nothing a restore puts back but failure actions it could
      // not put back itself: its other entries are left as they are, and go.
      if (!entry.held && !entry.failureActions) {
        report_.notHeld.push_back(entry.name);
        restored[i] = true;
        continue;
      }
      RestoreOutcome outcome;
      outcome.name = entry.name;
      outcome.displayName = entry.displayName;
      outcome.startTypeAfter = entry.startType;
      outcome.stateAfter = entry.state;
      outcome.recorded = entry.recorded;
      outcome.recordedByHold = entry.held;
      const ServiceFacts* facts = FindService(services, entry.name);
      // A console control event ends the restore between two services: those not come to yet
      // are left as they are, and in the journal.
      if (Interrupted())
        LeftAsItIs(facts, &outcome);
      else
        RestoreOne(entry, facts, &outcome);
      // What is not back stays in the journal for the next restore.
      restored[i] = !RowOf(outcome.verdict).undone;
      if (outcome.verdict == RestoreVerdict::kStarted) starting.push_back(report_.services.size());
      entryOf_.push_back(i);
      report_.services.push_back(std::move(outcome));
    }
    WaitUntilRunning(starting, &restored);
    for (std::size_t i = journal_.entries.size(); i-- > 0;)
      if (restored[i]) journal_.entries.erase(journal_.entries.begin() + static_cast<long>(i));
    return true;
  }

  bool Interrupted() {
    if (report_.interruption == win::kNoConsoleControl) report_.interruption = Interruption();
    return report_.interruption != win::kNoConsoleControl;
  }

  void LeftAsItIs(const ServiceFacts* facts, RestoreOutcome* outcome) {
    outcome->action = L"skip";
    outcome->verdict = RestoreVerdict::kNotStarted;
    outcome->note = L"the run was interrupted";
    outcome->noteCode = NoteCode::kInterrupted;
    if (facts == nullptr) return;
    outcome->displayName = facts->displayName;
    outcome->binary = facts->serviceDll.empty() ? facts->program : facts->serviceDll;
    outcome->processId = facts->processId;
    outcome->stateBefore = facts->state;
    outcome->stateAfter = facts->state;
    outcome->startTypeBefore = facts->configRead ? facts->startType : kUnknownStartType;
    outcome->startTypeAfter = outcome->startTypeBefore;
  }

  void RestoreOne(const JournalEntry& entry, const ServiceFacts* facts, RestoreOutcome* outcome) {
    outcome->action = IsServiceActive(entry.state) ? L"start" : L"start type";
    if (facts == nullptr) {
      outcome->verdict = RestoreVerdict::kNotStarted;
      outcome->note = L"no such service";
      outcome->noteCode = NoteCode::kNoSuchService;
      outcome->errorCode = win::kErrorServiceDoesNotExist;
      return;
    }
    outcome->displayName = facts->displayName;
    outcome->binary = facts->serviceDll.empty() ? facts->program : facts->serviceDll;
    outcome->processId = facts->processId;
    outcome->stateBefore = facts->state;
    outcome->startTypeBefore = facts->configRead ? facts->startType : kUnknownStartType;
    outcome->stateAfter = facts->state;
    outcome->startTypeAfter = outcome->startTypeBefore;
    // A journal names services; only one whose binary lies in the install dir now is touched,
    // so that a planted entry cannot make an elevated run start what it names.
    if (!ServiceInInstallDir(*facts, installDir_)) {
      outcome->action = L"skip";
      outcome->verdict = RestoreVerdict::kSkipped;
      outcome->note = L"its binary is not in the install dir";
      outcome->noteCode = NoteCode::kBinaryNotInInstallDir;
      return;
    }
    uint32_t error = 0;
    // A run that did not hold changed no start type: what it saw is not put back over a change
    // made since.
    if (entry.held && facts->startType != entry.startType) {
      if (!manager_.SetStartType(entry.name, entry.startType, &error)) {
        outcome->verdict = RestoreVerdict::kNotStarted;
        outcome->errorCode = error;
        outcome->note = L"its start type could not be set back to " +
                        std::wstring(StartTypeName(entry.startType)) + L" (" +
                        std::to_wstring(error) + L")";
        outcome->noteCode = NoteCode::kStartTypeNotRestored;
        return;
      }
    }
    if (entry.held) outcome->startTypeAfter = entry.startType;
    // Back before the start, so that the service is recovered from a crash as it was before.
    if (entry.failureActions &&
        !manager_.SetFailureActions(entry.name, *entry.failureActions, &error)) {
      outcome->verdict = RestoreVerdict::kNotStarted;
      outcome->errorCode = error;
      outcome->note =
          L"its failure actions could not be put back (" + std::to_wstring(error) + L")";
      outcome->noteCode = NoteCode::kRecoveryNotRestored;
      return;
    }
    if (!entry.held) {
      outcome->action = L"failure actions";
      outcome->verdict = RestoreVerdict::kRestored;
      outcome->note =
          L"only its failure actions were put back: the stop that recorded it held "
          L"nothing";
      return;
    }
    if (!IsServiceActive(entry.state)) {
      outcome->verdict = RestoreVerdict::kRestored;
      return;
    }
    // Started by someone else since: running again is all a restore asks of it.
    if (facts->state == win::kServiceRunning) {
      outcome->verdict = RestoreVerdict::kAlreadyRunning;
      return;
    }
    if (!manager_.Start(entry.name, &error)) {
      outcome->verdict = RestoreVerdict::kNotStarted;
      outcome->errorCode = error;
      outcome->note = L"the start failed (" + std::to_wstring(error) + L")";
      outcome->noteCode = NoteCode::kStartFailed;
      return;
    }
    if (error == win::kErrorServiceAlreadyRunning) {
      outcome->verdict = RestoreVerdict::kAlreadyRunning;
      outcome->stateAfter = win::kServiceRunning;
      return;
    }
    outcome->verdict = RestoreVerdict::kStarted;
  }

  // The started services until each runs or the deadline passes; one that does not is reported
  // as not started and stays in the journal.
  void WaitUntilRunning(const std::vector<std::size_t>& starting, std::vector<bool>* restored) {
    Platform& sys = Sys();
    std::vector<std::size_t> open = starting;
    for (;;) {
      std::vector<std::size_t> still;
      for (std::size_t k : open) {
        RestoreOutcome& outcome = report_.services[k];
        ServiceStatus status;
        uint32_t error = 0;
        if (manager_.QueryState(outcome.name, &status, &error)) {
          outcome.stateAfter = status.currentState;
          outcome.processId = status.processId;
          if (status.currentState == win::kServiceRunning) continue;
          if (status.currentState == win::kServiceStopped) {
            Fail(&outcome, restored, L"it stopped again", NoteCode::kStoppedAgain);
            continue;
          }
        }
        still.push_back(k);
      }
      open.swap(still);
      if (open.empty()) return;
      if (Interrupted()) {
        for (std::size_t k : open)
          Fail(&report_.services[k], restored,
               L"it was not running yet when the run was interrupted", NoteCode::kInterrupted);
        return;
      }
      const uint32_t slice = PollSlice(sys.TickCount64(), deadline_, kStartPollMilliseconds);
      if (slice == 0) break;
      sys.Sleep(slice);
    }
    for (std::size_t k : open)
      Fail(&report_.services[k], restored, L"it was not running by the deadline",
           NoteCode::kNotRunningByDeadline);
  }

  void Fail(RestoreOutcome* outcome, std::vector<bool>* restored, const wchar_t* why,
            NoteCode code) {
    outcome->verdict = RestoreVerdict::kNotStarted;
    outcome->note = why;
    outcome->noteCode = code;
    (*restored)[entryOf_[static_cast<std::size_t>(outcome - report_.services.data())]] = false;
  }

  // The journal keeps what was not restored; without entries it has done its work.
  void Finish(bool acted) {
    if (!acted) return;
    Platform& sys = Sys();
    JournalNote& note = report_.journal;
    if (journal_.entries.empty() && journal_.otherEntries.empty()) {
      if (!sys.DeleteFile(note.path))
        note.problem = L"deleting it failed with (" + std::to_wstring(sys.GetLastError()) + L")";
      return;
    }
    journal_.written = sys.Now();
    std::wstring problem;
    if (!WriteJournal(note.path, journal_, &problem)) note.problem = problem;
  }

  const std::wstring installDir_;
  const uint64_t start_;
  const uint64_t deadline_;
  ServiceManager manager_;
  Journal journal_;
  std::vector<std::size_t> entryOf_;  // per outcome, its journal entry
  RestoreReport report_;
};

}  // namespace

RestoreReport RestoreServices(const std::wstring& installDir, const RestoreOptions& options) {
  return RestoreRun(installDir, options).Run();
}

int32_t RestoreInstallation(const RestoreOptions& options) {
  const RunSettings& settings = Settings();
  // The journal is named, and the services matched, from the canonical folder, as the stop names
  // and matches them: C:\P\Core\bin\.. finds what C:\P\Core recorded.
  RestoreReport report = RestoreServices(settings.matchDir, options);
  report.matchDir = report.installDir;
  report.installDir = settings.installDir;
  report.installDirArg = InstallDirAsGiven();
  const int32_t status = RunExitStatus(report);
  // With --json the console carries the document alone and the text goes to the log.
  WriteRestoreReport(report, options.json);
  if (options.json) WriteRestoreReportJson(report, status);
  return status;
}

}  // namespace vexa
