/*
 * Runs the diagnostic log on a simulated machine and compares the console text and the log file's
 * exact bytes with whole expected values. A test sets up the machine first, then switches the log
 * on with OpenLog or run.LogOn, sends messages and reads both outputs back. Switching on already
 * writes the separator, so the expected file content counts that line in. Tests that need several
 * start states build a machine and a run for each case. The last tests cover the executable's
 * path, which decides where the log file lies.
 */
#include "log/log_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "log/log_stream.h"
#include "main/run.h"
#include "platform/environment.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::kLogPath;
using sim::LogLine;
using sim::LogPrefix;

// Spelled out apart from kSeparatorLine, so a changed length there makes these tests fail.
const std::string kDashes(66, '-');

class LogStreamTest : public ::testing::Test {
 protected:
  std::string FileBytes() const { return machine.ReadFileBytes(kLogPath); }

  // Must stay declared before `run`, which is built on it: members are constructed in this order
  // and destroyed in reverse, so the machine outlives the run.
  sim::SimMachine machine;
  sim::SimRun run{machine};
};

// --- OpenLog and the switch --------------------------------------------------------------------

TEST_F(LogStreamTest, DebugOneOpensTheFileAndWritesTheSeparator) {
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  OpenLog();

  EXPECT_TRUE(debugEnabled);
  EXPECT_TRUE(Log().IsFileOpen());
  EXPECT_TRUE(Log().consoleEcho);
  // The notice goes to the console only; the separator goes to both, ending in a bare LF here and
  // in CR LF in the file.
  EXPECT_EQ(machine.ConsoleText(), L"VEXA_DEBUG enabled.\n" + std::wstring(66, L'-') + L"\n");
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes));
}

// Each case builds its own machine (scopes do not nest), so these run without the fixture.
TEST(LogStreamSwitch, OnlyExactlyOneSwitchesTheLogOn) {
  struct Case {
    const char* label;
    bool set;
    std::wstring value;
  } cases[] = {
      {"unset", false, L""},
      {"empty", true, L""},
      {"leading zero", true, L"01"},
      {"trailing blank", true, L"1 "},
      {"leading blank", true, L" 1"},
      {"a word", true, L"true"},
      {"another digit", true, L"2"},
      {"1 and 40 blanks: longer than any fixed buffer", true, L"1" + std::wstring(40, L' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::SimMachine m;
    sim::SimRun s(m);
    // Keeps "unset" and "empty" apart: the first leaves the variable missing, the second sets it
    // to a string of no characters.
    if (c.set) m.SetEnv(L"VEXA_DEBUG", c.value);
    OpenLog();
    EXPECT_FALSE(debugEnabled);
    EXPECT_FALSE(Log().IsFileOpen());
    EXPECT_EQ(m.ConsoleText(), L"");
    EXPECT_FALSE(m.FileExists(kLogPath));
  }
}

TEST_F(LogStreamTest, SwitchValuesAreReadWholeWhateverTheirLength) {
  machine.SetEnv(L"VEXA_USE_WMI", L"1");
  EXPECT_TRUE(IsSwitchOn(L"VEXA_USE_WMI"));
  // 300 ones begin like the valid value but are not "1", so a comparison of the first character or
  // of a shortened copy would fail here.
  machine.SetEnv(L"VEXA_USE_WMI", std::wstring(300, L'1'));
  EXPECT_FALSE(IsSwitchOn(L"VEXA_USE_WMI"));

  const std::wstring longValue = L"C:\\" + std::wstring(500, L'x');
  machine.SetEnv(L"OVNCORE", longValue);
  std::wstring value;
  ASSERT_TRUE(ReadEnvironmentVariable(L"OVNCORE", &value));
  EXPECT_EQ(value, longValue);
  EXPECT_FALSE(ReadEnvironmentVariable(L"OVNVAULT", &value));
}

TEST_F(LogStreamTest, UnopenableFileIsReportedAndDebugOutputGoesNowhere) {
  machine.readOnlyFolders.insert(sim::kExeFolder);
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  OpenLog();

  EXPECT_TRUE(debugEnabled);
  // The switch stays on although no file is attached, so debugEnabled alone does not tell whether
  // debug messages will show.
  EXPECT_FALSE(Log().IsFileOpen());
  EXPECT_EQ(machine.ConsoleText(),
            L"VEXA_DEBUG enabled.\nFailed to open C:\\Orvane\\Core\\bin\\vexa.log for writing.\n");

  machine.ClearConsole();
  LogDebug() << L"debug" << EndLine;
  LogAlways() << L"always" << EndLine;
  EXPECT_EQ(machine.ConsoleText(), L"always\n");
  EXPECT_FALSE(machine.FileExists(kLogPath));
}

TEST_F(LogStreamTest, AppendingKeepsTheOldContentInFront) {
  // Written before the log is switched on, so that opening the file meets existing content, which
  // must survive byte for byte.
  machine.WriteFileBytes(kLogPath, "1 2020-01-01 00:00:00 : an earlier run\r\n");
  run.LogOn();
  LogAlways() << L"this run" << EndLine;

  EXPECT_EQ(FileBytes(), "1 2020-01-01 00:00:00 : an earlier run\r\n" + LogLine(machine, kDashes) +
                             LogLine(machine, "this run"));
}

TEST_F(LogStreamTest, TwoRunsSharingTheFileEachWriteWholeLinesWithTheirOwnId) {
  run.LogOn();
  // A second stream in this process plays the other run; its own processId marks its lines, and it
  // opens the file while the first stream still has it open.
  LogStream other;
  other.processId = 777;
  ASSERT_TRUE(other.OpenFile(kLogPath));

  // The other run starts its line first but ends it last: lines still never interleave.
  other << L"other " << 1u;
  LogAlways() << L"mine " << 1u << EndLine;
  // The items gathered since "other 1" are written only now, as one piece, which is why this line
  // follows "mine 1" in the file.
  other << L" done" << EndLine;
  other.CloseFile();

  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes) + LogLine(machine, "mine 1") +
                             LogPrefix(machine, 777) + "other 1 done\r\n");
}

