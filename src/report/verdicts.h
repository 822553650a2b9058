// The verdicts of a run, one row each: the word of its verdict line, the word of the JSON
// document, the summary counts it goes into and whether it leaves the run's work undone. The text,
// the JSON document, both summaries and the exit status read these rows and nothing else, so a new
// verdict is an enumerator, its row and its word in the schema.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

// kForcedMayRestart: forced, and its failure actions could not be suspended, so its recovery may
// start it again.
enum class ServiceVerdict {
  kStopped,
  kNotRunning,
  kForced,
  kStillRunning,
  kSkipped,
  kForcedMayRestart
};
// kClosed: it was asked to close its windows and ended of its own accord before it was terminated.
enum class ProcessVerdict { kKilled, kExited, kNotKilled, kSkipped, kClosed };
// kCallersFolder: vexa's own caller, holding folders only; kNotExamined: its handles could not be
// looked at, so whether it holds anything is not known.
enum class HolderVerdict {
  kKilled,
  kExited,
  kNotKilled,
  kLeftRunning,
  kSkipped,
  kClosed,
  kCallersFolder,
  kNotExamined
};
/// --restore, per service of the journal.
enum class RestoreVerdict {
  kStarted,         // running again
  kAlreadyRunning,  // was running and runs already, started by someone else; its start type is back
  kRestored,        // its start type is back; it was not running, so it stays stopped
  kNotStarted,      // was running and does not run again
  kSkipped,         // not touched: its binary is not in the install dir
};

/// A restarter (a Run value, a scheduled task, a WMI consumer) of the installation.
enum class RestarterVerdict {
  kLeftAsItIs,  // left as it is, and it cannot start the installation before a logon
};

template <typename Verdict>
struct VerdictRow {
  Verdict verdict;
  const wchar_t* text;  // the verdict line's: "STOPPED"
  const char* word;     // the JSON document's "result": "stopped"
  /// What a dry run says instead, where it foresees rather than tells; nullptr: the same.
  const wchar_t* dryRunText;
  const char* dryRunWord;
  /// A run that ends with it has not done its work: a stop leaves the installation up (a holder:
  /// its files loaded), a restore leaves the service down and in the journal.
  bool undone;
  const wchar_t* line;        // the summary line that counts it; nullptr: none
  const wchar_t* dryRunLine;  // the dry run's summary line that counts it; nullptr: none
  const char* key;            // the JSON summary's count it adds to; nullptr: none
  /// What the operator does about an item left with it, for the report's Result line: "stop it,
  /// then run vexa again"; nullptr: the Result line's own next step for its exit status.
  const wchar_t* nextStep = nullptr;
};

/// Every verdict's row, in the order the summaries list their lines.
template <typename Verdict>
const std::vector<VerdictRow<Verdict>>& VerdictRows();
template <>
const std::vector<VerdictRow<ServiceVerdict>>& VerdictRows<ServiceVerdict>();
template <>
const std::vector<VerdictRow<ProcessVerdict>>& VerdictRows<ProcessVerdict>();
template <>
const std::vector<VerdictRow<HolderVerdict>>& VerdictRows<HolderVerdict>();
template <>
const std::vector<VerdictRow<RestoreVerdict>>& VerdictRows<RestoreVerdict>();
template <>
const std::vector<VerdictRow<RestarterVerdict>>& VerdictRows<RestarterVerdict>();

/// The row of `verdict`; one with empty words for a verdict that has none.
template <typename Verdict>
const VerdictRow<Verdict>& RowOf(Verdict verdict) {
  static const VerdictRow<Verdict> kNone{verdict, L"",     "",      nullptr, nullptr,
                                         false,   nullptr, nullptr, nullptr, nullptr};
  for (const VerdictRow<Verdict>& row : VerdictRows<Verdict>())
    if (row.verdict == verdict) return row;
  return kNone;
}

/// The words of `verdict` in a run that is (`dryRun`) or is not a dry run.
template <typename Verdict>
const wchar_t* VerdictText(Verdict verdict, bool dryRun) {
  const VerdictRow<Verdict>& row = RowOf(verdict);
  return dryRun && row.dryRunText != nullptr ? row.dryRunText : row.text;
}
template <typename Verdict>
const char* VerdictWord(Verdict verdict, bool dryRun) {
  const VerdictRow<Verdict>& row = RowOf(verdict);
  return dryRun && row.dryRunWord != nullptr ? row.dryRunWord : row.word;
}

/// Whether any of `items` (outcomes with a `verdict`) ends with its work undone.
template <typename Items>
bool AnyUndone(const Items& items) {
  for (const auto& item : items)
    if (RowOf(item.verdict).undone) return true;
  return false;
}

/// How a run ended as its Result line says it, by exit status: "DOWN", "NOT DOWN", and what to do
/// next when nothing more particular is known ("run vexa again").
struct ResultRow {
  int32_t status;
  const wchar_t* word;
  const wchar_t* nextStep;
};
/// The rows of a stop (and of what a dry run foresees of it) and those of a restore.
const std::vector<ResultRow>& StopResultRows();
const std::vector<ResultRow>& RestoreResultRows();
/// The row of `status` among `rows`; one with empty words for a status that has none.
const ResultRow& ResultRowOf(const std::vector<ResultRow>& rows, int32_t status);
/// "Result: WORD (exit N): cause: next step.", without the exit status when it is 0, without the
/// cause or the step when they are empty; the step is the row's when `step` is empty.
std::wstring ResultLine(const ResultRow& row, const std::wstring& cause, const std::wstring& step);

/// A report's summary as its text and its JSON document give it: the text's lines in order, and
/// the document's counts by key, both from the verdict rows.
struct Summary {
  std::vector<std::pair<std::wstring, int32_t>> lines;
  std::vector<std::pair<std::string, int32_t>> counts;

  /// Counts `items` (outcomes with a `verdict`) by the rows `which` picks: each row adds to its
  /// line (the dry run's with `dryRun`) and to its JSON count, in the order of the rows.
  template <typename Items, typename Which>
  void AddVerdicts(const Items& items, bool dryRun, Which which) {
    using Verdict = decltype(items.begin()->verdict);
    for (const VerdictRow<Verdict>& row : VerdictRows<Verdict>()) {
      if (!which(row)) continue;
      int32_t n = 0;
      for (const auto& item : items) n += item.verdict == row.verdict ? 1 : 0;
      const wchar_t* line = dryRun ? row.dryRunLine : row.line;
      if (line != nullptr) AddLine(line, n);
      if (row.key != nullptr) AddCount(row.key, n);
    }
  }
  template <typename Items>
  void AddVerdicts(const Items& items, bool dryRun) {
    AddVerdicts(items, dryRun, [](const auto&) { return true; });
  }
  /// Adds `count` to a line or a count, which comes after the others when it is new.
  void AddLine(const std::wstring& line, int32_t count);
  void AddCount(const std::string& key, int32_t count);
};

}  // namespace vexa
