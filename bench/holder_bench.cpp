// The handle scan: `vexa -d <install dir> --stop` on N members among M bystanders outside the
// install dir that hold 10 files each open (the grip program), against a reference vexa.exe that
// reads no handle table (the same code built with VEXA_LEAVE_OUT_HANDLE_SCAN), on the same
// machine state.
//
//   holder_bench.exe <vexa.exe> <reference vexa.exe> <worker.exe> <grip.exe> [N, default 200]
//                    [M counts, default 0,100,300] [runs, default 5]
//
// Each run starts N fresh workers as <temp>\...\Orvane\Core\bin\worker.exe and is timed from the
// start of vexa until it exits, since the scan comes after the members are down. The two sides
// take turns (one warm-up each, then vexa, reference, vexa, ...). Prints ROW lines with the
// medians, and the cost per held file.
#include "bench_support.h"

#include <algorithm>
#include <cwchar>

namespace {

using bench::Fail;
using bench::Note;

struct Setup {
  std::wstring root;
  std::wstring installDir;
  std::wstring worker;
  std::wstring grip;
  std::wstring files;
};

double TimeOneStop(const Setup& setup, const std::wstring& tool, int count) {
  bench::Workers workers = bench::StartWorkers(setup.worker, count);
  const std::wstring output = setup.root + L"\\stop-output.txt";
  const double start = bench::NowMs();
  bench::UniqueHandle process =
      bench::StartProgram(L"\"" + tool + L"\" -d \"" + setup.installDir + L"\" --stop", output);
  if (::WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0)
    Fail("vexa --stop did not end in time");
  const double elapsed = bench::NowMs() - start;
  const DWORD code = bench::RunToEnd(std::move(process), 0, "vexa --stop");
  bench::StopWorkers(&workers);
  bench::Progress();
  if (code != 0)
    Fail("vexa --stop exited with %lu:\n%s", code, bench::ReadFileBytes(output).c_str());
  return elapsed;
}

// Starts `count` grips, each holding 10 files of its own outside the install dir open, and waits
// until each holds them.
std::vector<bench::UniqueHandle> StartBystanders(const Setup& setup, int count) {
  std::vector<bench::UniqueHandle> grips;
  std::vector<std::wstring> markers;
  for (int i = 0; i < count; ++i) {
    std::wstring commandLine = L"\"" + setup.grip + L"\"";
    for (int k = 0; k < 10; ++k)
      commandLine += L" --file \"" + setup.files + L"\\b" + std::to_wstring(i) + L"-" +
                     std::to_wstring(k) + L".dat\"";
    markers.push_back(setup.files + L"\\b" + std::to_wstring(i) + L".ready");
    commandLine += L" --ready \"" + markers.back() + L"\"";
    grips.push_back(bench::StartProgram(commandLine, std::wstring()));
  }
  for (const std::wstring& marker : markers) {
    for (int attempt = 0;
         attempt < 3000 && ::GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++attempt)
      ::Sleep(10);
    if (::GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES)
      Fail("a bystander did not take its files");
  }
  bench::Progress();
  return grips;
}

void StopBystanders(std::vector<bench::UniqueHandle>* grips) {
  for (bench::UniqueHandle& grip : *grips) ::TerminateProcess(grip.get(), 0);
  for (bench::UniqueHandle& grip : *grips) ::WaitForSingleObject(grip.get(), 10000);
  grips->clear();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5)
    Fail(
        "usage: holder_bench.exe <vexa.exe> <reference vexa.exe> <worker.exe> <grip.exe> [N] [M] "
        "[runs]");
  const int count = argc > 5 ? std::max(1, _wtoi(argv[5])) : 200;
  const std::vector<int> ms = bench::ParseCounts(argc > 6 ? argv[6] : L"0,100,300");
  const int runs = argc > 7 ? std::max(1, _wtoi(argv[7])) : 5;

  bench::StartWatchdog(300);
  if (bench::CountProcessesNamed(L"worker.exe") != 0)
    Fail("a process named worker.exe is already running; the bench needs the name to itself");

  Setup setup;
  setup.root = bench::MakeRunFolder(L"vexa-bench-holders");
  setup.installDir = setup.root + L"\\Orvane\\Core";
  setup.worker = setup.installDir + L"\\bin\\worker.exe";
  setup.grip = setup.root + L"\\Elsewhere\\bin\\grip.exe";
  setup.files = setup.root + L"\\Elsewhere\\data";
  const std::wstring vexa = setup.root + L"\\tools\\vexa.exe";
  const std::wstring reference = setup.root + L"\\reference\\vexa.exe";
  bench::CopyInto(argv[1], vexa);
  bench::CopyInto(argv[2], reference);
  bench::CopyInto(argv[3], setup.worker);
  bench::CopyInto(argv[4], setup.grip);
  ::CreateDirectoryW(setup.files.c_str(), nullptr);

  std::vector<double> mine;
  std::vector<double> theirs;
  for (int others : ms) {
    std::vector<bench::UniqueHandle> grips = StartBystanders(setup, others);
    TimeOneStop(setup, vexa, count);
    TimeOneStop(setup, reference, count);
    std::vector<double> a;
    std::vector<double> b;
    for (int run = 0; run < runs; ++run) {
      a.push_back(TimeOneStop(setup, vexa, count));
      b.push_back(TimeOneStop(setup, reference, count));
      Note("holders N=%d M=%d run %d: vexa %.1f ms, reference %.1f ms", count, others, run + 1,
           a.back(), b.back());
    }
    StopBystanders(&grips);
    mine.push_back(bench::Median(a));
    theirs.push_back(bench::Median(b));
    bench::PrintRow("stop with the handle scan",
                    "N=" + std::to_string(count) + " M=" + std::to_string(others), mine.back(),
                    "vexa without it", theirs.back(),
                    count >= 200 && others >= 300 ? "<= 1.25x" : "-");
  }
  if (ms.size() > 1) {
    // What each held file adds, the reference's own growth with the bystanders taken off.
    const double files = (ms.back() - ms.front()) * 10.0;
    const double added = (mine.back() - mine.front()) - (theirs.back() - theirs.front());
    bench::PrintRow("stop with the handle scan", "per held file, N=" + std::to_string(count),
                    added * 1000.0 / files, "vexa without it", 0, "-", "us");
  }
  bench::RemoveTree(setup.root);
  return 0;
}
