// What the Windows bench drivers share: a private folder tree, workers started in bulk, programs
// run with their output in a file, a clock and the row format that bench/run turns into its table.
//
// The drivers run under Wine as well as on Windows; everything here is plain Win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// --- clock and statistics ------------------------------------------------------------------------

inline double NowMs() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / frequency;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// --- messages ------------------------------------------------------------------------------------

/// Progress and errors go to stderr; stdout carries only the rows for the table.
inline void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

/// Every worker the bench has started and not yet stopped, so that a failing run leaves none
/// behind.
inline std::vector<HANDLE>& LiveWorkers() {
  static std::vector<HANDLE> live;
  return live;
}

/// The time of the last step forward, for the watchdog.
inline std::atomic<double>& LastProgress() {
  static std::atomic<double> last{0};
  return last;
}
inline void Progress() { LastProgress() = NowMs(); }

[[noreturn]] inline void Fail(const char* format, ...) {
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

/// Ends the bench (and its workers) when no step forward has been made for `seconds`: Wine's
/// process creation has been seen to hang now and then under a load of hundreds of processes.
inline void StartWatchdog(int seconds) {
  Progress();
  std::thread([seconds] {
    for (;;) {
      ::Sleep(1000);
      if (NowMs() - LastProgress().load() > seconds * 1000.0)
        Fail("no progress for %d seconds; giving up", seconds);
    }
  }).detach();
}

/// One row of the table: `ROW|section|case|vexa|reference name|reference|ratio|goal`. Times are in
/// milliseconds; the ratio is vexa over the reference.
inline void PrintRow(const char* section, const std::string& caseName, double vexa,
                     const char* reference, double referenceValue, const char* goal,
                     const char* unit = "ms") {
  const double ratio = referenceValue > 0 ? vexa / referenceValue : 0.0;
  std::printf("ROW|%s|%s|%.2f %s|%s|%.2f %s|%.2fx|%s\n", section, caseName.c_str(), vexa, unit,
              reference, referenceValue, unit, ratio, goal);
  std::fflush(stdout);
}

inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

// --- files and folders ---------------------------------------------------------------------------

inline std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

inline void MakeFolders(const std::wstring& path) {
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\')
      ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

inline void CopyInto(const std::wstring& from, const std::wstring& to) {
  MakeFolders(FolderOf(to));
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE))
    Fail("cannot copy %s to %s (%lu)", Narrow(from).c_str(), Narrow(to).c_str(), ::GetLastError());
}

/// A fresh folder of this run under the temporary folder.
inline std::wstring MakeRunFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH + 1] = {};
  if (::GetTempPathW(MAX_PATH, temp) == 0) Fail("GetTempPathW failed (%lu)", ::GetLastError());
  std::wstring root = temp;
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  root += L"\\" + std::wstring(name) + L"-" + std::to_wstring(::GetCurrentProcessId());
  MakeFolders(root);
  return root;
}

/// Removes a folder tree; what cannot be removed (a file still in use) stays.
inline void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

inline std::string ReadWholeFile(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  ::CloseHandle(file);
  return bytes;
}

// --- processes -----------------------------------------------------------------------------------

/// The number of running processes whose executable file is called `name` (any letter case).
inline int CountProcessesNamed(const wchar_t* name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    Fail("CreateToolhelp32Snapshot failed (%lu)", ::GetLastError());
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry))
    if (::lstrcmpiW(entry.szExeFile, name) == 0) ++count;
  ::CloseHandle(snapshot);
  return count;
}

/// Starts `program` detached (no console) with its output in `outputPath` (NUL when empty).
/// Returns the process handle; the thread handle is closed.
inline HANDLE StartProgram(const std::wstring& commandLine, const std::wstring& outputPath) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const std::wstring target = outputPath.empty() ? L"NUL" : outputPath;
  HANDLE output = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE)
    Fail("cannot create %s (%lu)", Narrow(target).c_str(), ::GetLastError());
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION info = {};
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                   nullptr, nullptr, &startup, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (!ok) Fail("cannot start %s (%lu)", Narrow(commandLine).c_str(), error);
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