// --- the three message classes -----------------------------------------------------------------

TEST(LogStreamClasses, EachMessageClassShowsWhereItBelongs) {
  enum class LogState { kOff, kOn, kDebugWithoutFile };
  struct Case {
    const char* label;
    LogState state;
    std::wstring console;  // after OpenLog
    std::string file;      // the file's lines after the separator, without prefixes
  } cases[] = {
      {"log off", LogState::kOff, L"always\ndirect\n", ""},
      {"log on", LogState::kOn, L"always\ndebug\ndirect\n", "always|debug|"},
      {"debug on, file not opened", LogState::kDebugWithoutFile, L"always\ndirect\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::SimMachine m;
    sim::SimRun s(m);
    if (c.state != LogState::kOff) m.SetEnv(L"VEXA_DEBUG", L"1");
    if (c.state == LogState::kDebugWithoutFile) m.readOnlyFolders.insert(sim::kExeFolder);
    OpenLog();
    // Drops what OpenLog printed, which differs between the states, so that only the three
    // messages are compared.
    m.ClearConsole();

    LogAlways() << L"always" << EndLine;
    LogDebug() << L"debug" << EndLine;
    ConsoleLine(L"direct");

    EXPECT_EQ(m.ConsoleText(), c.console);
    std::string file;
    // Index 0 is the separator, so the loop starts at 1 and cuts the prefix off by its length: two
    // messages give "always|debug|". Without a file the loop adds nothing, which matches the empty
    // expectation.
    const auto lines = sim::SplitLines(m.ReadFileBytes(kLogPath), "\r\n");
    for (std::size_t i = 1; i < lines.size(); ++i)
      file += lines[i].substr(LogPrefix(m, m.selfPid).size()) + "|";
    EXPECT_EQ(file, c.file);
  }
}

// Both calls return the same stream, and consoleEcho is kept on it, so the class of one message
// must not carry over to the next; the hidden text and number must not surface later either.
TEST_F(LogStreamTest, DebugMessageWhileTheLogIsOffLeavesNoTraceOnTheNextMessage) {
  LogDebug() << L"hidden " << 5 << EndLine;
  LogAlways() << L"shown" << EndLine;
  EXPECT_EQ(machine.ConsoleText(), L"shown\n");
}

TEST_F(LogStreamTest, DirectConsoleMessageIsFlushedAndNeverReachesTheFile) {
  run.LogOn();
  // Earlier output may have flushed too, so only the difference is checked.
  const int flushes = machine.consoleFlushes;
  ConsoleLine(L"Invalid flag: -x");
  EXPECT_EQ(machine.ConsoleText(), L"Invalid flag: -x\n");
  EXPECT_EQ(machine.consoleFlushes, flushes + 1);
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes));
}

