// The proof: what `vexa --stop` spends per file of the install dir on proving it replaceable,
// against the floor program that only lists the files and opens each one for replacement.
//
//   proof_bench.exe <vexa.exe> <proof_floor.exe> [file counts, default 1000,10000] [runs, default
//   5]
//
// Each side is timed as whole process runs, start to exit, taking turns (one warm-up each), on an
// install dir with no process running and K files in folders of 100, and on the same install dir
// with no file besides vexa's own. The cost per file is the difference over K, so that what a
// stop spends on its lists, services and report, and the floor on starting, is left out.
#include "bench_support.h"

#include <algorithm>
#include <utility>

namespace {

using bench::Fail;
using bench::Note;

struct Setup {
  std::wstring root;
  std::wstring installDir;  // root\Orvane\Core, with vexa in its bin folder
  std::wstring tool;
  std::wstring floor;
};

double TimeRun(const std::wstring& commandLine, const std::wstring& output, const char* what) {
  const double start = bench::NowMs();
  bench::UniqueHandle process = bench::StartProgram(commandLine, output);
  if (::WaitForSingleObject(process.get(), 600000) != WAIT_OBJECT_0)
    Fail("%s did not end in time", what);
  const double elapsed = bench::NowMs() - start;
  if (bench::RunToEnd(std::move(process), 0, what) != 0) Fail("%s failed", what);
  bench::Progress();
  return elapsed;
}

double TimeVexa(const Setup& setup, int files) {
  const std::wstring output = setup.root + L"\\stop-output.txt";
  const double elapsed = TimeRun(L"\"" + setup.tool + L"\" -d \"" + setup.installDir +
                                     L"\" --stop --timeout 600 --proof-files 10000000",
                                 output, "vexa --stop");
  const std::string text = bench::ReadFileBytes(output);
  if (text.find("...PASSED.") == std::string::npos ||
      text.find("Files checked: " + std::to_string(files)) == std::string::npos)
    Fail("vexa --stop did not prove %d files; its output:\n%s", files, text.c_str());
  return elapsed;
}

double TimeFloor(const Setup& setup) {
  return TimeRun(L"\"" + setup.floor + L"\" \"" + setup.installDir + L"\"", std::wstring(),
                 "the floor");
}

// The files of the install dir beside vexa's own (the exclusion file that vexa writes at its
// first run is one of them): `count` in all, 100 a folder.
void MakeFiles(const Setup& setup, int count) {
  const std::string bytes(512, 'x');
  for (int i = 0; i < count; ++i) {
    const std::wstring folder = setup.installDir + L"\\data\\d" + std::to_wstring(i / 100);
    if (i % 100 == 0) ::CreateDirectoryW(folder.c_str(), nullptr);
    if (!vexa::e2e::WriteFileBytes(folder + L"\\f" + std::to_wstring(i) + L".dat", bytes))
      Fail("cannot write the files of the install dir");
  }
}

struct Cell {
  double vexa = 0;
  double floor = 0;
};

Cell Measure(const Setup& setup, int files, int runs) {
  std::vector<double> vexa;
  std::vector<double> floor;
  // The warm-up runs fill the file cache and let vexa create its exclusion file.
  TimeVexa(setup, files);
  TimeFloor(setup);
  for (int run = 0; run < runs; ++run) {
    vexa.push_back(TimeVexa(setup, files));
    floor.push_back(TimeFloor(setup));
  }
  return {bench::Median(vexa), bench::Median(floor)};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) Fail("usage: proof_bench.exe <vexa.exe> <proof_floor.exe> [file counts] [runs]");
  const std::vector<int> counts = bench::ParseCounts(argc > 3 ? argv[3] : L"1000,10000");
  const int runs = argc > 4 ? std::max(1, _wtoi(argv[4])) : 5;

  bench::StartWatchdog(900);
  for (int count : counts) {
    Setup setup;
    setup.root = bench::MakeRunFolder(L"vexa-bench-proof");
    setup.installDir = setup.root + L"\\Orvane\\Core";
    setup.tool = setup.installDir + L"\\bin\\vexa.exe";
    setup.floor = setup.root + L"\\tools\\proof_floor.exe";
    bench::CopyInto(argv[1], setup.tool);
    bench::CopyInto(argv[2], setup.floor);
    ::CreateDirectoryW((setup.installDir + L"\\data").c_str(), nullptr);
    // vexa's exclusion file is the one file of the empty install dir it proves.
    const Cell empty = Measure(setup, 1, runs);
    MakeFiles(setup, count - 1);
    const Cell full = Measure(setup, count, runs);
    const double vexaPerFile = (full.vexa - empty.vexa) * 1000.0 / (count - 1);
    const double floorPerFile = (full.floor - empty.floor) * 1000.0 / (count - 1);
    Note("proof K=%d: vexa %.1f ms (empty %.1f), floor %.1f ms (empty %.1f)", count, full.vexa,
         empty.vexa, full.floor, empty.floor);
    bench::PrintRow("proof", "per file, K=" + std::to_string(count), vexaPerFile, "floor",
                    floorPerFile, "<= 1.5x", "us");
    bench::RemoveTree(setup.root);
  }
  return 0;
}
