// --stop with a grace period against real window programs of the installation, on a desktop of
// the test's own (vexa.exe runs there too, so that it sees their windows): a program that closes
// when asked ends with its own exit code and is reported closed, one that does not is terminated
// once the grace period has passed, and the run stays within its deadline; in a console of its
// own the wait shows a progress line that is gone before the report. Under Wine the suite runs in
// a virtual X server (Wine's console window needs one too).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "vexa_fixture.h"
#include "window_support.h"

namespace vexa::e2e {
namespace {

constexpr DWORD kVexaExitCode = 1;

struct WindowProgram {
  std::wstring path;
  Process process;
};

class GraceTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    ASSERT_TRUE(desktop_.ok());
  }
  void TearDown() override {
    programs_.clear();
    VexaTest::TearDown();
  }

  /// Copies the window program into the install dir's bin as `name` and starts it in `mode`.
  WindowProgram& StartProgram(const std::wstring& name, WindowMode mode) {
    auto program = std::make_unique<WindowProgram>();
    program->path = tree_.bin() + L"\\" + name;
    if (CopyFileTo(WindowProgramPath(), program->path)) {
      program->process = StartWindowProgram(desktop_, program->path, {WindowModeArgument(mode)});
    } else {
      ADD_FAILURE() << "cannot copy the window program to " << Utf8(program->path);
    }
    programs_.push_back(std::move(program));
    return *programs_.back();
  }

  /// vexa.exe --stop with these further arguments, on the test's desktop; `wallMs` is how long
  /// the run took as the test saw it.
  CapturedRun Stop(const std::vector<std::wstring>& extra, ULONGLONG* wallMs = nullptr) {
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"--stop"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ULONGLONG started = GetTickCount64();
    CapturedRun run =
        RunCaptured(CommandLine(tree_.vexa(), arguments), {}, 120000, desktop_.fullName());
    if (wallMs != nullptr) *wallMs = GetTickCount64() - started;
    EXPECT_TRUE(run.finished) << "vexa.exe did not end; output so far:\n" << run.output;
    return run;
  }

  static constexpr const char* kDidNotClose = "KILLED (did not close within the grace period)";

  static std::string Line(const WindowProgram& program, const char* verdict) {
    return ProcessLine(program.process.pid(), program.path) + "..." + verdict + ".\r\n";
  }

  // The elapsed milliseconds of the summary.
  static unsigned long Elapsed(const std::string& output) {
    const std::string label = "            Elapsed: ";
    const std::size_t at = output.find(label);
    if (at == std::string::npos) return ~0ul;
    return std::stoul(output.substr(at + label.size()));
  }

  TestDesktop desktop_;
  std::vector<std::unique_ptr<WindowProgram>> programs_;
};

::testing::AssertionResult EndedWith(const WindowProgram& program, DWORD code) {
  if (!program.process.WaitForExit(5000))
    return ::testing::AssertionFailure() << Utf8(program.path) << " still runs";
  if (program.process.ExitCode() != code) {
    return ::testing::AssertionFailure()
           << Utf8(program.path) << " ended with exit code " << program.process.ExitCode();
  }
  return ::testing::AssertionSuccess();
}

