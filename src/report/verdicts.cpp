#include "report/verdicts.h"

namespace vexa {

// Columns: verdict, text, JSON word, dry-run text, dry-run word, undone, summary line, dry-run
// summary line, JSON summary count.

template <>
const std::vector<VerdictRow<ServiceVerdict>>& VerdictRows<ServiceVerdict>() {
  using V = ServiceVerdict;
  static const std::vector<VerdictRow<V>> kRows = {
      {V::kStopped, L"STOPPED", "stopped", L"WOULD STOP", "wouldStop", false, L"Services stopped",
       L"Services to stop", "servicesStopped"},
      {V::kNotRunning, L"NOT RUNNING", "notRunning", nullptr, nullptr, false, nullptr, nullptr,
       nullptr},
      {V::kForced, L"FORCED", "forced", nullptr, nullptr, false, L"Services forced", nullptr,
       "servicesForced"},
      {V::kForcedMayRestart, L"FORCED, MAY RESTART", "forcedMayRestart", nullptr, nullptr, true,
       L"Services forced", nullptr, "servicesForced",
       L"disable its recovery or the service, then run vexa again"},
      {V::kStillRunning, L"STILL RUNNING", "stillRunning", nullptr, nullptr, true,
       L"Services running", nullptr, "servicesRunning", L"stop it, then run vexa again"},
      {V::kSkipped, L"SKIPPED", "skipped", nullptr, nullptr, false, L"Services skipped",
       L"Services skipped", "servicesSkipped"},
  };
  return kRows;
}

template <>
const std::vector<VerdictRow<ProcessVerdict>>& VerdictRows<ProcessVerdict>() {
  using V = ProcessVerdict;
  static const std::vector<VerdictRow<V>> kRows = {
      {V::kClosed, L"CLOSED", "closed", nullptr, nullptr, false, L"Processes closed", nullptr,
       "processesClosed"},
      {V::kKilled, L"KILLED", "killed", L"WOULD BE KILLED", "wouldBeKilled", false,
       L"Processes killed", L"Processes to kill", "processesKilled"},
      {V::kExited, L"EXITED", "exited", nullptr, nullptr, false, L"Processes exited", nullptr,
       "processesExited"},
      {V::kNotKilled, L"NOT KILLED", "notKilled", nullptr, nullptr, true, L"Processes failed",
       L"Processes not killed", "processesFailed", L"end it, then run vexa again"},
      {V::kSkipped, L"SKIPPED", "skipped", nullptr, nullptr, false, L"Processes skipped",
       L"Processes skipped", "processesSkipped"},
  };
  return kRows;
}

// A holder that still runs keeps the installation's files loaded, whatever it was asked.
template <>
const std::vector<VerdictRow<HolderVerdict>>& VerdictRows<HolderVerdict>() {
  using V = HolderVerdict;
  static const std::vector<VerdictRow<V>> kRows = {
      {V::kClosed, L"CLOSED", "closed", nullptr, nullptr, false, L"Holders closed", nullptr,
       "holdersClosed"},
      {V::kKilled, L"KILLED", "killed", L"WOULD BE KILLED", "wouldBeKilled", false,
       L"Holders killed", L"Holders to kill", "holdersKilled"},
      {V::kExited, L"EXITED", "exited", nullptr, nullptr, false, L"Holders killed", nullptr,
       "holdersKilled"},
      {V::kNotKilled, L"NOT KILLED", "notKilled", nullptr, nullptr, true, L"Holders running",
       nullptr, "holdersRunning", L"end it, then run vexa again"},
      {V::kLeftRunning, L"LEFT RUNNING", "leftRunning", nullptr, nullptr, true, L"Holders running",
       nullptr, "holdersRunning", L"close it, or run vexa again with --kill-holders"},
      {V::kSkipped, L"SKIPPED", "skipped", nullptr, nullptr, true, L"Holders running", nullptr,
       "holdersRunning", L"close it, then run vexa again"},
      // The caller's current folder is a note: the caller outlives vexa by its nature.
      {V::kCallersFolder, L"LEFT ALONE", "leftAlone", nullptr, nullptr, false, nullptr, nullptr,
       nullptr},
      {V::kNotExamined, L"NOT EXAMINED", "notExamined", nullptr, nullptr, true,
       L"Holders unexamined", nullptr, "holdersNotExamined",
       L"close it or see what it holds, then run vexa again"},
  };
  return kRows;
}

template <>
const std::vector<VerdictRow<RestoreVerdict>>& VerdictRows<RestoreVerdict>() {
  using V = RestoreVerdict;
  static const std::vector<VerdictRow<V>> kRows = {
      {V::kStarted, L"STARTED", "started", nullptr, nullptr, false, L"Services started", nullptr,
       "servicesStarted"},
      {V::kAlreadyRunning, L"ALREADY RUNNING", "alreadyRunning", nullptr, nullptr, false,
       L"Already running", nullptr, "servicesAlreadyRunning"},
      {V::kRestored, L"START TYPE RESTORED", "startTypeRestored", nullptr, nullptr, false, nullptr,
       nullptr, nullptr},
      {V::kNotStarted, L"NOT STARTED", "notStarted", nullptr, nullptr, true,
       L"Services not started", nullptr, "servicesNotStarted",
       L"see its line above, then run vexa --restore again"},
      {V::kSkipped, L"SKIPPED", "skipped", nullptr, nullptr, true, L"Services skipped", nullptr,
       "servicesSkipped", L"see its line above; it stays in the journal"},
  };
  return kRows;
}

// A restarter left as it is that waits for a logon is a warning: the stop is not undone by it.
template <>
const std::vector<VerdictRow<RestarterVerdict>>& VerdictRows<RestarterVerdict>() {
  using V = RestarterVerdict;
  static const std::vector<VerdictRow<V>> kRows = {
      {V::kLeftAsItIs, L"LEFT AS IT IS", "leftAsItIs", nullptr, nullptr, false, L"Restarters left",
       L"Restarters left", "restartersLeft"},
  };
  return kRows;
}

const std::vector<ResultRow>& StopResultRows() {
  static const std::vector<ResultRow> kRows = {
      {0, L"DOWN", L""},
      {1, L"NOT STOPPED", L"run vexa again once that is mended"},
      {2, L"NOT DOWN", L"run vexa again"},
      {3, L"HELD FILES", L"close what holds them, or run vexa again with --kill-holders"},
      {4, L"INTERRUPTED", L"run vexa again to finish the stop"},
  };
  return kRows;
}

const std::vector<ResultRow>& RestoreResultRows() {
  static const std::vector<ResultRow> kRows = {
      {0, L"RESTORED", L""},
      {1, L"NOT RESTORED", L"mend that, then run vexa --restore again"},
      {2, L"NOT ALL RESTORED", L"run vexa --restore again"},
      {4, L"INTERRUPTED", L"run vexa --restore again"},
  };
  return kRows;
}

const ResultRow& ResultRowOf(const std::vector<ResultRow>& rows, int32_t status) {
  static const ResultRow kNone{status, L"", L""};
  for (const ResultRow& row : rows)
    if (row.status == status) return row;
  return kNone;
}

std::wstring ResultLine(const ResultRow& row, const std::wstring& cause, const std::wstring& step) {
  std::wstring line = L"Result: " + std::wstring(row.word);
  if (row.status != 0) line += L" (exit " + std::to_wstring(row.status) + L")";
  if (!cause.empty()) line += L": " + cause;
  const std::wstring next = step.empty() ? std::wstring(row.nextStep) : step;
  if (!next.empty()) line += L": " + next;
  return line + L".";
}

namespace {
// Searches from the front and keeps the entries in order of first arrival, which is the order a
// summary lists them in.
template <typename Key>
void Add(std::vector<std::pair<Key, int32_t>>* entries, const Key& key, int32_t count) {
  for (auto& entry : *entries) {
    if (entry.first == key) {
      entry.second += count;
      return;
    }
  }
  // A count of 0 makes an entry too, so a verdict that no item has still gets its line, with 0.
  entries->emplace_back(key, count);
}
}  // namespace

void Summary::AddLine(const std::wstring& line, int32_t count) { Add(&lines, line, count); }

// Kept apart from the lines because a row can have a key and no line: in a dry run kLeftRunning
// adds to holdersRunning only.
void Summary::AddCount(const std::string& key, int32_t count) { Add(&counts, key, count); }

}  // namespace vexa
