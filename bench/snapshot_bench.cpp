// Snapshot: `vexa -d <install dir> -l` against the floor program, with N workers in the install dir
// among M workers elsewhere.
//
//   snapshot_bench.exe <vexa.exe> <worker.exe> <snapshot_floor.exe> [N counts, default 50,200]
//                      [M counts, default 0,100,300] [runs, default 5]
//
// Both programs are timed as whole process runs, start to exit, taking turns (one warm-up each,
// then vexa, floor, vexa, ...). Prints a ROW line per (N, M) with the medians, then how the time
// grows per matching process and per other process.
#include "bench_support.h"

#include <algorithm>
#include <utility>

namespace {

using bench::Fail;
using bench::Note;

struct Setup {
  std::wstring root;
  std::wstring installDir;
  std::wstring worker;
  std::wstring other;
  std::wstring tool;
  std::wstring floor;
};

double TimeRun(const std::wstring& commandLine, const std::wstring& output, const char* what) {
  const double start = bench::NowMs();
  bench::UniqueHandle process = bench::StartProgram(commandLine, output);
  if (::WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0)
    Fail("%s did not end in time", what);
  const double elapsed = bench::NowMs() - start;
  if (bench::RunToEnd(std::move(process), 0, what) != 0) Fail("%s failed", what);
  bench::Progress();
  return elapsed;
}

double TimeVexa(const Setup& setup, int count) {
  const std::wstring output = setup.root + L"\\list-output.txt";
  const double elapsed =
      TimeRun(L"\"" + setup.tool + L"\" -d \"" + setup.installDir + L"\" -l", output, "vexa -l");
  const std::string text = bench::ReadFileBytes(output);
  // vexa lists itself too: its own command line names the install dir.
  const std::string total =
      "A total of " + std::to_string(count + 1) + " processes are running from ";
  if (text.find(total) == std::string::npos)
    Fail("vexa -l did not list %d processes; its output:\n%s", count + 1, text.c_str());
  return elapsed;
}

double TimeFloor(const Setup& setup) {
  return TimeRun(L"\"" + setup.floor + L"\"", std::wstring(), "the floor");
}

struct Cell {
  double vexa = 0;
  double floor = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4)
    Fail("usage: snapshot_bench.exe <vexa.exe> <worker.exe> <snapshot_floor.exe> [N] [M] [runs]");
  const std::vector<int> ns = bench::ParseCounts(argc > 4 ? argv[4] : L"50,200");
  const std::vector<int> ms = bench::ParseCounts(argc > 5 ? argv[5] : L"0,100,300");
  const int runs = argc > 6 ? std::max(1, _wtoi(argv[6])) : 5;

  bench::StartWatchdog(300);
  Setup setup;
  setup.root = bench::MakeRunFolder(L"vexa-bench-snapshot");
  setup.installDir = setup.root + L"\\Orvane\\Core";
  setup.worker = setup.installDir + L"\\bin\\worker.exe";
  setup.other = setup.root + L"\\Elsewhere\\bin\\worker.exe";
  setup.tool = setup.root + L"\\tools\\vexa.exe";
  setup.floor = setup.root + L"\\tools\\snapshot_floor.exe";
  bench::CopyInto(argv[2], setup.worker);
  bench::CopyInto(argv[2], setup.other);
  bench::CopyInto(argv[1], setup.tool);
  bench::CopyInto(argv[3], setup.floor);

  std::vector<std::vector<Cell>> cells(ms.size(), std::vector<Cell>(ns.size()));
  for (std::size_t mi = 0; mi < ms.size(); ++mi) {
    bench::Workers others = bench::StartWorkers(setup.other, ms[mi]);
    for (std::size_t ni = 0; ni < ns.size(); ++ni) {
      const int n = ns[ni];
      bench::Workers workers = bench::StartWorkers(setup.worker, n);
      std::vector<double> vexa;
      std::vector<double> floor;
      // The warm-up runs fill the file cache and let vexa create its exclusion file.
      TimeVexa(setup, n);
      TimeFloor(setup);
      for (int run = 0; run < runs; ++run) {
        vexa.push_back(TimeVexa(setup, n));
        floor.push_back(TimeFloor(setup));
      }
      bench::StopWorkers(&workers);
      Cell& cell = cells[mi][ni];
      cell.vexa = bench::Median(vexa);
      cell.floor = bench::Median(floor);
      Note("snapshot N=%d M=%d: vexa %.1f ms, floor %.1f ms", n, ms[mi], cell.vexa, cell.floor);
      bench::PrintRow("snapshot", "N=" + std::to_string(n) + " M=" + std::to_string(ms[mi]),
                      cell.vexa, "floor", cell.floor, n == 200 ? "<= 1.3x" : "-");
    }
    bench::StopWorkers(&others);
  }

  // Growth: the extra time per matching process (first to last N) and per other process (first
  // to last M), in microseconds.
  if (ns.size() > 1) {
    const int dn = ns.back() - ns.front();
    for (std::size_t mi = 0; mi < ms.size(); ++mi) {
      const Cell& low = cells[mi].front();
      const Cell& high = cells[mi].back();
      bench::PrintRow("snapshot growth", "per matching process, M=" + std::to_string(ms[mi]),
                      (high.vexa - low.vexa) * 1000.0 / dn, "floor",
                      (high.floor - low.floor) * 1000.0 / dn, "-", "us");
    }
  }
  if (ms.size() > 1) {
    const int dm = ms.back() - ms.front();
    for (std::size_t ni = 0; ni < ns.size(); ++ni) {
      const Cell& low = cells.front()[ni];
      const Cell& high = cells.back()[ni];
      bench::PrintRow("snapshot growth", "per other process, N=" + std::to_string(ns[ni]),
                      (high.vexa - low.vexa) * 1000.0 / dm, "floor",
                      (high.floor - low.floor) * 1000.0 / dm, "-", "us");
    }
  }
  bench::RemoveTree(setup.root);
  return 0;
}
