// Kill: `vexa -d <install dir> -ak` against `taskkill /F /IM worker.exe` on the same N workers.
//
//   kill_bench.exe <vexa.exe> <worker.exe> [counts, default 50,200,500] [runs, default 5]
//
// For every N the two killers take turns (one warm-up each, then vexa, taskkill, vexa, ...). Each
// run starts N fresh copies of the worker as <temp>\...\Orvane\Core\bin\worker.exe and is timed
// from the start of the killer until the last worker is gone, which the driver sees on the worker
// handles. Prints one ROW line per N with the medians.
#include "bench_support.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace {

using bench::Fail;
using bench::Note;

enum class Killer { kVexa, kTaskkill };

struct Setup {
  std::wstring root;
  std::wstring installDir;
  std::wstring worker;
  std::wstring tool;
};

// One timed run: start N workers, start the killer, wait for the workers to be gone.
double TimeOneKill(const Setup& setup, Killer killer, int count) {
  bench::Workers workers = bench::StartWorkers(setup.worker, count);
  // taskkill picks its victims by name, so the bench's workers must be the only ones of that name.
  const int named = bench::CountProcessesNamed(L"worker.exe");
  if (named != count) {
    bench::StopWorkers(&workers);
    Fail("%d processes named worker.exe run, the bench started %d; stop the others first", named,
         count);
  }

  const std::wstring output = setup.root + L"\\killer-output.txt";
  const std::wstring commandLine =
      killer == Killer::kVexa ? L"\"" + setup.tool + L"\" -d \"" + setup.installDir + L"\" -ak"
                              : std::wstring(L"taskkill.exe /F /IM worker.exe");
  const double start = bench::NowMs();
  bench::UniqueHandle process = bench::StartProgram(commandLine, output);
  const bool gone = bench::WaitUntilGone(workers, 120000, start);
  const double elapsed = bench::NowMs() - start;
  const DWORD code = bench::RunToEnd(std::move(process), 120000, "the killer");
  bench::StopWorkers(&workers);
  bench::Progress();

  const char* name = killer == Killer::kVexa ? "vexa -ak" : "taskkill";
  if (!gone) Fail("%s left workers alive (N=%d)", name, count);
  if (code != 0) Fail("%s exited with %lu (N=%d)", name, code, count);
  if (killer == Killer::kVexa) {
    // The summary proves that vexa itself killed every worker, rather than something else.
    const std::string text = bench::ReadFileBytes(output);
    const std::string killed = "  Killed: " + std::to_string(count) + "\r\n";
    if (text.find(killed) == std::string::npos)
      Fail("vexa -ak did not report %d kills; its output:\n%s", count, text.c_str());
  }
  return elapsed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) Fail("usage: kill_bench.exe <vexa.exe> <worker.exe> [counts] [runs]");
  const std::vector<int> counts = bench::ParseCounts(argc > 3 ? argv[3] : L"50,200,500");
  const int runs = argc > 4 ? std::max(1, _wtoi(argv[4])) : 5;

  bench::StartWatchdog(300);
  if (bench::CountProcessesNamed(L"worker.exe") != 0)
    Fail("a process named worker.exe is already running; the bench needs the name to itself");

  Setup setup;
  setup.root = bench::MakeRunFolder(L"vexa-bench-kill");
  setup.installDir = setup.root + L"\\Orvane\\Core";
  setup.worker = setup.installDir + L"\\bin\\worker.exe";
  setup.tool = setup.root + L"\\tools\\vexa.exe";
  bench::CopyInto(argv[2], setup.worker);
  bench::CopyInto(argv[1], setup.tool);

  for (int count : counts) {
    std::vector<double> vexa;
    std::vector<double> taskkill;
    // The warm-up runs fill the file cache and let vexa create its exclusion file.
    TimeOneKill(setup, Killer::kVexa, count);
    TimeOneKill(setup, Killer::kTaskkill, count);
    for (int run = 0; run < runs; ++run) {
      vexa.push_back(TimeOneKill(setup, Killer::kVexa, count));
      taskkill.push_back(TimeOneKill(setup, Killer::kTaskkill, count));
      Note("kill N=%d run %d: vexa %.1f ms, taskkill %.1f ms", count, run + 1, vexa.back(),
           taskkill.back());
    }
    bench::PrintRow("kill", "N=" + std::to_string(count), bench::Median(vexa), "taskkill /F /IM",
                    bench::Median(taskkill), count >= 200 ? "<= 1.0x" : "-");
  }
  bench::RemoveTree(setup.root);
  return 0;
}