// --- lines and prefixes ------------------------------------------------------------------------

TEST_F(LogStreamTest, MessageOfSeveralItemsIsOneLineWithOnePrefix) {
  run.LogOn();
  LogAlways() << L"Process: (" << 612u << L") " << std::wstring(L"C:\\x.exe") << "...KILLED."
              << EndLine;
  // The literal 0 could also convert to a null text pointer; the int32_t overload wins because it
  // matches exactly.
  LogAlways() << L"Exiting with: " << 0 << EndLine;

  EXPECT_EQ(machine.ConsoleText(), L"Process: (612) C:\\x.exe...KILLED.\nExiting with: 0\n");
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes) +
                             LogLine(machine, "Process: (612) C:\\x.exe...KILLED.") +
                             LogLine(machine, "Exiting with: 0"));
}

TEST_F(LogStreamTest, PrefixIsPidBlankTimestampColon) {
  machine.selfPid = 5128;
  Log().Reset();  // the process ID is taken when the log is built
  run.LogOn();
  const auto lines = sim::SplitLines(FileBytes(), "\r\n");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // "5128 YYYY-MM-DD HH:MM:SS : " then the dashes.
  ASSERT_EQ(line.size(), 5u + 19u + 3u + 66u);
  EXPECT_EQ(line.substr(0, 5), "5128 ");
  const std::string stamp = line.substr(5, 19);
  // Offsets within "YYYY-MM-DD HH:MM:SS": dashes at 4 and 7, the blank at 10, colons at 13 and 16.
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-');
  EXPECT_EQ(stamp[10], ' ');
  for (std::size_t i : {13u, 16u}) EXPECT_EQ(stamp[i], ':');
  EXPECT_EQ(line.substr(24, 3), " : ");
  // Ties the helper to a real line, since other tests build their expectations with it: 5 + 19 + 3
  // = 27 characters come before the message.
  EXPECT_EQ(LogPrefix(machine, 5128), line.substr(0, 27));
  EXPECT_EQ(FormatTimestamp(), std::wstring(stamp.begin(), stamp.end()));
}

TEST_F(LogStreamTest, LineFeedInsideAnItemBecomesCrLfWithoutANewPrefix) {
  run.LogOn();
  // The line feed is an item of its own and EndLine adds a second line end. The line has already
  // begun by then, so the file gets a bare CR LF for it and no second prefix.
  LogDebug() << L"NOTE: Using C:\\Orvane\\Core." << L"\n" << EndLine;
  EXPECT_EQ(machine.ConsoleText(), L"NOTE: Using C:\\Orvane\\Core.\n\n");
  EXPECT_EQ(FileBytes(),
            LogLine(machine, kDashes) + LogLine(machine, "NOTE: Using C:\\Orvane\\Core.") + "\r\n");
}

TEST_F(LogStreamTest, EndLineWithoutItemsIsABareLineEnd) {
  run.LogOn();
  LogAlways() << EndLine;
  LogDebug() << L"" << EndLine;  // an empty item still opens a line: the prefix alone
  EXPECT_EQ(machine.ConsoleText(), L"\n\n");
  // The prefix is written by the first item, not by EndLine: the first message leaves only CR LF,
  // the second a prefix and CR LF.
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes) + "\r\n" + LogLine(machine, ""));
}

TEST_F(LogStreamTest, IntegersAreDecimalUntilTheHexManipulator) {
  run.LogOn();
  LogAlways() << -1 << L" " << 4294967295u << L" " << INT32_MIN << EndLine;
  // Hex writes no "0x" itself, so the message supplies it. A negative status must come out as its
  // 32 bits, 80004005, without the sign being extended to 64 bits.
  LogAlways() << L"Error code = 0x" << Hex << StatusCode{win::kEFail} << L" " << 255 << EndLine;
  // The base stays switched for later messages: 4242 is 0x1092, and -1 shows as ffffffff.
  LogAlways() << 4242u << L" " << -1 << EndLine;

  EXPECT_EQ(machine.ConsoleText(),
            L"-1 4294967295 -2147483648\nError code = 0x80004005 ff\n1092 ffffffff\n");
  // The prefix keeps the process ID in decimal after the switch; the message bodies do not.
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes) + LogLine(machine, "-1 4294967295 -2147483648") +
                             LogLine(machine, "Error code = 0x80004005 ff") +
                             LogLine(machine, "1092 ffffffff"));
}