TEST_F(GraceTest, ProgramsThatCloseWhenAskedCloseTheOthersAreKilledAfterTheGrace) {
  WindowProgram& editor = StartProgram(L"editor.exe", WindowMode::kClose);
  WindowProgram& console = StartProgram(L"console.exe", WindowMode::kTwo);
  WindowProgram& tray = StartProgram(L"tray.exe", WindowMode::kIgnore);
  Worker& worker = StartWorker(Place::kBin, L"worker.exe");
  ASSERT_TRUE(editor.process.IsAlive() && console.process.IsAlive() && tray.process.IsAlive());

  ULONGLONG wallMs = 0;
  const CapturedRun run = Stop({}, &wallMs);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // Their own exit code: they ended because they were asked, not because vexa terminated them.
  EXPECT_TRUE(EndedWith(editor, kWindowClosedExitCode));
  EXPECT_TRUE(EndedWith(console, kWindowClosedExitCode));
  EXPECT_TRUE(EndedWith(tray, kVexaExitCode));
  EXPECT_TRUE(KilledByVexa(worker));
  EXPECT_TRUE(Contains(run.output, Line(editor, "CLOSED"))) << run.output;
  EXPECT_TRUE(Contains(run.output, Line(console, "CLOSED"))) << run.output;
  // Asked and terminated after all: the line says it did not close, unlike one never asked.
  EXPECT_TRUE(Contains(run.output, Line(tray, kDidNotClose))) << run.output;
  EXPECT_TRUE(Contains(run.output, "   Processes closed: 2\r\n")) << run.output;
  EXPECT_TRUE(Contains(run.output, "   Processes killed: 2\r\n")) << run.output;
  // The tray program had the whole default grace of five seconds, and the run its deadline.
  EXPECT_GE(Elapsed(run.output), 5000ul) << run.output;
  EXPECT_LT(wallMs, 30000u);
}

TEST_F(GraceTest, TheSlowProgramClosesWithinFiveSecondsAndIsKilledWithOne) {
  struct Case {
    const wchar_t* grace;
    const char* verdict;
    DWORD exitCode;
  };
  const Case cases[] = {{L"5", "CLOSED", kWindowClosedExitCode},
                        {L"1", kDidNotClose, kVexaExitCode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.grace));
    WindowProgram& slow = StartProgram(L"slow.exe", WindowMode::kSlow);
    ASSERT_TRUE(slow.process.IsAlive());
    const CapturedRun run = Stop({L"--grace", c.grace});
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(EndedWith(slow, c.exitCode));
    EXPECT_TRUE(Contains(run.output, Line(slow, c.verdict))) << run.output;
    programs_.clear();
  }
}

// The console of another process, read back through an attachment that keeps it open after that
// process has ended.
class AttachedConsole {
 public:
  explicit AttachedConsole(DWORD pid) {
    FreeConsole();
    // The child's console exists once it has started; give it a moment to.
    for (int attempt = 0; attempt < 100 && !attached_; ++attempt) {
      attached_ = AttachConsole(pid) != FALSE;
      if (!attached_) Sleep(50);
    }
    if (attached_)
      output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~AttachedConsole() {
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
    if (attached_) FreeConsole();
  }
  AttachedConsole(const AttachedConsole&) = delete;
  AttachedConsole& operator=(const AttachedConsole&) = delete;

  bool ok() const { return output_ != INVALID_HANDLE_VALUE; }

  // The rows of the screen buffer as text, blanks at their ends dropped.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output_, &info)) return rows;
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
      DWORD read = 0;
      if (!ReadConsoleOutputCharacterW(output_, row.data(), static_cast<DWORD>(row.size()),
                                       COORD{0, y}, &read))
        break;
      std::string text = Utf8(std::wstring(row.data(), read));
      text.erase(text.find_last_not_of(' ') + 1);
      rows.push_back(text);
    }
    return rows;
  }

 private:
  bool attached_ = false;
  HANDLE output_ = INVALID_HANDLE_VALUE;
};

