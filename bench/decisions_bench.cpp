// Decisions: IsExcluded and MatchNameToken over 4096 synthetic processes with the seven built-in
// exclusion entries, the tool's token matching against a reference that compiles
// std::wregex(L"([\\w|\\.]+)") on every call, as the plain reading of the token rules would.
//
// Before anything is timed, both give their answer for every process and every entry, and the
// program stops when a single answer differs. After the Google Benchmark output (on stderr) it
// prints ROW lines for bench/run's table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cwctype>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "exclude/token_match.h"

namespace {

// --- the reference -------------------------------------------------------------------------------

bool RegexFindToken(const std::wstring& name, const std::wstring& text) {
  // Built inside the function so that each call pays for compiling it; a static regex would change
  // what the reference measures. Within the brackets | is a literal, so word characters, | and .
  // all join a token: "--site=a|b.cfg" yields "site" and "a|b.cfg".
  const std::wregex token(L"([\\w|\\.]+)");
  // The iterator keeps a pointer to the regex, so token has to be a named object that outlives the
  // loop.
  for (std::wsregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
    // The whole token has to equal the name: "python" is not found in "python.exe". Comparing
    // lengths first avoids building a string for tokens that cannot match.
    if (static_cast<std::size_t>(it->length(0)) == name.size() && it->str(0) == name) return true;
  }
  return false;
}

// Folds its own copy one wchar_t at a time, so the length never changes; the mapping follows the C
// locale in force.
std::wstring RegexFold(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Folding both sides makes the comparison ignore case. An empty name or text answers 0 before any
// regex is compiled.
int32_t RegexMatchNameToken(const std::wstring& name, const std::wstring& text) {
  if (name.empty() || text.empty()) return 0;
  return RegexFindToken(RegexFold(name), RegexFold(text)) ? 1 : 0;
}

// Stops at the first hit, testing the path before the command line for each entry. A process that
// matches nothing is the dearest case: with seven entries and both strings filled, 14 regex
// compilations.
int32_t RegexIsExcluded(const std::wstring& exePath, const std::wstring& commandLine) {
  for (const std::wstring& entry : vexa::ExcludeList()) {
    if (RegexMatchNameToken(entry, exePath) == 1) return 1;
    if (RegexMatchNameToken(entry, commandLine) == 1) return 1;
  }
  return 0;
}

// --- the synthetic machine -----------------------------------------------------------------------

struct Process {
  std::wstring exePath;
  std::wstring commandLine;
};

// Real-looking processes of a server running the product: system services, the product's own
// workers and runtimes, interpreters on scripts, installers, browsers with long command lines,
// user folders with accented letters. Some of them hold a built-in entry as a whole token and are
// therefore excluded, most do not.
std::vector<Process> MakeProcesses(std::size_t count) {
  // The fixed seed repeats the same draws on every run of a build, so timings compare like with
  // like. Adding or removing a draw shifts every process generated after it.
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto number = [&](unsigned limit) { return std::to_wstring(random() % limit); };
  const std::wstring core = L"C:\\Program Files\\Orvane\\Core";
  // The bounds written out below, pick(7) for services and pick(5) for users, must follow the
  // lengths of these arrays.
  const wchar_t* services[] = {L"netsvcs -p -s Schedule",
                               L"LocalServiceNetworkRestricted -p",
                               L"DcomLaunch -p",
                               L"RPCSS -p",
                               L"LocalSystemNetworkRestricted -p -s SysMain",
                               L"NetworkService -p -s Dnscache",
                               L"UnistackSvcGroup"};
  const wchar_t* users[] = {L"admin", L"svc_orvane", L"Jos\u00e9", L"J\u00dcRGEN", L"m.ostrowska"};
  std::vector<Process> processes;
  processes.reserve(count);
  while (processes.size() < count) {
    Process p;
    // Values 0 and 1 share the svchost case, giving it about 2 in 12, or some 683 of 4096
    // processes; 11 falls to default.
    switch (pick(12)) {
      case 0:
      case 1:
        p.exePath = L"C:\\Windows\\System32\\svchost.exe";
        p.commandLine = L"C:\\Windows\\system32\\svchost.exe -k " + std::wstring(services[pick(7)]);
        break;
      case 2:
        p.exePath = L"C:\\Windows\\System32\\conhost.exe";
        p.commandLine = L"\\??\\C:\\Windows\\system32\\conhost.exe 0xffffffff -ForceV1";
        break;
      case 3:
        p.exePath = core + L"\\bin\\worker.exe";
        // Reads p.exePath back, so the path has to be assigned first, here and in the other cases
        // that quote it.
        p.commandLine = L"\"" + p.exePath + L"\" -port " + number(65536) + L" --instance=w" +
                        number(64) + L" --log=\"" + core + L"\\logs\\worker.log\"";
        break;
      case 4:
        p.exePath = core + L"\\java\\bin\\javaw.exe";
        p.commandLine =
            L"\"" + p.exePath + L"\" -Xms512m -Xmx" + number(8) + L"g -cp \"" + core +
            L"\\lib\\core.jar;" + core + L"\\lib\\tessel-api.jar;" + core +
            L"\\lib\\ext\\*\" -Dorvane.home=\"" + core +
            L"\" com.orvane.core.server.Main --config=C:\\ProgramData\\Orvane\\core.cfg";
        break;
      case 5: {
        // An interpreter on a script: the entry python matches only a bare python token.
        const bool bare = pick(3) == 0;
        // The path splits into the tokens C, Python311 and python.exe, none of which equals
        // python; only the bare command line supplies that token.
        p.exePath = L"C:\\Python311\\python.exe";
        p.commandLine = std::wstring(bare ? L"python" : L"\"C:\\Python311\\python.exe\"") + L" \"" +
                        core + L"\\scripts\\sync_" + number(20) + L".py\" --once --site=a|b.cfg";
        break;
      }
      case 6: {
        const wchar_t* tools[] = {L"fixwatch", L"siteconfigtool", L"tallyclerk"};
        const std::wstring tool = tools[pick(3)];
        p.exePath = core + L"\\tools\\" + tool + L".exe";
        // The quoted form holds the name only as a token like fixwatch.exe, while the other form
        // starts with the bare token fixwatch.
        p.commandLine = pick(2) ? L"\"" + p.exePath + L"\" --serve" : tool + L" --serve --port=443";
        break;
      }
      case 7:
        p.exePath = L"C:\\Windows\\System32\\msiexec.exe";
        // The mixed-case spelling exercises case folding, and the second form gives msiexec as a
        // token without its extension.
        p.commandLine = pick(2)
                            ? L"C:\\Windows\\System32\\MsiExec.exe -Embedding 7C1D" + number(99999)
                            : L"msiexec /i C:\\Users\\admin\\Downloads\\OrvaneCore.msi /qn";
        break;
      case 8:
        p.exePath = L"C:\\Users\\" + std::wstring(users[pick(5)]) + L"\\Downloads\\Setup.exe";
        p.commandLine = L"\"" + p.exePath + L"\" /S /D=" + core;
        break;
      case 9:
        p.exePath = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
        // Hyphens, equals signs and commas end a token, so this line breaks into many short ones
        // and makes a long scan.
        p.commandLine =
            L"\"" + p.exePath +
            L"\" --type=renderer --lang=en-US --js-flags=--ms-user-locale= "
            L"--device-scale-factor=1 --num-raster-threads=4 --enable-main-frame-before-"
            L"activation --renderer-client-id=" +
            number(400) + L" --launch-time-ticks=" + number(1u << 30) +
            L" --field-trial-handle=2244,i,1370556" + number(100000) +
            L",18051640563416914442,262144 --mojo-platform-channel-handle=" + number(9999) +
            L" /prefetch:1";
        break;
      case 10:
        p.exePath = core + L"\\bin\\vexa.exe";
        p.commandLine = L"\"" + p.exePath + L"\" -p OVNCORE -ak";
        break;
      default:
        p.exePath = L"C:\\Users\\" + std::wstring(users[pick(5)]) +
                    L"\\AppData\\Local\\Programs\\notes\\Notes.exe";
        // The user is drawn a second time, so the folder here can differ from the one in exePath.
        p.commandLine = L"\"" + p.exePath + L"\" --profile=\"C:\\Users\\" + users[pick(5)] +
                        L"\\Documents\\r\u00e9sum\u00e9_" + number(10) + L".txt\"";
        break;
    }
    processes.push_back(std::move(p));
  }
  return processes;
}

// Built on the first call and shared from then on. CheckIdenticalAnswers makes that call, which
// keeps the construction out of the timed loops.
const std::vector<Process>& Processes() {
  static const std::vector<Process> processes = MakeProcesses(4096);
  return processes;
}

// --- identical answers first ---------------------------------------------------------------------

void CheckIdenticalAnswers() {
  std::size_t excluded = 0;
  std::size_t matches = 0;
  for (const Process& p : Processes()) {
    const int32_t tool = vexa::IsExcluded(p.exePath, p.commandLine);
    if (tool != RegexIsExcluded(p.exePath, p.commandLine)) {
      std::fprintf(stderr, "IsExcluded differs from the regex for a process\n");
      std::exit(1);
    }
    // The reference returns only 0 or 1, so once the answers agree the value can be added up as a
    // count.
    excluded += static_cast<std::size_t>(tool);
    // IsExcluded stops at its first hit, so each entry is also compared by itself here: 4096 x 7 =
    // 28672 answers.
    for (const std::wstring& entry : vexa::ExcludeList()) {
      const int32_t match = vexa::MatchNameToken(entry, p.commandLine);
      if (match != RegexMatchNameToken(entry, p.commandLine)) {
        std::fprintf(stderr, "MatchNameToken differs from the regex for a process\n");
        std::exit(1);
      }
      matches += static_cast<std::size_t>(match);
    }
  }
  std::fprintf(stderr,
               "identical answers for %zu processes: %zu excluded, %zu name-token matches\n",
               Processes().size(), excluded, matches);
}

// --- the benchmarks ------------------------------------------------------------------------------

template <int32_t (*Decide)(const std::wstring&, const std::wstring&)>
void IsExcludedOverAll(benchmark::State& state) {
  // One iteration is a pass over all the processes, so the reported time is for 4096 decisions,
  // not for one.
  for (auto _ : state) {
    int32_t excluded = 0;
    for (const Process& p : Processes()) excluded += Decide(p.exePath, p.commandLine);
    // Keeps the sum observable; otherwise the compiler could drop work whose result is not used.
    benchmark::DoNotOptimize(excluded);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Processes().size()));
}

template <int32_t (*Match)(const std::wstring&, const std::wstring&)>
void MatchNameTokenOverAll(benchmark::State& state) {
  for (auto _ : state) {
    int32_t matches = 0;
    for (const Process& p : Processes())
      for (const std::wstring& entry : vexa::ExcludeList()) matches += Match(entry, p.commandLine);
    benchmark::DoNotOptimize(matches);
  }
  // Items are processes, not matches: a pass counts 4096 items although it makes 28672 calls with
  // seven entries.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Processes().size()));
}

// Keeps the measured times for the table and shows the usual output on stderr.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Leaves out aggregates such as mean and median, and failed runs. If a name is reported more
      // than once, the last time stays.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  // Keyed by the full benchmark name. The values are milliseconds only because each registration
  // below sets that unit.
  std::map<std::string, double> milliseconds;
};

