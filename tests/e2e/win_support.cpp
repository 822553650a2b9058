/*
 * Gives the end-to-end tests their Windows groundwork: text conversion, command-line quoting,
 * child processes with captured output, small file helpers and the clean-up of leftover processes.
 * A captured run builds an environment block from the test program's own variables, opens pipes
 * and a NUL input, and starts the child through CreateChild. It then polls pipe and process in
 * turn until the child ends or its time is up. StartProcess takes the same path without any
 * redirection. Functions that cannot start a child or open NUL add a test failure themselves and
 * hand back an empty result, so callers need not report it again.
 */
#include "win_support.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

namespace vexa::e2e {

namespace {

// The comparison is ordinal, so it does not depend on the machine's locale. Variable names and
// image paths both go through it.
bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring NameOf(const std::wstring& entry) {
  // "=C:=C:\..." entries keep their leading '=' as part of the name.
  const std::size_t equals = entry.find(L'=', 1);
  // "PATH=C:\x" gives "PATH", and "=C:=C:\dir" gives "=C:", because the search starts after the
  // first character. An entry without a further '=' is a name as a whole.
  return equals == std::wstring::npos ? entry : entry.substr(0, equals);
}

// The test program's own environment with the given changes, as a block for CreateProcessW.
// The variables vexa reads are always removed first, so a setting of the machine running the
// tests never leaks into a run.
std::vector<wchar_t> EnvironmentBlock(const Environment& changes) {
  static const wchar_t* const kVexaVariables[] = {
      L"VEXA_DEBUG", L"VEXA_USE_WMI", L"OVNCORE", L"OVNVAULT", L"OVNGATE", L"OVNLAB", L"OVNFIELD"};
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    // The system's block is a run of zero-terminated strings closed by an empty one, so the step
    // is the string's length plus its terminator.
    for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(strings);
  }
  auto remove = [&entries](const std::wstring& name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&name](const std::wstring& e) {
                                   return EqualsIgnoringCase(NameOf(e), name);
                                 }),
                  entries.end());
  };
  for (const wchar_t* name : kVexaVariables) remove(name);
  // Changes come after the general removal, so a test can still set one of the variables listed
  // above. An empty value leaves the variable out of the child's environment altogether.
  for (const auto& [name, value] : changes) {
    remove(name);
    if (!value.empty()) entries.push_back(name + L"=" + value);
  }
  // Windows expects the block sorted by name without regard to case, and the changes were appended
  // at the end.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  // Each entry keeps its own terminator and one more zero closes the block: A=1 and B=2 become
  // "A=1\0B=2\0\0".
  std::vector<wchar_t> block;
  for (const auto& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

// The first call measures, the second fills. The length is passed explicitly, so zero characters
// inside the text are converted too and no terminator is counted. Empty text returns early because
// the API treats a length of 0 as an error.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                      nullptr, nullptr);
  return result;
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), size);
  return result;
}

// Expects bare LF line ends: "a\nb" becomes "a\r\nb", but text that already has CR LF would come
// out with two CRs.
std::string Crlf(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::string Decimal(DWORD value) { return std::to_string(value); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Only the bytes A to Z change, so the length stays the same and the bytes of multi-byte UTF-8
// characters are left as they are.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Returns the first line that begins with `start` and contains every one of `parts`, in whatever
// order, ignoring ASCII case. The line comes back in its original case, with its CR if the output
// has CR LF ends; an empty string means that no line matched.
std::string FindLine(const std::string& output, const std::vector<std::string>& parts,
                     const std::string& start) {
  const std::string lowerStart = LowerAscii(start);
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    const std::string line = LowerAscii(output.substr(from, end - from));
    // Searching backwards from position 0 can match only at the very beginning, which makes this a
    // prefix test.
    bool all = line.rfind(lowerStart, 0) == 0;
    for (const std::string& part : parts) all = all && Contains(line, LowerAscii(part));
    if (all) return output.substr(from, end - from);
    from = end + 1;
  }
  return std::string();
}

::testing::AssertionResult SplitCrlfLines(const std::string& bytes,
                                          std::vector<std::string>* lines) {
  lines->clear();
  std::size_t start = 0;
  // The last line needs its CR LF as well: "a\r\nb\r\n" gives two lines, while "a\r\nb" fails at
  // byte 3. Empty input succeeds with no lines, and after a failure `lines` holds those split so
  // far.
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      return ::testing::AssertionFailure()
             << "no CR LF after byte " << start << ": \"" << bytes.substr(start) << "\"";
    }
    std::string line = bytes.substr(start, end - start);
    // Cutting at CR LF can still leave a single CR or LF inside, as in "a\nb\r\n", and the output
    // must not mix line ends.
    if (line.find_first_of("\r\n") != std::string::npos) {
      return ::testing::AssertionFailure()
             << "a bare CR or LF in line " << lines->size() + 1 << ": \"" << line << "\"";
    }
    lines->push_back(std::move(line));
    start = end + 2;
  }
  return ::testing::AssertionSuccess();
}

