// A program outside the install dir that holds files and folders of it the ways that make an
// upgrade's copy fail, for the end-to-end tests of holders. Each pair of arguments takes one hold:
//
//   vexa_grip.exe [--file <path>] [--cwd <folder>] [--folder <folder>] [--pipe]
//                 [--many <count>] [--long <folder>] [--ready <marker>] [--run <command line>]
//
//   --file    opens the file (made when missing) for reading and writing, shared with no one
//   --cwd     makes the folder its current folder
//   --folder  opens a handle to the folder, as a backup agent or a folder watcher does
//   --pipe    makes a named pipe and leaves a synchronous read pending on it for good
//   --many    holds that many handles to one file of its own (made beside the marker), as a
//             program that leaks handles does
//   --long    opens a file, made under the folder, whose path is longer than 260 characters
//   --run     runs the command line, with its own standard handles and current folder, as the
//             shell or installer that runs vexa does, and exits with its exit code
//
// Once every hold is taken it creates the marker file (outside the install dir) and, without
// --run, waits until it is killed. It exits with code 3 when a hold cannot be taken. Environment
// variables in a path or in the command line to run (%NAME%) are expanded first, so that its own
// command line need not name the install dir.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Expand(const wchar_t* text) {
  std::vector<wchar_t> path(32768);
  if (ExpandEnvironmentStringsW(text, path.data(), static_cast<DWORD>(path.size())) == 0)
    return std::wstring();
  return path.data();
}

DWORD WINAPI ReadForGood(LPVOID pipe) {
  char byte = 0;
  DWORD got = 0;
  ReadFile(static_cast<HANDLE>(pipe), &byte, 1, &got, nullptr);
  return 0;
}

// A pipe whose client end has a synchronous read pending: the server end never writes.
bool HoldPipe() {
  const std::wstring name = L"\\\\.\\pipe\\vexa-grip-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return false;
  const HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (client == INVALID_HANDLE_VALUE) return false;
  const HANDLE reader = CreateThread(nullptr, 0, ReadForGood, client, 0, nullptr);
  if (reader == nullptr) return false;
  // The read is under way once the thread has had a moment to start it.
  Sleep(200);
  return true;
}

// `count` handles to one file: the first opened, the others copies of it.
bool HoldMany(const std::wstring& path, unsigned long count) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const HANDLE self = GetCurrentProcess();
  for (unsigned long i = 1; i < count; ++i) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(self, file, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
  }
  return true;
}

// A file four folders of 70 characters deep under `folder`, open through the "\\?\" form.
bool HoldLong(const std::wstring& folder) {
  std::wstring path = L"\\\\?\\" + folder;
  for (int depth = 0; depth < 4; ++depth) {
    path += L"\\" + std::wstring(70, static_cast<wchar_t>(L'a' + depth));
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  path += L"\\held.txt";
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring marker;
  std::wstring run;
  unsigned long many = 0;
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--run" && i + 1 < argc) {
      run = Expand(argv[++i]);
      continue;
    }
    if (option == L"--pipe") {
      if (!HoldPipe()) return 3;
      continue;
    }
    if (i + 1 >= argc) return 3;
    const std::wstring path = Expand(argv[++i]);
    if (path.empty()) return 3;
    if (option == L"--file") {
      if (CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE)
        return 3;
    } else if (option == L"--cwd") {
      if (!SetCurrentDirectoryW(path.c_str())) return 3;
    } else if (option == L"--folder") {
      if (CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr) == INVALID_HANDLE_VALUE)
        return 3;
    } else if (option == L"--many") {
      many = std::wcstoul(path.c_str(), nullptr, 10);
    } else if (option == L"--long") {
      if (!HoldLong(path)) return 3;
    } else if (option == L"--ready") {
      marker = path;
    } else {
      return 3;
    }
  }
  if (many != 0 && (marker.empty() || !HoldMany(marker + L".many", many))) return 3;
  if (!marker.empty()) {
    const HANDLE ready = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 3;
    CloseHandle(ready);
  }
  if (run.empty())
    for (;;) Sleep(INFINITE);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(nullptr, &run[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child))
    return 3;
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 3;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