TEST_F(LogStreamTest, LineThatStartsWithTheHexManipulatorStillGetsItsPrefix) {
  run.LogOn();
  // Hex puts out no text, so it must not use up the start of the line; the prefix still has to
  // come before "ff".
  LogAlways() << Hex << 255 << EndLine;
  EXPECT_EQ(machine.ConsoleText(), L"ff\n");
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes) + LogLine(machine, "ff"));
}

// --- messages held for another thread ----------------------------------------------------------

// What a thread logs while its messages are held comes out only on replay, after what the writing
// thread logged meanwhile, each message in its class and with the base the log has by then.
TEST_F(LogStreamTest, HeldMessagesAreWrittenOnReplayAsIfMadeThen) {
  run.LogOn();
  machine.ClearConsole();
  LogCapture capture;
  std::thread beside([&capture] {
    // Holds messages on this thread only; the main thread's messages still go straight to the log.
    const LogCapture::Scope held(capture);
    LogDebug() << L"beside " << 255 << L" " << 7u << EndLine;
    LogAlways() << L"beside always" << EndLine;
  });
  // The join comes before Replay, so the two threads never touch the capture at once and the order
  // of the output is fixed.
  beside.join();
  // Switches the base after 255 was held. Held numbers are formatted on replay, so that 255 comes
  // out as "ff" and the later 10 as "a".
  LogAlways() << L"main 0x" << Hex << 16 << EndLine;
  EXPECT_EQ(machine.ConsoleText(), L"main 0x10\n");
  capture.Replay();
  capture.Replay();  // once only
  LogDebug() << L"after " << 10 << EndLine;

  EXPECT_EQ(machine.ConsoleText(), L"main 0x10\nbeside ff 7\nbeside always\nafter a\n");
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes) + LogLine(machine, "main 0x10") +
                             LogLine(machine, "beside ff 7") + LogLine(machine, "beside always") +
                             LogLine(machine, "after a"));
}

// Held debug messages of a run without the log leave no trace; held always-messages still show.
TEST_F(LogStreamTest, HeldMessagesKeepTheirClassWithTheLogOff) {
  LogCapture capture;
  {
    // The inner block ends this scope before "own" is logged; otherwise that message would be held
    // as well.
    const LogCapture::Scope held(capture);
    LogDebug() << L"hidden" << EndLine;
    LogAlways() << L"shown" << EndLine;
  }
  EXPECT_EQ(machine.ConsoleText(), L"");
  LogAlways() << L"own" << EndLine;
  capture.Replay();
  EXPECT_EQ(machine.ConsoleText(), L"own\nshown\n");
}

// --- the file's single-byte form ---------------------------------------------------------------

TEST_F(LogStreamTest, CharactersUpTo255AreOneByteAndOthersBecomeAQuestionMark) {
  run.LogOn();
  LogAlways() << L"caf\u00e9 \u03a9mega \u4e2d" << EndLine;
  // The byte E9 must become U+00E9 on the console even where char is signed and the value is
  // negative; the file gets the same byte back.
  LogAlways() << "narrow \xe9" << EndLine;
  LogAlways() << L"goes on" << EndLine;

  EXPECT_EQ(machine.ConsoleText(), L"caf\u00e9 \u03a9mega \u4e2d\nnarrow \u00e9\ngoes on\n");
  EXPECT_EQ(FileBytes(), LogLine(machine, kDashes) + LogLine(machine, "caf\xe9 ?mega ?") +
                             LogLine(machine, "narrow \xe9") + LogLine(machine, "goes on"));
}