/// Runs a program to its end; returns its exit code.
inline DWORD RunToEnd(HANDLE process, DWORD timeoutMs, const char* what) {
  if (::WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
    Fail("%s did not end in time", what);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  return code;
}

/// Whether a process has its parameters in place (image path and command line), as the tool and
/// the floor read them. A process that has just been created may not have them yet.
inline bool HasProcessParameters(HANDLE process) {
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

struct Workers {
  std::vector<HANDLE> handles;
  std::vector<DWORD> pids;
};

/// The processor time the workers have used so far, in milliseconds.
inline double BusyMs(const Workers& workers) {
  double total = 0;
  for (HANDLE worker : workers.handles) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(worker, &created, &exited, &kernel, &user)) continue;
    auto ms = [](const FILETIME& t) {
      return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                 t.dwLowDateTime) /
             10000.0;
    };
    total += ms(kernel) + ms(user);
  }
  return total;
}

/// Waits until the workers have finished starting: a Wine process goes on loading and asking the
/// server for a while after its creation has returned, and a timed run must not share the server
/// with hundreds of them (nor with the teardown of the previous run's).
inline void WaitUntilIdle(const Workers& workers) {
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

/// Starts `count` copies of `exe`, then waits until every one of them can be read and has finished
/// starting.
inline Workers StartWorkers(const std::wstring& exe, int count) {
  Workers workers;
  workers.handles.assign(static_cast<std::size_t>(count), nullptr);
  workers.pids.assign(static_cast<std::size_t>(count), 0);
  // The number argument makes a forgotten worker end by itself after ten minutes.
  const std::wstring commandLine = L"\"" + exe + L"\" bench 600000";
  // Standard handles of its own: a worker must not hold the driver's output pipe open (Wine would
  // hand it the driver's).
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ::SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::atomic<int> next{0};
  std::atomic<DWORD> error{0};
  auto starter = [&] {
    for (int i = next++; i < count; i = next++) {
      STARTUPINFOW startup = {};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = nul;
      startup.hStdOutput = nul;
      startup.hStdError = nul;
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
      ::CloseHandle(info.hThread);
      Progress();
      workers.handles[static_cast<std::size_t>(i)] = info.hProcess;
      workers.pids[static_cast<std::size_t>(i)] = info.dwProcessId;
    }
  };
  std::vector<std::thread> threads;
  // One after another: with several creations at once Wine now and then fails one (1359) or
  // never returns from it once some 500 processes run.
  const int threadCount = 1;
  for (int t = 0; t < threadCount; ++t) threads.emplace_back(starter);
  for (std::thread& thread : threads) thread.join();
  ::CloseHandle(nul);
  for (HANDLE worker : workers.handles)
    if (worker != nullptr) LiveWorkers().push_back(worker);
  if (error != 0)
    Fail("cannot start %s (%lu)", Narrow(exe).c_str(), static_cast<unsigned long>(error));

  const double deadline = NowMs() + 60000;
  for (HANDLE worker : workers.handles) {
    while (!HasProcessParameters(worker)) {
      if (NowMs() > deadline) Fail("a worker did not come up within a minute");
      ::Sleep(5);
    }
  }
  WaitUntilIdle(workers);
  return workers;
}

/// Waits until every worker has ended; false when one is still there after `timeoutMs`.
inline bool WaitUntilGone(const Workers& workers, double timeoutMs, double start) {
  for (HANDLE worker : workers.handles) {
    const double left = start + timeoutMs - NowMs();
    if (::WaitForSingleObject(worker, left > 0 ? static_cast<DWORD>(left) : 0) != WAIT_OBJECT_0)
      return false;
  }
  return true;
}

/// Ends what is left of the workers and releases their handles.
inline void StopWorkers(Workers* workers) {
  for (HANDLE worker : workers->handles) {
    if (::WaitForSingleObject(worker, 0) != WAIT_OBJECT_0) ::TerminateProcess(worker, 1);
  }
  std::vector<HANDLE>& live = LiveWorkers();
  for (HANDLE worker : workers->handles) {
    ::WaitForSingleObject(worker, 10000);
    live.erase(std::remove(live.begin(), live.end(), worker), live.end());
    ::CloseHandle(worker);
  }
  workers->handles.clear();
  workers->pids.clear();
}

/// Parses "50,200,500".
inline std::vector<int> ParseCounts(const wchar_t* text) {
  std::vector<int> counts;
  const wchar_t* p = text;
  while (*p) {
    wchar_t* end = nullptr;
    const long value = std::wcstol(p, &end, 10);
    if (end == p || value < 0) Fail("not a list of counts: %s", Narrow(text).c_str());
    counts.push_back(static_cast<int>(value));
    p = *end == L',' ? end + 1 : end;
  }
  return counts;
}

}  // namespace bench
