// The files and folders of an installation that processes outside it hold open, from one read of
// the system's handle table per pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/held_paths.h"
#include "stop/facts/inventory.h"

namespace vexa {

/// A process whose handles could not be looked at, and why: it could not be opened for
/// duplication (`opened` false), or some of its handles could not be duplicated or asked.
struct UnexaminedProcess {
  uint32_t pid = 0;
  UnexaminedWhy why = UnexaminedWhy::kError;
  uint32_t error = 0;  // kError: the first error met
  bool opened = false;
  /// The system protects it (the System process, a protected process): no administrator may
  /// copy its handles, so it is never examined on any machine.
  bool systemProtected = false;
};

/// What one pass over the handle table found.
struct HandleScan {
  bool started = false;     // false: no thread could be started for the scan, nothing was read
  bool tableRead = false;   // false: the handle table could not be read (tableError says why)
  uint32_t tableError = 0;  // the error of the read, or of the start of the scan's thread
  /// False when the scan had not ended by its deadline: what it found by then is kept, the rest
  /// of the table is unknown.
  bool ended = false;
  /// The files and folders of the install dir, per process, each path once.
  std::map<uint32_t, std::vector<HeldPath>> held;
  std::vector<UnexaminedProcess> notExamined;

  /// Nothing was left unknown: the table was read whole and every process in it examined.
  bool Complete() const { return started && tableRead && ended && notExamined.empty(); }
};

struct ScanState;
class AbandonableWork;

/// A process with more file handles than this is not asked about them: it is not examined (too
/// many handles), and the scan's time goes to the others.
constexpr std::size_t kMaxHandlesAskedPerProcess = 10000;
/// A query on one handle that has not returned after this long is left: the process's other
/// handles go on a fresh thread, and the process is not examined whole (a query did not return).
constexpr uint64_t kHandleQueryMilliseconds = 500;
/// At most this many threads are left behind in queries that did not return; past that, the rest
/// waits for the stuck thread, and the scan may not end by its deadline.
constexpr std::size_t kMaxStuckQueries = 4;

/// Reads the handle table once and, for every process in it but those of `skip`, asks the
/// handles of file objects what they are: disk files and folders are named, and those inside
/// `installDir` kept; a pipe or device is never named. Every duplicated handle is closed at once.
/// A handle whose final name cannot be had fails its process only where it may lie in the install
/// dir: its path without the volume (FILE_NAME_INFO) is asked, and one elsewhere is passed over.
/// The scan starts when the scanner is made and runs on threads of its own (a few, when there are
/// many processes), which Finish abandons at its deadline; the caller goes on meanwhile.
class HandleScanner {
 public:
  HandleScanner(const std::wstring& installDir, const std::vector<uint32_t>& skip);
  ~HandleScanner();
  HandleScanner(const HandleScanner&) = delete;
  HandleScanner& operator=(const HandleScanner&) = delete;

  /// Waits for the scan until the tick count `deadline` (TickCount64) at the latest, and gives
  /// what it found by then.
  HandleScan Finish(uint64_t deadline);

 private:
  std::shared_ptr<ScanState> state_;
  std::unique_ptr<AbandonableWork> work_;
  uint32_t startError_ = 0;
};

/// A path as GetFinalPathNameByHandleW gives it, without its "\\?\" prefix ("\\?\UNC\server\..."
/// becomes "\\server\...").
std::wstring PathFromFinalName(const std::wstring& finalName);

}  // namespace vexa
