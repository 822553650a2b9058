// Stop: `vexa -d <install dir> --stop` against `taskkill /F /IM worker.exe` on the same N workers,
// once as it is and once with --kill-holders, which looks for the holders before the kill instead
// of after it; then the cost of the holder scan: `--stop --kill-holders` against `-ak` on a few
// members among M other processes that hold nothing of the install dir.
//
//   stop_bench.exe <vexa.exe> <worker.exe> [N counts, default 50,200,500]
//                  [M counts, default 0,100,300] [runs, default 5] [members among M, default 10]
//
// Each run starts fresh workers as <temp>\...\Orvane\Core\bin\worker.exe (the other processes,
// started once per M, as <temp>\...\Elsewhere\bin\other.exe) and is timed from the start of the
// killer until the driver sees every member's handle signalled, and until the killer has exited
// too, which is what a script that runs it waits for: --stop looks for holders and makes sure of
// the install dir after the last member is gone, taskkill may exit before its last victim is. The
// two sides take turns (one warm-up each, then vexa, reference, vexa, ...). Prints ROW lines with
// the medians. With N = 1000 and N = 2000 among the counts, the growth of --stop's time from the
// one to the other is a row of its own.
#include "bench_support.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace {

using bench::Fail;
using bench::Note;

// --stop looks for the holders once the members are down; with --kill-holders (and the default
// grace) it looks for them before, in its inventory, as the holder part and the third row of each
// N need.
enum class Killer { kStop, kStopKillHolders, kTaskkill, kAutoKill };

const char* NameOf(Killer killer) {
  switch (killer) {
    case Killer::kStop:
      return "vexa --stop";
    case Killer::kStopKillHolders:
      return "vexa --stop --kill-holders";
    case Killer::kTaskkill:
      return "taskkill";
    case Killer::kAutoKill:
      return "vexa -ak";
  }
  return "";
}

struct Setup {
  std::wstring root;
  std::wstring installDir;
  std::wstring worker;
  std::wstring other;
  std::wstring tool;
};

struct Timing {
  double gone = 0;   // until every member is gone
  double ended = 0;  // until the killer has exited
};

// One timed run: start N workers, start the killer, wait for the workers to be gone and for the
// killer to end. `others` is the number of other processes that run beside them.
Timing TimeOneRun(const Setup& setup, Killer killer, int count, int others) {
  bench::Workers workers = bench::StartWorkers(setup.worker, count);
  // taskkill picks its victims by name, so the bench's workers must be the only ones of that name.
  const int named = bench::CountProcessesNamed(L"worker.exe");
  if (named != count) {
    bench::StopWorkers(&workers);
    Fail("%d processes named worker.exe run, the bench started %d; stop the others first", named,
         count);
  }

  const std::wstring output = setup.root + L"\\killer-output.txt";
  const std::wstring vexa = L"\"" + setup.tool + L"\" -d \"" + setup.installDir + L"\"";
  std::wstring commandLine;
  switch (killer) {
    case Killer::kStop:
      commandLine = vexa + L" --stop";
      break;
    case Killer::kStopKillHolders:
      commandLine = vexa + L" --stop --kill-holders";
      break;
    case Killer::kTaskkill:
      commandLine = L"taskkill.exe /F /IM worker.exe";
      break;
    case Killer::kAutoKill:
      commandLine = vexa + L" -ak";
      break;
  }
  Timing timing;
  const double start = bench::NowMs();
  bench::UniqueHandle process = bench::StartProgram(commandLine, output);
  const bool gone = bench::WaitUntilGone(workers, 120000, start);
  timing.gone = bench::NowMs() - start;
  if (::WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0)
    Fail("%s did not end in time", NameOf(killer));
  timing.ended = bench::NowMs() - start;
  const DWORD code = bench::RunToEnd(std::move(process), 0, NameOf(killer));
  bench::StopWorkers(&workers);
  bench::Progress();

  if (!gone) Fail("%s left workers alive (N=%d, M=%d)", NameOf(killer), count, others);
  if (code != 0) Fail("%s exited with %lu (N=%d, M=%d)", NameOf(killer), code, count, others);
  // The summary proves that vexa itself killed every worker, rather than something else.
  std::string expected;
  if (killer == Killer::kStop || killer == Killer::kStopKillHolders)
    expected = "   Processes killed: " + std::to_string(count) + "\r\n";
  if (killer == Killer::kAutoKill) expected = "  Killed: " + std::to_string(count) + "\r\n";
  if (!expected.empty()) {
    const std::string text = bench::ReadFileBytes(output);
    if (text.find(expected) == std::string::npos)
      Fail("%s did not report %d kills; its output:\n%s", NameOf(killer), count, text.c_str());
  }
  return timing;
}

struct Medians {
  Timing vexa;
  double reference = 0;       // until every member is gone
  double referenceEnded = 0;  // until the reference has exited and every member is gone
};