// Quotes an argument so that the usual Windows argument parsing gives back the same text. An empty
// argument must be quoted too, or it would vanish from the line.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    // Backslashes are only counted here, since how many to write depends on the character after
    // them. One backslash before a quote becomes three and the quote: two for the backslash, one
    // to escape the quote.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // The program path is always quoted: argv[0] is split by simpler rules than the rest.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& argument : arguments) line += L" " + QuoteArgument(argument);
  return line;
}

// A process handle is signalled once the process has ended, so a wait of zero milliseconds is a
// plain query. A Process without a handle counts as not alive.
bool Process::IsAlive() const {
  return handle_ && WaitForSingleObject(handle_.get(), 0) == WAIT_TIMEOUT;
}

bool Process::WaitForExit(DWORD milliseconds) const {
  return handle_ && WaitForSingleObject(handle_.get(), milliseconds) == WAIT_OBJECT_0;
}

// Meaningful only after the process has ended: a running one reports STILL_ACTIVE (259). A missing
// handle or a failed query gives 0, the same as a successful exit.
DWORD Process::ExitCode() const {
  DWORD code = 0;
  if (!handle_ || !GetExitCodeProcess(handle_.get(), &code)) return 0;
  return code;
}

// Termination is asynchronous, hence the wait: without it the program's file could still be in use
// when the caller goes on to delete it.
void Process::Kill() {
  if (!IsAlive()) return;
  TerminateProcess(handle_.get(), 0xDEAD);
  WaitForSingleObject(handle_.get(), 10000);
}

std::vector<wchar_t> ChildEnvironmentBlock(const Environment& environment) {
  return EnvironmentBlock(environment);
}

// On success the caller owns both handles in `info` and must close them. On failure the last error
// is still that of CreateProcessW, and the callers here print it.
bool CreateChild(const std::wstring& commandLine, DWORD flags,
                 const std::vector<wchar_t>* environmentBlock, ChildStdio stdio,
                 PROCESS_INFORMATION* info, const std::wstring& desktop) {
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  std::vector<wchar_t> desktopName(desktop.begin(), desktop.end());
  desktopName.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // With an empty name lpDesktop stays null, and the child uses the desktop of this process.
  if (!desktop.empty()) startup.lpDesktop = desktopName.data();
  const bool redirected = stdio.input != nullptr || stdio.output != nullptr;
  if (redirected) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdio.input;
    startup.hStdOutput = stdio.output;
    // Without an error handle of its own the child writes both streams to the output handle, which
    // is how RunCaptured gets them in one text.
    startup.hStdError = stdio.error != nullptr ? stdio.error : stdio.output;
  }
  // The block holds wide characters; without this flag CreateProcessW would read it as ANSI text.
  if (environmentBlock) flags |= CREATE_UNICODE_ENVIRONMENT;
  void* block = environmentBlock ? const_cast<wchar_t*>(environmentBlock->data()) : nullptr;
  // Wine's process creation has been seen to fail now and then with ERROR_INTERNAL_ERROR on a
  // busy machine, and to work when asked again; a test must not fail for that.
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, redirected ? TRUE : FALSE, flags,
                       block, nullptr, &startup, info))
      return true;
    // Attempts 0, 1 and 2 make three tries at most, with 100 ms between them. Any other error
    // returns at once.
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 2) return false;
    Sleep(100);
  }
}

UniqueHandle OpenInheritableNul() {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null, so a test for null alone
  // would take it for an open handle.
  if (input.get() == INVALID_HANDLE_VALUE) {
    input.release();
    ADD_FAILURE() << "Opening NUL failed with " << GetLastError();
  }
  return input;
}

