#include "concurrency_support.h"

#include <cstdio>
#include <regex>

#include "platform/win32/win32_platform.h"
#include "stop/lock/run_lock_name.h"

namespace vexa::e2e {

namespace {

// Total tries per child, not extra ones: failures 1 and 2 are retried after a pause, and the third
// ends the whole call.
constexpr int kStartAttempts = 3;

struct Child {
  UniqueHandle process;
  UniqueHandle thread;
  UniqueHandle readEnd;
  bool done = false;
};

}  // namespace

std::vector<CapturedRun> RunTogether(const std::vector<std::wstring>& commandLines,
                                     const Environment& environment, const RunsProgress& progress,
                                     DWORD timeoutMilliseconds) {
  // Sized up front so that runs[i] belongs to commandLines[i], even when an early return leaves
  // some entries unfilled.
  std::vector<CapturedRun> runs(commandLines.size());
  std::vector<Child> children(commandLines.size());
  std::vector<wchar_t> block = ChildEnvironmentBlock(environment);
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  UniqueHandle input = OpenInheritableNul();
  if (!input) return runs;

  // Closing a handle does not end a process, so without this the children already created would
  // stay suspended forever after a failed start. Entries not reached yet have no process and are
  // skipped.
  auto killAll = [&children]() {
    for (Child& child : children) {
      if (!child.process) continue;
      TerminateProcess(child.process.get(), 0xDEAD);
      WaitForSingleObject(child.process.get(), 10000);
    }
  };

  for (std::size_t i = 0; i < commandLines.size(); ++i) {
    UniqueHandle writeEnd;
    // Both ends are created inheritable, then the read end is taken back, so that the child gets
    // the write end alone.
    if (!CreatePipe(children[i].readEnd.put(), writeEnd.put(), &inheritable, 0) ||
        !SetHandleInformation(children[i].readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
      ADD_FAILURE() << "CreatePipe failed with " << GetLastError();
      killAll();
      return runs;
    }
    PROCESS_INFORMATION info{};
    // Wine's loader now and then fails to bring up a new process on a busy machine, before any of
    // the program's own code has run (ERROR_INTERNAL_ERROR); such a start is tried again.
    for (int attempt = 1;; ++attempt) {
      if (CreateChild(commandLines[i], CREATE_SUSPENDED | CREATE_NO_WINDOW, &block,
                      {input.get(), writeEnd.get()}, &info)) {
        break;
      }
      // Read at once, before another API call can overwrite it.
      const DWORD error = GetLastError();
      if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
        ADD_FAILURE() << "CreateProcessW failed with " << error << " for " << Utf8(commandLines[i]);
        killAll();
        return runs;
      }
      std::printf("[ NOTE ] CreateProcessW failed with %lu; starting it again\n",
                  static_cast<unsigned long>(error));
      Sleep(50);
    }
    children[i].process.reset(info.hProcess);
    children[i].thread.reset(info.hThread);
    runs[i].pid = info.dwProcessId;
    // The write end closes here, before the next child is created, so that each child inherits
    // its own pipe only and every pipe reports its end when its one child has ended.
  }
  input.reset();

  for (Child& child : children) ResumeThread(child.thread.get());

  // The clock starts after the resume, so time spent on creating and retrying children does not
  // count against the limit.
  const ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds;
  std::size_t running = children.size();
  while (running > 0) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      Child& child = children[i];
      if (child.done) continue;
      // Emptied on every pass, since a child that fills its pipe would block in its write and
      // never end.
      DrainPipe(child.readEnd.get(), &runs[i].output);
      if (WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) continue;
      // The child may have written between the first drain and its exit; this second one, made
      // once it has ended, picks up that rest.
      DrainPipe(child.readEnd.get(), &runs[i].output);
      runs[i].finished = true;
      GetExitCodeProcess(child.process.get(), &runs[i].exitCode);
      child.done = true;
      --running;
    }
    if (running == 0) break;
    // Not called after the pass in which the last child ends, so a callback may never see the
    // final output. A caller that releases something in it must check again after the return, as
    // RunRound does with its gate.
    if (progress) progress(runs);
    if (GetTickCount64() > deadline) {
      // Runs cut off here keep their partial output but never get finished set. Their exit code is
      // normally 0xDEAD, or their own if they ended just before the kill.
      for (std::size_t i = 0; i < children.size(); ++i) {
        Child& child = children[i];
        if (child.done) continue;
        TerminateProcess(child.process.get(), 0xDEAD);
        WaitForSingleObject(child.process.get(), 10000);
        DrainPipe(child.readEnd.get(), &runs[i].output);
        GetExitCodeProcess(child.process.get(), &runs[i].exitCode);
      }
      break;
    }
    Sleep(2);
  }
  return runs;
}

namespace {

// The high half alone gives 0x40000000 * 2^32 = 2^62. Hold and LetGo must both use this position,
// because an unlock has to name exactly the range that was locked.
OVERLAPPED AppendLockPosition() {
  OVERLAPPED where = {};
  where.OffsetHigh = 0x40000000;
  return where;
}

}  // namespace