// Warm-up runs of both sides (they fill the file cache and let vexa create its exclusion file),
// then `runs` turns of each.
Medians TimeTurns(const Setup& setup, Killer stop, Killer reference, int count, int others,
                  int runs) {
  TimeOneRun(setup, stop, count, others);
  TimeOneRun(setup, reference, count, others);
  std::vector<double> gone;
  std::vector<double> ended;
  std::vector<double> theirs;
  std::vector<double> theirsEnded;
  for (int run = 0; run < runs; ++run) {
    const Timing mine = TimeOneRun(setup, stop, count, others);
    gone.push_back(mine.gone);
    ended.push_back(mine.ended);
    const Timing other = TimeOneRun(setup, reference, count, others);
    theirs.push_back(other.gone);
    theirsEnded.push_back(other.ended);
    Note("stop N=%d M=%d run %d: %s %.1f ms (exits at %.1f ms), %s %.1f ms (exits at %.1f ms)",
         count, others, run + 1, NameOf(stop), mine.gone, mine.ended, NameOf(reference), other.gone,
         other.ended);
  }
  Medians medians;
  medians.vexa.gone = bench::Median(gone);
  medians.vexa.ended = bench::Median(ended);
  medians.reference = bench::Median(theirs);
  medians.referenceEnded = bench::Median(theirsEnded);
  return medians;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) Fail("usage: stop_bench.exe <vexa.exe> <worker.exe> [N] [M] [runs] [members]");
  const std::vector<int> ns = bench::ParseCounts(argc > 3 ? argv[3] : L"50,200,500");
  const std::vector<int> ms = bench::ParseCounts(argc > 4 ? argv[4] : L"0,100,300");
  const int runs = argc > 5 ? std::max(1, _wtoi(argv[5])) : 5;
  const int members = argc > 6 ? std::max(1, _wtoi(argv[6])) : 10;

  bench::StartWatchdog(300);
  if (bench::CountProcessesNamed(L"worker.exe") != 0)
    Fail("a process named worker.exe is already running; the bench needs the name to itself");

  Setup setup;
  setup.root = bench::MakeRunFolder(L"vexa-bench-stop");
  setup.installDir = setup.root + L"\\Orvane\\Core";
  setup.worker = setup.installDir + L"\\bin\\worker.exe";
  setup.other = setup.root + L"\\Elsewhere\\bin\\other.exe";
  setup.tool = setup.root + L"\\tools\\vexa.exe";
  bench::CopyInto(argv[2], setup.worker);
  bench::CopyInto(argv[2], setup.other);
  bench::CopyInto(argv[1], setup.tool);

  // --stop's time until it exits, by N, for the growth row.
  double ended1000 = 0;
  double ended2000 = 0;
  for (int count : ns) {
    const Medians medians = TimeTurns(setup, Killer::kStop, Killer::kTaskkill, count, 0, runs);
    const std::string caseName = "N=" + std::to_string(count);
    bench::PrintRow("stop", caseName, medians.vexa.gone, "taskkill /F /IM", medians.reference,
                    count >= 200 ? "<= 0.8x" : "-");
    // Both sides as a script sees them: until the killer has exited and every worker is gone.
    bench::PrintRow("stop, until it exits", caseName, medians.vexa.ended,
                    "taskkill /F /IM, until it exits", medians.referenceEnded,
                    count == 200 || count == 500 ? "<= 0.6x" : "-");
    if (count == 1000) ended1000 = medians.vexa.ended;
    if (count == 2000) ended2000 = medians.vexa.ended;
    const Medians first =
        TimeTurns(setup, Killer::kStopKillHolders, Killer::kTaskkill, count, 0, runs);
    bench::PrintRow("stop, holders first", caseName, first.vexa.gone, "taskkill /F /IM",
                    first.reference, count >= 200 ? "<= 0.8x" : "-");
  }

  if (ended1000 > 0 && ended2000 > 0)
    bench::PrintRow("stop growth", "N=1000 to N=2000, until it exits", ended2000,
                    "vexa --stop at N=1000", ended1000, "<= 2.2x");

  // The holder scan reads the module list of every process outside the install dir: its cost
  // grows with the other processes, against -ak, which reads each of them too but no modules. With
  // --kill-holders the scan comes before the members are terminated, so that it is timed.
  std::vector<Medians> cells;
  for (int others : ms) {
    bench::Workers bystanders = bench::StartWorkers(setup.other, others);
    cells.push_back(
        TimeTurns(setup, Killer::kStopKillHolders, Killer::kAutoKill, members, others, runs));
    bench::StopWorkers(&bystanders);
    bench::PrintRow("stop holder scan",
                    "N=" + std::to_string(members) + " M=" + std::to_string(others),
                    cells.back().vexa.gone, "vexa -ak", cells.back().reference, "-");
  }
  if (ms.size() > 1) {
    const int dm = ms.back() - ms.front();
    bench::PrintRow("stop holder scan", "per other process, N=" + std::to_string(members),
                    (cells.back().vexa.gone - cells.front().vexa.gone) * 1000.0 / dm, "vexa -ak",
                    (cells.back().reference - cells.front().reference) * 1000.0 / dm, "-", "us");
  }
  bench::RemoveTree(setup.root);
  return 0;
}