// Reads only as much as the peek reported, so it does not block on an empty pipe. True means the
// pipe is empty but still open; false means it can no longer be read, normally because the last
// write end was closed.
bool DrainPipe(HANDLE pipe, std::string* output) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, chunk.data(), available, &got, nullptr)) return false;
    output->append(chunk.data(), got);
  }
}

Process StartProcess(const std::wstring& commandLine, const Environment& environment) {
  const std::vector<wchar_t> block = EnvironmentBlock(environment);
  PROCESS_INFORMATION info{};
  if (!CreateChild(commandLine, DETACHED_PROCESS, &block, ChildStdio(), &info)) {
    ADD_FAILURE() << "CreateProcessW failed with " << GetLastError() << " for "
                  << Utf8(commandLine);
    return Process();
  }
  // The thread handle is not needed and closes on return; the process handle moves into the
  // result.
  const UniqueHandle thread(info.hThread);
  return Process(UniqueHandle(info.hProcess), info.dwProcessId);
}

namespace {

// A pipe whose write end a child inherits; false, and the calling test failed, when it cannot be
// made.
bool MakeChildPipe(UniqueHandle* readEnd, UniqueHandle* writeEnd) {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  // Both ends are created inheritable, then the read end has that taken away, since it is for this
  // process alone.
  if (!CreatePipe(readEnd->put(), writeEnd->put(), &inheritable, 0) ||
      !SetHandleInformation(readEnd->get(), HANDLE_FLAG_INHERIT, 0)) {
    ADD_FAILURE() << "CreatePipe failed with " << GetLastError();
    return false;
  }
  return true;
}

CapturedRun RunWithPipes(const std::wstring& commandLine, const Environment& environment,
                         DWORD timeoutMilliseconds, const std::wstring& desktop, bool apart) {
  CapturedRun run;
  UniqueHandle readEnd;
  UniqueHandle writeEnd;
  UniqueHandle errorReadEnd;
  UniqueHandle errorWriteEnd;
  if (!MakeChildPipe(&readEnd, &writeEnd)) return run;
  if (apart && !MakeChildPipe(&errorReadEnd, &errorWriteEnd)) return run;
  UniqueHandle input = OpenInheritableNul();
  if (!input) return run;

  const std::vector<wchar_t> block = EnvironmentBlock(environment);
  PROCESS_INFORMATION info{};
  if (!CreateChild(commandLine, CREATE_NO_WINDOW, &block,
                   {input.get(), writeEnd.get(), errorWriteEnd.get()}, &info, desktop)) {
    ADD_FAILURE() << "CreateProcessW failed with " << GetLastError() << " for "
                  << Utf8(commandLine);
    return run;
  }
  const UniqueHandle thread(info.hThread);
  UniqueHandle process(info.hProcess);
  run.pid = info.dwProcessId;
  // Only the child may hold the write end now, or the pipe would never report its end.
  writeEnd.reset();
  errorWriteEnd.reset();
  input.reset();

  // The error pipe is drained on the left of the ||, so it is read on each call. Were it skipped,
  // a child that fills that pipe would block until the timeout.
  auto drain = [&]() {
    const bool open = DrainPipe(readEnd.get(), &run.output);
    return apart ? DrainPipe(errorReadEnd.get(), &run.errors) || open : open;
  };
  // Polling rather than a blocking read: a process that inherited the pipe from the child must
  // not be able to keep the test waiting once the child itself has ended.
  const ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds;
  for (;;) {
    const bool pipeOpen = drain();
    if (WaitForSingleObject(process.get(), pipeOpen ? 10 : 100) == WAIT_OBJECT_0) {
      // Fetches what the child wrote between the last drain and its end.
      drain();
      run.finished = true;
      break;
    }
    // A child past its deadline is ended and its output so far kept, but `finished` is not set,
    // which is how a caller tells this from a normal exit.
    if (GetTickCount64() > deadline) {
      TerminateProcess(process.get(), 0xDEAD);
      WaitForSingleObject(process.get(), 10000);
      drain();
      break;
    }
  }
  GetExitCodeProcess(process.get(), &run.exitCode);
  return run;
}

}  // namespace