bool AnyRowHas(const std::vector<std::string>& rows, const std::string& part) {
  return std::any_of(rows.begin(), rows.end(),
                     [&part](const std::string& row) { return Contains(row, part); });
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

TEST_F(GraceTest, InAConsoleTheGraceShowsAProgressLineThatIsGoneBeforeTheReport) {
  WindowProgram& tray = StartProgram(L"tray.exe", WindowMode::kIgnore);
  ASSERT_TRUE(tray.process.IsAlive());
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateChild(
      CommandLine(tree_.vexa(), {L"-d", tree_.installDir(), L"--stop", L"--grace", L"3"}),
      CREATE_NEW_CONSOLE, nullptr, ChildStdio{}, &info, desktop_.fullName()))
      << GetLastError();
  CloseHandle(info.hThread);
  const Process vexa(UniqueHandle(info.hProcess), info.dwProcessId);
  const AttachedConsole console(info.dwProcessId);
  ASSERT_TRUE(console.ok()) << "cannot attach to the console of vexa.exe: " << GetLastError();
  // Read while vexa waits the grace out: the line shows at some point of it.
  bool shown = false;
  while (!shown && !vexa.WaitForExit(50))
    shown = AnyRowHas(console.Rows(), "Waiting for 1 program to close (");
  ASSERT_TRUE(vexa.WaitForExit(60000));
  const std::vector<std::string> rows = console.Rows();
  EXPECT_TRUE(shown) << Joined(rows);
  EXPECT_EQ(vexa.ExitCode(), 0u) << Joined(rows);
  // A report line longer than the console wraps to the next row.
  std::string screen;
  for (const std::string& row : rows) screen += row;
  EXPECT_TRUE(Contains(screen, "\\tray.exe...KILLED")) << Joined(rows);
  EXPECT_TRUE(AnyRowHas(rows, "            Elapsed: ")) << Joined(rows);
  EXPECT_FALSE(Contains(screen, "Waiting for")) << Joined(rows);
  EXPECT_TRUE(EndedWith(tray, kVexaExitCode));
}

TEST_F(GraceTest, GraceZeroTerminatesEveryProgramAtOnce) {
  WindowProgram& editor = StartProgram(L"editor.exe", WindowMode::kClose);
  WindowProgram& tray = StartProgram(L"tray.exe", WindowMode::kIgnore);
  ASSERT_TRUE(editor.process.IsAlive() && tray.process.IsAlive());
  const CapturedRun run = Stop({L"--grace", L"0"});
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // Not asked: even the program that would have closed was terminated.
  EXPECT_TRUE(EndedWith(editor, kVexaExitCode));
  EXPECT_TRUE(EndedWith(tray, kVexaExitCode));
  EXPECT_TRUE(Contains(run.output, Line(editor, "KILLED"))) << run.output;
  // Nothing closed: the summary leaves the count of closed processes out, as it does every zero.
  EXPECT_FALSE(Contains(run.output, "Processes closed:")) << run.output;
  // That nobody was asked is shown by the exit codes above; the time only has to stay clear of
  // waiting for a grace at all.
  EXPECT_LT(Elapsed(run.output), 8000ul) << run.output;
}

TEST_F(GraceTest, TheGraceEndsAtTheDeadline) {
  WindowProgram& tray = StartProgram(L"tray.exe", WindowMode::kIgnore);
  ASSERT_TRUE(tray.process.IsAlive());
  ULONGLONG wallMs = 0;
  const CapturedRun run = Stop({L"--grace", L"600", L"--timeout", L"3"}, &wallMs);
  // Down only at the deadline: no time is left to prove the install dir's files replaceable.
  EXPECT_EQ(run.exitCode, 3u) << run.output;
  EXPECT_TRUE(Contains(run.output, "...INCOMPLETE.\r\n")) << run.output;
  EXPECT_TRUE(Contains(run.output, ", stopped at the deadline before ")) << run.output;
  EXPECT_TRUE(EndedWith(tray, kVexaExitCode));
  EXPECT_TRUE(Contains(run.output, Line(tray, kDidNotClose))) << run.output;
  // Three seconds, not the grace's ten minutes: the one second a termination may be waited for
  // comes on top, and a machine busy with the suites beside this one may add a few more.
  EXPECT_GE(Elapsed(run.output), 3000ul) << run.output;
  EXPECT_LT(Elapsed(run.output), 8000ul) << run.output;
  EXPECT_LT(wallMs, 20000u);
}

}  // namespace
}  // namespace vexa::e2e