// The sharing flags let the runs open, write and delete the log while this handle is open. Read
// access is enough for taking a lock.
LogGate::LogGate(const std::wstring& logPath)
    : file_(CreateFileW(logPath.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

bool LogGate::Hold() {
  OVERLAPPED where = AppendLockPosition();
  // Without LOCKFILE_FAIL_IMMEDIATELY this waits until a current holder lets go. Locking a byte
  // past the end is allowed and does not lengthen the file.
  return LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) != FALSE;
}

void LogGate::LetGo() {
  OVERLAPPED where = AppendLockPosition();
  UnlockFileEx(file_.get(), 0, 1, 0, &where);
}

::testing::AssertionResult ParseLogLines(const std::vector<std::string>& lines,
                                         std::vector<LogLine>* parsed) {
  // Group 1 is the process ID and group 5 the text; groups 2 to 4 only serve the date and hour
  // ranges. At most ten digits are taken, so stoull cannot overflow.
  static const std::regex kPrefix(
      R"(^([1-9][0-9]{0,9}) \d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d : (.*)$)");
  parsed->clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    if (!std::regex_match(lines[i], match, kPrefix)) {
      return ::testing::AssertionFailure()
             << "line " << i + 1 << " has no whole log prefix: \"" << lines[i] << "\"";
    }
    const unsigned long long pid = std::stoull(match[1].str());
    // Ten digits can still exceed a DWORD: 4294967295 passes, 4294967296 is refused instead of
    // being cut to 0 by the cast.
    if (pid > 0xFFFFFFFFull) {
      return ::testing::AssertionFailure() << "line " << i + 1 << ": no process ID: " << pid;
    }
    parsed->push_back({static_cast<DWORD>(pid), match[5].str()});
  }
  return ::testing::AssertionSuccess();
}

bool IsProviderReadFailure(const std::string& consoleLine) {
  // The whole line has to match, as in "EXE path length is 0 for process ID 42." CheckSharedLog
  // leaves matching lines out of what it expects in the log, so a looser pattern would hide lines
  // that were really lost.
  static const std::regex kMessages(
      R"(^((NtQueryInformationProcess\(ProcessBasicInformation\) failed|Reading USER_PROCESS_PARAMETERS failed|EXE path length is 0|Command line length is 0|Reading command line failed) for process ID \d+\.|Reading PEB failed\.)$)");
  return std::regex_match(consoleLine, kMessages);
}

::testing::AssertionResult ParseAutoKillSummary(const std::string& output, bool logOn,
                                                AutoKillSummary* summary) {
  std::vector<std::string> lines;
  ::testing::AssertionResult split = SplitCrlfLines(output, &lines);
  if (!split) return split;
  if (logOn) {
    // rfind with position 0 tests for a prefix without searching the rest of the line.
    if (lines.empty() || lines.back().rfind("Exiting with: ", 0) != 0) {
      return ::testing::AssertionFailure() << "the last line is not \"Exiting with: \"";
    }
    lines.pop_back();
  }
  struct Counter {
    const char* label;
    long* value;
  };
  // The order is that of the printed lines, and the padding in the labels is part of the match.
  // With the log off, summary->skipped is left untouched.
  std::vector<Counter> counters = {{"   Total: ", &summary->total},
                                   {"  Killed: ", &summary->killed},
                                   {"  Failed: ", &summary->failed}};
  if (logOn) counters.push_back({" Skipped: ", &summary->skipped});
  counters.push_back({"  Exited: ", &summary->exited});
  // The heading, an empty line and the counters, with an empty line in front of all.
  const std::size_t needed = counters.size() + 3;
  // Has to come before the subtraction below, which would wrap around for short output.
  if (lines.size() < needed) {
    return ::testing::AssertionFailure() << "too short for a summary";
  }
  // Counted from the end, so whatever was printed earlier does not matter. With the log on there
  // are 5 counters and needed is 8: of 20 remaining lines, index 12 is empty, 13 the heading, 14
  // empty, and 15 to 19 the counters.
  const std::size_t first = lines.size() - needed;
  if (!lines[first].empty() || lines[first + 1].rfind("Processes run from ", 0) != 0 ||
      lines[first + 2] != "") {
    return ::testing::AssertionFailure() << "no summary heading at line " << first + 2;
  }
  // Checked before the conversion because stol alone would accept leading blanks, a sign or
  // trailing text.
  static const std::regex kNumber(R"(^(0|[1-9]\d*)$)");
  for (std::size_t i = 0; i < counters.size(); ++i) {
    const std::string& line = lines[first + 3 + i];
    const std::string label = counters[i].label;
    if (line.rfind(label, 0) != 0 || !std::regex_match(line.substr(label.size()), kNumber)) {
      return ::testing::AssertionFailure()
             << "expected \"" << label << "\" and a number, found \"" << line << "\"";
    }
    *counters[i].value = std::stol(line.substr(label.size()));
  }
  return ::testing::AssertionSuccess();
}

namespace {

std::wstring WithPlatform(std::wstring (*name)(const std::wstring&), const std::wstring& matchDir) {
  const std::unique_ptr<vexa::Platform> platform = vexa::MakeWin32Platform();
  vexa::SetPlatform(platform.get());
  std::wstring made = name(matchDir);
  vexa::SetPlatform(nullptr);
  return made;
}

}  // namespace

std::wstring LockNameOf(const std::wstring& matchDir) {
  return WithPlatform(vexa::RunLockName, matchDir);
}

std::wstring LockHolderNameOf(const std::wstring& matchDir) {
  return WithPlatform(vexa::RunLockHolderName, matchDir);
}

HeldLock::HeldLock(const std::wstring& installDir, DWORD holderPid) {
  const std::wstring matchDir = CanonicalPath(installDir);
  mutex_.reset(CreateMutexW(nullptr, TRUE, LockNameOf(matchDir).c_str()));
  section_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                    LockHolderNameOf(matchDir).c_str()));
  if (!mutex_ || !section_) return;
  void* view = MapViewOfFile(section_.get(), FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
  if (view == nullptr) return;
  *static_cast<DWORD*>(view) = holderPid;
  UnmapViewOfFile(view);
  ok_ = true;
}

// Must be called on the thread that constructed the object, since a mutex can be released only by
// its owner. The handles stay open, so the mutex and the section with the holder ID exist until
// the object is destroyed.
void HeldLock::Release() { ReleaseMutex(mutex_.get()); }

}  // namespace vexa::e2e
