#include "stop/run/stop.h"

#include <ctime>
#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "log/log_stream.h"
#include "platform/platform.h"
#include "report/report_json.h"
#include "report/stop_status.h"
#include "report/stop_text.h"
#include "state/run_settings.h"
#include "stop/journal/journal.h"
#include "stop/run/dry_run_actions.h"
#include "stop/run/interruption.h"

namespace vexa {

std::vector<JournalEntry> JournalEntriesOf(const StopInventory& inventory, const StopPlan& plan,
                                           std::time_t now, bool held) {
  std::vector<JournalEntry> entries;
  for (const ServiceStep& step : plan.services) {
    const ServiceRecord& record = inventory.services[step.service];
    // Only the install dir's own services: --restore acts on no other.
    if (step.action != ServiceAction::kStop || !record.member || !record.facts.configRead) continue;
    JournalEntry entry;
    entry.name = record.facts.name;
    entry.displayName = record.facts.displayName;
    entry.state = record.facts.state;
    entry.startType = record.facts.startType;
    entry.recorded = now;
    entry.held = held;
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// With --hold, the services of the install dir that are stopped now and that the journal says an
// earlier hold stopped (they ran before it) are held as this run's own: a hold that was interrupted
// while they were stopping left them stopped but not disabled.
// The run holds them only once it has read their configuration and found them the install dir's.
bool MarkStoppedByEarlierRuns(const Journal& journal, const StopInventory& inventory,
                              StopPlan* plan) {
  bool marked = false;
  for (std::size_t i = 0; i < inventory.services.size(); ++i) {
    const ServiceRecord& record = inventory.services[i];
    if (record.facts.state != win::kServiceStopped) continue;
    const JournalEntry* entry = FindJournalEntry(journal, record.facts.name);
    if (entry == nullptr || !entry->held || !IsServiceActive(entry->state)) continue;
    const std::time_t by = entry->recorded != 0 ? entry->recorded : journal.written;
    if (by == 0) continue;
    // A stopped service the inventory could not yet tell the install dir's gets a step of its own.
    ServiceStep* step = nullptr;
    for (ServiceStep& each : plan->services)
      if (each.service == i) step = &each;
    if (step == nullptr) {
      plan->services.emplace_back();
      step = &plan->services.back();
      step->service = i;
    }
    if (step->action != ServiceAction::kNotRunning && step != &plan->services.back()) continue;
    step->action = ServiceAction::kNotRunning;
    step->stoppedByRun = by;
    marked = true;
  }
  return marked;
}

// Records the services the stop is about to stop, before it touches any: a run that fails half
// way still leaves what --restore needs. An earlier journal of the install dir is added to; one
// that cannot be read is left as it is and this stop is not recorded. With `hold` the journal is
// looked at even when there is nothing new to record, so that a hold never rests on a journal a
// later --restore cannot use.
JournalNote RecordStop(const StopInventory& inventory, StopPlan* plan, std::time_t now, bool hold) {
  JournalNote note;
  const bool anyToStop = !JournalEntriesOf(inventory, *plan, now).empty();
  if (!anyToStop && !hold) return note;
  if (!NoteJournalPath(inventory.installDir, &note)) return note;
  // Nothing recorded and nothing to record when the folders are not there.
  if (!JournalFoldersUsable(note.path, anyToStop, &note)) return note;
  std::wstring problem;
  Journal journal;
  switch (ReadJournal(note.path, inventory.installDir, &journal, &problem)) {
    case JournalRead::kRead:
      break;
    case JournalRead::kMissing:
      journal = Journal();
      journal.installDir = inventory.installDir;
      break;
    case JournalRead::kUnreadable:
    case JournalRead::kDamaged:
    case JournalRead::kOtherDir:
      note.found = true;
      note.problem = L"the journal there cannot be read: " + problem;
      return note;
  }
  note.found = true;
  note.read = true;
  // Held again, they rest on their entries of the earlier hold: the journal is written to say so.
  const bool marked = hold && MarkStoppedByEarlierRuns(journal, inventory, plan);
  const std::vector<JournalEntry> fresh = JournalEntriesOf(inventory, *plan, now, hold);
  if (fresh.empty() && !marked) return note;
  journal.written = now;
  MergeJournal(&journal, fresh);
  if (!WriteJournal(note.path, journal, &problem)) {
    note.problem = problem;
    return note;
  }
  note.written = true;
  return note;
}

// A stop that did not hold has put back everything it changed but the failure actions it could not
// (left off, or the change back failed): its other entries go, so that no later restore or hold
// acts on what it saw. A run interrupted or killed before this keeps them, as a hold's.
void ForgetWhatWasPutBack(const StopReport& report, std::time_t startTime, JournalNote* note) {
  std::vector<std::wstring> keep;
  for (const ServiceOutcome& service : report.services)
    if (service.noteCode == NoteCode::kRecoveryOff) keep.push_back(service.name);
  std::wstring problem;
  if (!ForgetUnheldRun(note->path, report.installDir, startTime, keep, &problem))
    LogDebug() << L"The entries of this stop stay in " << note->path << L": " << problem << EndLine;
}

}  // namespace

bool InstallDirMissing(const std::wstring& folder) {
  Platform& sys = Sys();
  const uint32_t attributes = sys.GetFileAttributes(folder);
  if (attributes == win::kInvalidFileAttributes) {
    const uint32_t error = sys.GetLastError();
    return error == win::kErrorFileNotFound || error == win::kErrorPathNotFound;
  }
  return (attributes & win::kFileAttributeDirectory) == 0;
}

void WriteRunReport(const StopReport& report, bool json) {
  const int32_t status = RunExitStatus(report);
  if (json) {
    WriteStopReport(report, true);
    WriteStopReportJson(report, status);
  } else {
    WriteStopReport(report);
  }
}

int32_t StopInstallation(const StopOptions& options) {
  Platform& sys = Sys();
  // The deadline counts from the start of the run, the wait for the install dir's lock included.
  const uint64_t start = options.startTick != 0 ? options.startTick : sys.TickCount64();
  const std::time_t startTime = sys.Now();
  // Programs are asked to close only after the inventory; the window list gets ready meanwhile.
  // Holders are looked for first only when they may be asked to close along with the members.
  if (InstallDirMissing(Settings().matchDir)) {
    StopReport report;
    report.kind = options.dryRun ? RunKind::kDryRun : RunKind::kStop;
    report.installDirMissing = true;
    report.installDir = Settings().installDir;
    report.matchDir = Settings().matchDir;
    report.installDirArg = InstallDirAsGiven();
    report.startTime = startTime;
    report.timeoutSeconds = options.timeoutSeconds;
    report.elapsedMilliseconds = sys.TickCount64() - start;
    WriteRunReport(report, options.json);
    return RunExitStatus(report);
  }
  const bool closeHolders = options.killHolders && options.graceSeconds > 0;
  const auto prepareWindows = [&options](const StopInventory& members) {
    return options.graceSeconds > 0 && AnyMayBeAskedToClose(members, ExcludeList());
  };
  const StopInventory inventory =
      ReadStopInventory(Settings().matchDir, prepareWindows, closeHolders,
                        std::max<uint32_t>(options.timeoutSeconds * 500, 1000), !options.dryRun);
  StopPlan plan = MakeStopPlan(inventory, ExcludeList(), options);
  const bool listsRead = inventory.processListRead && inventory.serviceListRead;
  StopReport report;
  JournalNote journal;
  if (options.dryRun) {
    DryRunStopActions actions;
    report = CarryOutStop(inventory, plan, ExcludeList(), options, actions, actions.Ticks());
  } else {
    // Interrupted before it changed anything, the run records nothing either.
    if (listsRead && !RunInterrupted())
      journal = RecordStop(inventory, &plan, startTime, options.hold);
    if (options.hold && !journal.problem.empty()) {
      // Stopped without a journal to hold them by, the services would stay down with nothing for
      // --restore to bring back: nothing is stopped.
      report.holdRefused = true;
      report.installDir = inventory.installDir;
      report.timeoutSeconds = options.timeoutSeconds;
    } else {
      StopOptions run = options;
      // A start type is changed only where the journal keeps the one it had.
      run.hold = options.hold && journal.written;
      SystemStopActions actions;
      // Failure actions are changed only where the journal keeps what they were.
      if (journal.written) actions.KeepJournalAt(journal.path, inventory.installDir);
      report = CarryOutStop(inventory, plan, ExcludeList(), run, actions, start);
      report.held = run.hold;
      if (!run.hold && journal.written) ForgetWhatWasPutBack(report, startTime, &journal);
    }
  }
  report.kind = options.dryRun ? RunKind::kDryRun : RunKind::kStop;
  // Matched in its canonical spelling, shown as it was given.
  report.matchDir = report.installDir;
  report.installDir = Settings().installDir;
  report.installDirArg = InstallDirAsGiven();
  report.startTime = startTime;
  report.journal = journal;
  report.elapsedMilliseconds = sys.TickCount64() - start;
  WriteRunReport(report, options.json);
  return RunExitStatus(report);
}

}  // namespace vexa