// Gives the ratio both ways round: 2 ms against 100 ms prints 0.0200x (50x faster). The goal is
// fixed text and is not checked here.
void PrintRow(const char* caseName, double tool, double reference) {
  std::printf(
      "ROW|decisions|%s|%.3f ms|per-call std::wregex|%.3f ms|%.4fx (%.0fx faster)|"
      "<= 0.05x (>= 20x faster)\n",
      caseName, tool, reference, tool / reference, reference / tool);
}

}  // namespace

// main looks the results up by these exact names, so renaming one, or adding an option that
// extends the name, loses its row.
BENCHMARK_TEMPLATE(IsExcludedOverAll, RegexIsExcluded)
    ->Name("IsExcluded/regex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(IsExcludedOverAll, vexa::IsExcluded)
    ->Name("IsExcluded/vexa")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(MatchNameTokenOverAll, RegexMatchNameToken)
    ->Name("MatchNameToken/regex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(MatchNameTokenOverAll, vexa::MatchNameToken)
    ->Name("MatchNameToken/vexa")
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Has to come before the check and the benchmarks, since both read the entries through
  // ExcludeList().
  vexa::ExcludeList() = vexa::kBuiltInExcludes;
  CheckIdenticalAnswers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RecordingReporter reporter;
  // The console reporter writes to stdout by default, which is reserved for the ROW lines.
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& ms = reporter.milliseconds;
  // A benchmark filter can leave out either side. Without the count checks, operator[] would
  // insert a zero and the ratio would be meaningless.
  if (ms.count("IsExcluded/vexa") && ms.count("IsExcluded/regex"))
    PrintRow("IsExcluded x4096", ms["IsExcluded/vexa"], ms["IsExcluded/regex"]);
  if (ms.count("MatchNameToken/vexa") && ms.count("MatchNameToken/regex"))
    PrintRow("MatchNameToken x4096x7", ms["MatchNameToken/vexa"], ms["MatchNameToken/regex"]);
  return 0;
}
