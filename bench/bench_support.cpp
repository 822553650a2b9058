#include "bench_support.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <thread>

namespace bench {

namespace {

using vexa::e2e::UniqueFileHandle;

// Every worker the bench has started and not yet stopped, so that a failing run leaves none
// behind. The handles belong to the Workers that started them; this list only names them.
std::vector<HANDLE>& LiveWorkers() {
  static std::vector<HANDLE> live;
  return live;
}

// The time of the last step forward, for the watchdog.
std::atomic<double>& LastProgress() {
  static std::atomic<double> last{0};
  return last;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void MakeFolders(const std::wstring& path) {
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\')
      ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

// Whether a process has its parameters in place (image path and command line), as the tool and
// the floor read them. A process that has just been created may not have them yet.
bool HasProcessParameters(HANDLE process) {
  using QueryFunction = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  static const QueryFunction query = reinterpret_cast<QueryFunction>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr) Fail("NtQueryInformationProcess is missing");
  PROCESS_BASIC_INFORMATION basic = {};
  ULONG returned = 0;
  if (query(process, 0, &basic, sizeof basic, &returned) < 0 || basic.PebBaseAddress == nullptr)
    return false;
  SIZE_T read = 0;
  uint64_t parameters = 0;
  if (!::ReadProcessMemory(process, reinterpret_cast<const char*>(basic.PebBaseAddress) + 0x20,
                           &parameters, sizeof parameters, &read) ||
      parameters == 0)
    return false;
  uint16_t lengths[9] = {};  // ImagePathName.Length at 0x60, CommandLine.Length at 0x70
  if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(parameters + 0x60), lengths,
                           sizeof lengths, &read))
    return false;
  return lengths[0] != 0 && lengths[8] != 0;
}

// The processor time the workers have used so far, in milliseconds.
double BusyMs(const Workers& workers) {
  double total = 0;
  for (const UniqueHandle& worker : workers.handles) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(worker.get(), &created, &exited, &kernel, &user)) continue;
    auto ms = [](const FILETIME& t) {
      return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                 t.dwLowDateTime) /
             10000.0;
    };
    total += ms(kernel) + ms(user);
  }
  return total;
}

// Waits until the workers have finished starting: a Wine process goes on loading and asking the
// server for a while after its creation has returned, and a timed run must not share the server
// with hundreds of them (nor with the teardown of the previous run's).
void WaitUntilIdle(const Workers& workers) {
  ::Sleep(500);
  const double deadline = NowMs() + 30000;
  double before = BusyMs(workers);
  while (NowMs() < deadline) {
    ::Sleep(250);
    const double now = BusyMs(workers);
    if (now - before < 1.0) break;
    before = now;
  }
}

}  // namespace

// --- clock and statistics ------------------------------------------------------------------------

double NowMs() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / frequency;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// --- messages ------------------------------------------------------------------------------------

void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Fail(const char* format, ...) {
  for (HANDLE worker : LiveWorkers()) ::TerminateProcess(worker, 1);
  va_list args;
  va_start(args, format);
  std::fputs("bench: ", stderr);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  // At once, whatever another thread is in the middle of.
  ::TerminateProcess(::GetCurrentProcess(), 2);
  std::exit(2);
}

void Progress() { LastProgress() = NowMs(); }

void StartWatchdog(int seconds) {
  Progress();
  std::thread([seconds] {
    for (;;) {
      ::Sleep(1000);
      if (NowMs() - LastProgress().load() > seconds * 1000.0)
        Fail("no progress for %d seconds; giving up", seconds);
    }
  }).detach();
}

void PrintRow(const char* section, const std::string& caseName, double vexa, const char* reference,
              double referenceValue, const char* goal, const char* unit) {
  const double ratio = referenceValue > 0 ? vexa / referenceValue : 0.0;
  std::printf("ROW|%s|%s|%.2f %s|%s|%.2f %s|%.2fx|%s\n", section, caseName.c_str(), vexa, unit,
              reference, referenceValue, unit, ratio, goal);
  std::fflush(stdout);
}

std::vector<int> ParseCounts(const wchar_t* text) {
  std::vector<int> counts;
  const wchar_t* p = text;
  while (*p) {
    wchar_t* end = nullptr;
    const long value = std::wcstol(p, &end, 10);
    if (end == p || value < 0) Fail("not a list of counts: %s", Utf8(text).c_str());
    counts.push_back(static_cast<int>(value));
    p = *end == L',' ? end + 1 : end;
  }
  return counts;
}

// --- files and folders ---------------------------------------------------------------------------

void CopyInto(const std::wstring& from, const std::wstring& to) {
  MakeFolders(FolderOf(to));
  if (!vexa::e2e::CopyFileTo(from, to))
    Fail("cannot copy %s to %s (%lu)", Utf8(from).c_str(), Utf8(to).c_str(), ::GetLastError());
}

