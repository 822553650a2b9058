// A respawner for the end-to-end tests: it starts a program and starts it again 200 ms after each
// time it ends, forever, as a product's watchdog does.
//
//   vexa_watchdog.exe [--record <file>] [--pause <ms>] [--once] <program> [<arguments>...]
//
// The child's command line is the program (quoted) and the arguments as given. With --record,
// every child's process ID is appended to <file> as a decimal line once it has started, so that a
// test can tell the respawned children apart. --pause sets the time between a child's end and the
// next start (0 restarts at once); with --once it starts one child and exits with code 0, a
// launcher that leaves its child behind. It exits with code 3 when a child cannot be started in
// five tries. Environment variables in <program> (%NAME%) are expanded first, so that a watchdog
// can start a program of the install dir without naming the install dir on its own command line.
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/win32_handles.h"

namespace {

std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

void Record(const std::wstring& file, DWORD pid) {
  if (file.empty()) return;
  const vexa::win32::UniqueFileHandle out(CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return;
  const std::string line = std::to_string(pid) + "\r\n";
  DWORD written = 0;
  WriteFile(out.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  std::wstring record;
  DWORD pause = 200;
  bool once = false;
  for (;;) {
    const std::wstring option = first < argc ? argv[first] : L"";
    if (option == L"--record" && first + 1 < argc) {
      record = argv[first + 1];
      first += 2;
    } else if (option == L"--pause" && first + 1 < argc) {
      pause = static_cast<DWORD>(std::wcstoul(argv[first + 1], nullptr, 10));
      first += 2;
    } else if (option == L"--once") {
      once = true;
      ++first;
    } else {
      break;
    }
  }
  if (first >= argc) return 2;
  std::vector<wchar_t> program(32768);
  if (ExpandEnvironmentStringsW(argv[first], program.data(), static_cast<DWORD>(program.size())) ==
      0)
    return 3;
  std::wstring commandLine = L"\"" + std::wstring(program.data()) + L"\"";
  for (int i = first + 1; i < argc; ++i) commandLine += L" " + Quote(argv[i]);
  // Each child gets the NUL device as its standard handles. Wine's server has been seen to crash
  // when the system's handle table is asked for while processes without a single handle start
  // and end in numbers, and a stop asks for that table while this program restarts its child.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const vexa::win32::UniqueFileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      &inheritable, OPEN_EXISTING, 0, nullptr));
  for (;;) {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (nul) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
    }
    PROCESS_INFORMATION child{};
    // Wine's process creation fails now and then on a busy machine and works when asked again;
    // a watchdog asks again, as a product's would, and gives up only after a few tries.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      if (attempt > 0) Sleep(100);
      started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, nul ? TRUE : FALSE,
                               DETACHED_PROCESS, nullptr, nullptr, &startup, &child) != FALSE;
    }
    if (!started) return 3;
    const vexa::win32::UniqueNullHandle thread(child.hThread);
    const vexa::win32::UniqueNullHandle process(child.hProcess);
    Record(record, child.dwProcessId);
    if (once) return 0;
    WaitForSingleObject(process.get(), INFINITE);
    Sleep(pause);
  }
}