TEST_F(LogStreamTest, WriteFailureStopsFileOutputButNotTheConsole) {
  run.LogOn();
  const std::string before = FileBytes();
  // Room for one more short line only.
  machine.failWriteAfter[kLogPath] = before.size() + LogLine(machine, "first").size() + 8;

  LogAlways() << L"first" << EndLine;
  LogAlways() << L"a line too long for the room that is left" << EndLine;
  LogAlways() << L"x" << EndLine;  // would fit, but the file takes no more output
  LogDebug() << L"debug" << EndLine;

  // A failed write leaves the file attached, so this stays true and debug messages still reach the
  // console. The file keeps no part of the line that failed.
  EXPECT_TRUE(Log().IsFileOpen());
  EXPECT_EQ(FileBytes(), before + LogLine(machine, "first"));
  EXPECT_EQ(machine.ConsoleText(), L"first\na line too long for the room that is left\nx\ndebug\n");
}

TEST_F(LogStreamTest, UnfinishedLineIsWrittenWhenTheLogCloses) {
  run.LogOn();
  LogAlways() << L"cut short";
  // No EndLine came, so the text is still pending in the stream; closing writes it with its prefix
  // but adds no line end.
  Log().CloseFile();
  EXPECT_EQ(FileBytes(),
            LogLine(machine, kDashes) + LogPrefix(machine, machine.selfPid) + "cut short");
}

// --- the executable's folder -------------------------------------------------------------------

TEST_F(LogStreamTest, ExeFolderIsThePathBeforeItsLastSeparator) {
  struct Case {
    std::wstring exePath;
    std::wstring folder;
  } cases[] = {
      {L"C:\\Orvane\\Core\\bin\\vexa.exe", L"C:\\Orvane\\Core\\bin"},
      {L"C:/Orvane/Core/bin/vexa.exe", L"C:/Orvane/Core/bin"},
      {L"C:\\Orvane/bin\\vexa.exe", L"C:\\Orvane/bin"},
      {L"C:\\vexa.exe", L"C:"},
      {L"vexa.exe", L"vexa.exe"},
  };
  // Either kind of slash counts and the last one decides. The slash itself is dropped, so a file
  // in the root gives "C:", and a path without any slash comes back whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.exePath));
    machine.exePath = c.exePath;
    EXPECT_EQ(GetExeFolder(), c.folder);
    EXPECT_EQ(GetExeFolder(), c.folder);  // the same answer every time
  }
  // Set after the loop because it stays in force on this machine; a failed query gives an empty
  // folder.
  machine.failModuleFileName = true;
  EXPECT_EQ(GetExeFolder(), L"");
}

TEST_F(LogStreamTest, ExePathIsReadWholeWhateverItsLength) {
  // Around the first buffer's size (261 with the terminator) and well beyond it.
  for (std::size_t length : {259u, 260u, 261u, 262u, 600u, 40000u}) {
    SCOPED_TRACE(length);
    // The 12 are the 3 characters of "C:\" and the 9 of "\vexa.exe"; a length of 259 leaves 247
    // for the folder's name.
    const std::wstring folder = L"C:\\" + std::wstring(length - 12, L'd');
    machine.exePath = folder + L"\\vexa.exe";
    ASSERT_EQ(machine.exePath.size(), length);
    EXPECT_EQ(GetExePath(), machine.exePath);
    EXPECT_EQ(GetExeFolder(), folder);
  }
}

TEST_F(LogStreamTest, ExePathLongerThanAnyWindowsPathIsCutWithoutItsTerminator) {
  machine.exePath = L"C:\\" + std::wstring(70000, L'x');
  const std::wstring path = GetExePath();
  EXPECT_GE(path.size(), 32767u);  // every path Windows can hold still comes whole
  EXPECT_EQ(path.find(L'\0'), std::wstring::npos);
  // Compared with a start of the same length, so the test does not fix where the cut falls, only
  // that nothing before it is altered.
  EXPECT_EQ(path, machine.exePath.substr(0, path.size()));
}

TEST_F(LogStreamTest, LogFileLiesInALongExeFolder) {
  std::wstring folder = L"C:";
  // Gives 2 + 10 * 8 + 30 * 9 = 352 characters, so the log's own path is well past the classic
  // limit of 260.
  for (int i = 0; i < 40; ++i) folder += L"\\folder" + std::to_wstring(i);
  ASSERT_GT(folder.size(), 300u);
  machine.SetExePath(folder + L"\\vexa.exe");
  machine.SetEnv(L"VEXA_DEBUG", L"1");
  OpenLog();
  EXPECT_TRUE(Log().IsFileOpen());
  EXPECT_TRUE(machine.FileExists(folder + L"\\vexa.log"));
}

}  // namespace
}  // namespace vexa