std::wstring MakeRunFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH + 1] = {};
  if (::GetTempPathW(MAX_PATH, temp) == 0) Fail("GetTempPathW failed (%lu)", ::GetLastError());
  std::wstring root = temp;
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  root += L"\\" + std::wstring(name) + L"-" + std::to_wstring(::GetCurrentProcessId());
  MakeFolders(root);
  return root;
}

// --- processes -----------------------------------------------------------------------------------

int CountProcessesNamed(const wchar_t* name) {
  const UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) Fail("CreateToolhelp32Snapshot failed (%lu)", ::GetLastError());
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry))
    if (::lstrcmpiW(entry.szExeFile, name) == 0) ++count;
  return count;
}

UniqueHandle StartProgram(const std::wstring& commandLine, const std::wstring& outputPath) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const std::wstring target = outputPath.empty() ? L"NUL" : outputPath;
  UniqueFileHandle output(::CreateFileW(target.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output) Fail("cannot create %s (%lu)", Utf8(target).c_str(), ::GetLastError());
  UniqueFileHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION info = {};
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                   nullptr, nullptr, &startup, &info);
  const DWORD error = ::GetLastError();
  // Only the child keeps its standard handles.
  output.reset();
  input.reset();
  if (!ok) Fail("cannot start %s (%lu)", Utf8(commandLine).c_str(), error);
  const UniqueHandle thread(info.hThread);
  return UniqueHandle(info.hProcess);
}

DWORD RunToEnd(UniqueHandle process, DWORD timeoutMs, const char* what) {
  if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0)
    Fail("%s did not end in time", what);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return code;
}

Workers StartWorkers(const std::wstring& exe, int count) {
  Workers workers;
  workers.handles.resize(static_cast<std::size_t>(count));
  workers.pids.assign(static_cast<std::size_t>(count), 0);
  // The number argument makes a forgotten worker end by itself after ten minutes.
  const std::wstring commandLine = L"\"" + exe + L"\" bench 600000";
  // Standard handles of its own: a worker must not hold the driver's output pipe open (Wine would
  // hand it the driver's).
  const UniqueFileHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  ::SetHandleInformation(nul.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::atomic<int> next{0};
  std::atomic<DWORD> error{0};
  auto starter = [&] {
    for (int i = next++; i < count; i = next++) {
      STARTUPINFOW startup = {};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = nul.get();
      startup.hStdOutput = nul.get();
      startup.hStdError = nul.get();
      PROCESS_INFORMATION info = {};
      std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
      line.push_back(L'\0');
      // Under Wine a creation now and then fails while the processes of the previous run are
      // still being torn down; it succeeds when tried again a little later.
      bool started = false;
      DWORD lastError = 0;
      for (int attempt = 0; attempt < 20 && !started; ++attempt) {
        started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   DETACHED_PROCESS, nullptr, nullptr, &startup, &info) != FALSE;
        if (!started) {
          lastError = ::GetLastError();
          ::Sleep(50);
        }
      }
      if (!started) {
        error = lastError;
        return;
      }
      const UniqueHandle thread(info.hThread);
      Progress();
      workers.handles[static_cast<std::size_t>(i)] = UniqueHandle(info.hProcess);
      workers.pids[static_cast<std::size_t>(i)] = info.dwProcessId;
    }
  };
  std::vector<std::thread> threads;
  // One after another: with several creations at once Wine now and then fails one (1359) or
  // never returns from it once some 500 processes run.
  const int threadCount = 1;
  for (int t = 0; t < threadCount; ++t) threads.emplace_back(starter);
  for (std::thread& thread : threads) thread.join();
  for (const UniqueHandle& worker : workers.handles)
    if (worker) LiveWorkers().push_back(worker.get());
  if (error != 0)
    Fail("cannot start %s (%lu)", Utf8(exe).c_str(), static_cast<unsigned long>(error));

  const double deadline = NowMs() + 60000;
  for (const UniqueHandle& worker : workers.handles) {
    while (!HasProcessParameters(worker.get())) {
      if (NowMs() > deadline) Fail("a worker did not come up within a minute");
      ::Sleep(5);
    }
  }
  WaitUntilIdle(workers);
  return workers;
}

bool WaitUntilGone(const Workers& workers, double timeoutMs, double start) {
  for (const UniqueHandle& worker : workers.handles) {
    const double left = start + timeoutMs - NowMs();
    if (::WaitForSingleObject(worker.get(), left > 0 ? static_cast<DWORD>(left) : 0) !=
        WAIT_OBJECT_0)
      return false;
  }
  return true;
}

void StopWorkers(Workers* workers) {
  for (const UniqueHandle& worker : workers->handles) {
    if (::WaitForSingleObject(worker.get(), 0) != WAIT_OBJECT_0)
      ::TerminateProcess(worker.get(), 1);
  }
  std::vector<HANDLE>& live = LiveWorkers();
  for (const UniqueHandle& worker : workers->handles) {
    ::WaitForSingleObject(worker.get(), 10000);
    live.erase(std::remove(live.begin(), live.end(), worker.get()), live.end());
  }
  // Closes them, now that no one names them any more.
  workers->handles.clear();
  workers->pids.clear();
}

}  // namespace bench