CapturedRun RunCaptured(const std::wstring& commandLine, const Environment& environment,
                        DWORD timeoutMilliseconds, const std::wstring& desktop) {
  return RunWithPipes(commandLine, environment, timeoutMilliseconds, desktop, false);
}

CapturedRun RunCapturedApart(const std::wstring& commandLine, const Environment& environment) {
  return RunWithPipes(commandLine, environment, 120000, std::wstring(), true);
}

// True for folders as well, which RemoveTree relies on.
bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that is missing, cannot be opened or is empty gives the same empty string. The wide
// sharing lets a file be read while another process has it open for writing.
std::string ReadFileBytes(const std::wstring& path) {
  const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::string();
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool CopyFileTo(const std::wstring& from, const std::wstring& to) {
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

// Works from the bottom up, because RemoveDirectoryW takes only empty folders. Single failures are
// passed over; the result says whether the folder is gone, so one that never existed counts as
// removed.
bool RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (search) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search.get(), &found));
  }
  RemoveDirectoryW(folder.c_str());
  return !FileExists(folder);
}

// Makes the path absolute and then expands short 8.3 names. The second step needs a path that
// exists; otherwise the absolute form is returned. A result as large as the buffer is the size
// needed, not a length, and is treated as a failure.
std::wstring CanonicalPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) return path;
  wchar_t longer[MAX_PATH * 4];
  n = GetLongPathNameW(full, longer, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return full;
  return longer;
}

std::wstring CurrentUserName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!GetUserNameW(name, &size)) return std::wstring();
  return name;
}

// Wine's ntdll exports this function and the one of Windows does not.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ProgramPaths& Programs() {
  static ProgramPaths paths;
  return paths;
}

namespace {

// Whether `image` is `folder` itself or lies below it, compared without regard to case.
bool ImageUnder(const std::wstring& image, const std::wstring& folder) {
  // `folder` must not be empty, as its last character is read below. An image name that could not
  // be queried is empty and so never matches.
  if (image.size() < folder.size() || !EqualsIgnoringCase(image.substr(0, folder.size()), folder))
    return false;
  // The prefix must end at a path separator: for C:\t\bin the image C:\t\binary.exe matches all 8
  // characters, but the next one is 'a', so it lies elsewhere.
  return image.size() == folder.size() || folder.back() == L'\\' || image[folder.size()] == L'\\';
}

std::wstring FullImageName(HANDLE process) {
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = MAX_PATH * 4;
  if (!QueryFullProcessImageNameW(process, 0, path, &size)) return std::wstring();
  return std::wstring(path, size);
}

}  // namespace

// Process ids are reused, so a remembered id may by now belong to a stranger; the folder check
// keeps that one alive. True means termination was requested successfully, even if the wait then
// ran out.
bool EndProcessIfUnder(DWORD pid, const std::wstring& folder, DWORD milliseconds) {
  if (pid == 0 || folder.empty()) return false;
  const UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!process) return false;
  // Asked of the handle it is ended through: the answer is about that process and no other.
  if (!ImageUnder(FullImageName(process.get()), folder)) return false;
  if (!TerminateProcess(process.get(), 0xDEAD)) return false;
  WaitForSingleObject(process.get(), milliseconds);
  return true;
}

int EndProcessesUnder(const std::wstring& folder) {
  int ended = 0;
  // A watchdog among them restarts its child a moment after it ends: look again until a look
  // finds nothing left.
  for (int round = 0; round < 20; ++round) {
    int found = 0;
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return ended;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      // The test program may itself lie under the folder and must not end itself.
      if (entry.th32ProcessID == GetCurrentProcessId()) continue;
      const UniqueHandle process(
          OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                      entry.th32ProcessID));
      if (!process) continue;
      const std::wstring image = FullImageName(process.get());
      if (image.size() <= folder.size() || !ImageUnder(image, folder)) continue;
      // Counted even if the termination fails, so another round tries again; `ended` counts only
      // successes, and a restarted child counts anew.
      ++found;
      if (TerminateProcess(process.get(), 0xDEAD)) ++ended;
      WaitForSingleObject(process.get(), 2000);
    }
    if (found == 0) break;
    // Gives a watchdog's replacement child time to appear before the next snapshot.
    Sleep(300);
  }
  return ended;
}

}  // namespace vexa::e2e
