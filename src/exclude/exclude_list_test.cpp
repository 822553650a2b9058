/*
 * Runs the exclusion list loader against a simulated machine and compares the list in memory, the
 * bytes on disk, the console text and the names left in the folder. A typical test puts a file or
 * a failure on the machine, calls LoadExcludeList once and checks the result. The list lives in
 * the process state, not in the machine, so loops over cases put the built-in entries back before
 * each load. Two subclasses of the simulated machine step in at OpenFile, one to serve a file
 * without end, the other to let a second run win the race to create the list.
 */
#include "exclude/exclude_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_exclusion_file.h"
#include "log/log_stream.h"
#include "main/run.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using Entries = std::vector<std::wstring>;

const std::wstring kPath = sim::kExcludePath;

// Spelled out again instead of taken from kBuiltInExcludes, so that a change to the product's list
// fails a test until it is repeated here.
const Entries kBuiltIn = {L"vexa.exe", L"fixwatch", L"siteconfigtool", L"tallyclerk",
                          L"python",   L"MsiExec",  L"Setup.exe"};

// The file as the tool writes it, byte for byte.
const std::string kCreatedFile = sim::kDefaultExclusionFile;

// The names of the files in the executable's folder.
std::vector<std::string> FolderFiles(const sim::SimMachine& machine) {
  // Reads the host folder that backs the simulated one. Directory iteration has no defined order,
  // so the names are sorted before tests compare them as a whole vector.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(machine.HostPath(sim::kExeFolder)))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ExcludeListTest : public ::testing::Test {
 protected:
  // Declared before `run`, which is built from it: members are constructed in declaration order
  // and destroyed in reverse.
  sim::SimMachine machine;
  sim::SimRun run{machine};
};

// No load takes place here: the first call of ExcludeList finds the optional in the process state
// empty and copies the built-in entries into it.
TEST_F(ExcludeListTest, BuiltInEntriesBeforeTheFileIsLoaded) {
  EXPECT_EQ(ExcludeList(), kBuiltIn);
  EXPECT_EQ(kBuiltInExcludes, kBuiltIn);
}

// The shared open fails with "file not found", which leads to CreateExcludeFile. The new file is
// written from the list in memory and is not read back, so the list stays as it was.
TEST_F(ExcludeListTest, MissingFileIsCreatedByteForByte) {
  LoadExcludeList();
  EXPECT_EQ(machine.ReadFileBytes(kPath), kCreatedFile);
  EXPECT_EQ(ExcludeList(), kBuiltIn);
  EXPECT_EQ(machine.ConsoleText(), L"");  // debug-only
  EXPECT_EQ(FolderFiles(machine),
            std::vector<std::string>{"vexa_exclude.dat"});  // no temporary left
}

TEST_F(ExcludeListTest, CreationIsReportedWithTheLogOn) {
  run.LogOn();
  LoadExcludeList();
  EXPECT_EQ(machine.ConsoleText(),
            L"Creating exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat\n");
  EXPECT_EQ(machine.ReadFileBytes(kPath), kCreatedFile);
}

// The name the next temporary file gets from the simulated random source: 16 bytes from
// `first` on, in hexadecimal.
std::wstring NextTempPath(uint8_t first) {
  // Repeats the naming scheme of UnpredictableTempPath: two digits a byte, high half first. With
  // `first` at 0x0E the name goes on "0e0f10" and ends in "1d" before ".tmp". The counter is a
  // uint8_t, so after 0xFF it wraps to 0x00 and still indexes the 16 digits.
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring name = kPath + L".";
  for (int i = 0; i < 16; ++i, ++first) {
    name.push_back(kDigits[first >> 4]);
    name.push_back(kDigits[first & 0xF]);
  }
  return name + L".tmp";
}

TEST_F(ExcludeListTest, FileAtAGuessableTemporaryNameIsNeitherUsedNorTouched) {
  // Names an earlier version used, built from the process ID: someone may have put a file there.
  const std::string planted = "planted by another user " + std::string(2000, 'x');
  const std::wstring guessable[] = {kPath + L"." + std::to_wstring(machine.selfPid) + L".tmp",
                                    kPath + L".tmp"};
  for (const auto& path : guessable) machine.WriteFileBytes(path, planted);
  LoadExcludeList();
  EXPECT_EQ(machine.ReadFileBytes(kPath), kCreatedFile);
  for (const auto& path : guessable) EXPECT_EQ(machine.ReadFileBytes(path), planted);
  // The three are the new list and the two planted files; a temporary left behind would make four.
  EXPECT_EQ(FolderFiles(machine).size(), 3u) << "no temporary of this run left";
}

TEST_F(ExcludeListTest, TemporaryNameComesFromTheRandomSourceAndIsCreatedNew) {
  // Something already holds the very name this run draws: it is never opened for writing, and
  // the list is not created this time.
  const std::wstring temp = NextTempPath(machine.nextRandomByte);
  const std::string planted = "planted at the drawn name";
  machine.WriteFileBytes(temp, planted);
  LoadExcludeList();
  // CreateExcludeFile returns as soon as the kCreateNew open fails, before it reaches its
  // DeleteFile call. A file that was already there is therefore neither written nor deleted.
  EXPECT_EQ(machine.ReadFileBytes(temp), planted);
  EXPECT_FALSE(machine.FileExists(kPath));
  EXPECT_EQ(ExcludeList(), kBuiltIn);

  // The next run draws other bytes, hence another name, and creates the list.
  machine.DeleteFile(temp);
  // The first load left no list on disk, so this one finds the file missing again and takes the
  // creating path a second time.
  LoadExcludeList();
  EXPECT_EQ(machine.ReadFileBytes(kPath), kCreatedFile);
  EXPECT_EQ(FolderFiles(machine), std::vector<std::string>{"vexa_exclude.dat"});
}

// An empty temporary path ends CreateExcludeFile before any file is opened. The first message is
// logged before the name is drawn, so both lines appear.
TEST_F(ExcludeListTest, NoRandomNameNoFileAndTheBuiltInsStay) {
  machine.failRandom = true;
  run.LogOn();
  LoadExcludeList();
  EXPECT_FALSE(machine.FileExists(kPath));
  EXPECT_EQ(ExcludeList(), kBuiltIn);
  EXPECT_EQ(machine.ConsoleText(),
            L"Creating exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat\n"
            L"No random name for the new exclude list: it is not created.\n");
  EXPECT_EQ(FolderFiles(machine).size(), 1u) << "only the log";
}

TEST_F(ExcludeListTest, FileWrittenByTheToolReadsBackWithDebugLines) {
  machine.WriteFileBytes(kPath, kCreatedFile);
  run.LogOn();
  // Clearing leaves the optional set, holding an empty vector, so ExcludeList does not bring the
  // built-in entries back by itself.
  ExcludeList().clear();  // so that the entries can only come from the file
  LoadExcludeList();

  EXPECT_EQ(ExcludeList(), kBuiltIn);
  // The loader ends with an empty debug line, hence the two line feeds at the end of the text.
  EXPECT_EQ(machine.ConsoleText(),
            L"Reading exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat\n"
            L"  - vexa.exe\n  - fixwatch\n  - siteconfigtool\n  - tallyclerk\n  - python\n"
            L"  - MsiExec\n  - Setup.exe\n\n");
  const auto lines = sim::SplitLines(machine.ReadFileBytes(sim::kLogPath), "\r\n");
  ASSERT_EQ(lines.size(), 10u);  // separator, "Reading", seven entries, the prefix-only line
  EXPECT_EQ(lines[2] + "\r\n", sim::LogLine(machine, "  - vexa.exe"));
  EXPECT_EQ(lines[9] + "\r\n", sim::LogLine(machine, ""));
  EXPECT_EQ(machine.ReadFileBytes(kPath), kCreatedFile);  // read, not rewritten
}

TEST_F(ExcludeListTest, FileContentsBecomeTheEntries) {
  // Lines are cut at LF before they are decoded, so the lone C3 byte cannot swallow the line feed
  // after it. C0 8A would decode to 0x0A, below the minimum 0x80 for two bytes: C0 gives one
  // replacement character, decoding moves on a single byte, and 8A gives another. ED A0 80 is a
  // surrogate and gives three in the same way. Without a mark, the ten UTF-16 bytes split at each
  // 0A byte: the comment goes, then three characters and one zero character remain.
  struct Case {
    const char* label;
    std::string bytes;
    Entries entries;
  } cases[] = {
      {"comments, blank lines and entries taken whole",
       "# comment\n\nalpha\n #not a comment\n  leading\nmid#hash\n#beta\ntrailing  \n",
       {L"alpha", L" #not a comment", L"  leading", L"mid#hash", L"trailing  "}},
      {"no line end after the last entry", "one\r\ntwo", {L"one", L"two"}},
      {"CR LF line ends leave no CR", "one\r\ntwo\r\n\r\n", {L"one", L"two"}},
      {"a CR that is not before a LF stays", "a\rb\nc\r", {L"a\rb", L"c\r"}},
      {"an empty file", "", {}},
      {"only comments and empty lines", "# a\n\n#b\r\n\r\n", {}},
      {"duplicates and case kept",
       "Vexa.EXE\nvexa.exe\nvexa.exe\n",
       {L"Vexa.EXE", L"vexa.exe", L"vexa.exe"}},
      {"every byte is one character",
       "caf\xe9\n\xff\xfe"
       "a\n",
       {L"caf\u00e9",
        L"\u00ff\u00fe"
        L"a"}},
      {"UTF-16 without a mark: one character per byte",
       std::string("#\0c\0\n\0a\0\n\0", 10),
       {std::wstring(L"\0a\0", 3), std::wstring(L"\0", 1)}},
      {"a UTF-16 big-endian mark is not honoured",
       "\xfe\xff"
       "ab\n",
       {L"\u00fe\u00ff"
        L"ab"}},
      {"UTF-8 mark: the first line is still a comment",
       "\xef\xbb\xbf# head\r\ncaf\xc3\xa9\r\n",
       {L"caf\u00e9"}},
      {"UTF-8 mark: three- and four-byte sequences",
       "\xef\xbb\xbf\xe4\xb8\xad\n\xf0\x9f\x98\x80\n",
       {L"\u4e2d", std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}}},
      {"UTF-8 mark: ill-formed bytes become replacement characters",
       "\xef\xbb\xbf"
       "a\xff"
       "b\n\xc3\n\xc0\x8a"
       "x\n\xed\xa0\x80\n",
       {L"a\ufffd"
        L"b",
        L"\ufffd",
        L"\ufffd\ufffd"
        L"x",
        L"\ufffd\ufffd\ufffd"}},
      {"UTF-8 mark and nothing else", "\xef\xbb\xbf", {}},
      {"UTF-16LE mark",
       std::string("\xff\xfe#\0c\0\r\0\n\0a\0\xa9\x03\r\0\n\0z\0", 20),
       {L"a\u03a9", L"z"}},
      {"UTF-16LE mark with an odd last byte",
       std::string("\xff\xfe"
                   "a\0b",
                   5),
       {L"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Some cases expect an empty list. Starting from the built-in entries shows that the load
    // itself emptied it: a readable file with no entries replaces the built-in ones with nothing.
    ExcludeList() = kBuiltInExcludes;
    machine.WriteFileBytes(kPath, c.bytes);
    LoadExcludeList();
    EXPECT_EQ(ExcludeList(), c.entries);
    EXPECT_EQ(machine.ReadFileBytes(kPath), c.bytes);  // never rewritten once read
  }
}

// The first two lines end at bytes 5 and 10. After 8 bytes all of "two" has been read, and after 9
// its CR too, but without the LF the line does not count. A read error is not a refusal:
// ReadExcludeLines still returns true, so an error at byte 0 leaves an empty list, not the
// built-in entries.
TEST_F(ExcludeListTest, ReadErrorKeepsTheWholeLinesReadSoFar) {
  const std::string bytes = "one\r\ntwo\r\nthree\r\n";
  struct Case {
    const char* label;
    std::size_t failAfter;
    Entries entries;
  } cases[] = {
      {"at the start", 0, {}},
      {"inside the second line", 8, {L"one"}},
      {"right after the second line", 10, {L"one", L"two"}},
      {"inside the second line's CR LF", 9, {L"one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExcludeList() = kBuiltInExcludes;
    machine.WriteFileBytes(kPath, bytes);
    machine.failReadAfter[kPath] = c.failAfter;
    LoadExcludeList();
    EXPECT_EQ(ExcludeList(), c.entries);
    EXPECT_EQ(machine.ReadFileBytes(kPath), bytes);
  }
}

TEST_F(ExcludeListTest, ReadErrorInAUtf16FileKeepsItsLastWholeLine) {
  const std::string bytes(
      "\xff\xfe"
      "a\0\n\0b\0",
      8);
  machine.WriteFileBytes(kPath, bytes);
  // In UTF-16 a line ends only when both bytes of its line feed are in. One byte less would leave
  // an unfinished line, and "a" would be dropped.
  machine.failReadAfter[kPath] = 6;  // the mark, "a" and the line feed with its zero byte
  LoadExcludeList();
  EXPECT_EQ(ExcludeList(), Entries{L"a"});
}

// Any open error other than a missing file or path makes the loader return before
// CreateExcludeFile, so the existing file is not replaced.
TEST_F(ExcludeListTest, UnreadableFileIsLeftUntouchedAndSaysSo) {
  for (bool logOn : {false, true}) {
    SCOPED_TRACE(logOn ? "log on" : "log off");
    const std::string custom = "# the administrator's list\r\nrmid\r\n";
    machine.WriteFileBytes(kPath, custom);
    machine.unreadableFiles.insert(kPath);
    run.StartCase(logOn);
    LoadExcludeList();

    EXPECT_EQ(machine.ReadFileBytes(kPath), custom);
    EXPECT_EQ(ExcludeList(), kBuiltIn);
    const std::wstring message =
        L"Could not read exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat. Using the built-in "
        L"entries.";
    EXPECT_EQ(machine.ConsoleText(), message + L"\n");  // always on the console
    if (logOn) {
      const auto lines = sim::SplitLines(machine.ReadFileBytes(sim::kLogPath), "\r\n");
      ASSERT_EQ(lines.size(), 2u);
      // The message is plain ASCII, so narrowing it character by character loses nothing.
      EXPECT_EQ(lines[1] + "\r\n",
                sim::LogLine(machine, std::string(message.begin(), message.end())));
    }
    EXPECT_EQ(FolderFiles(machine).size(), logOn ? 2u : 1u) << "no temporary file";
  }
}

// The list is reported missing, then creating the temporary file fails as well. That second
// failure is silent, so the console stays empty.
TEST_F(ExcludeListTest, ReadOnlyFolderCreatesNothingAndKeepsTheBuiltIns) {
  machine.readOnlyFolders.insert(sim::kExeFolder);
  LoadExcludeList();
  EXPECT_FALSE(machine.FileExists(kPath));
  EXPECT_TRUE(FolderFiles(machine).empty());
  EXPECT_EQ(ExcludeList(), kBuiltIn);
  EXPECT_EQ(machine.ConsoleText(), L"");
}

TEST_F(ExcludeListTest, FileWithALineLongerThanAMebibyteIsNotUsed) {
  const std::size_t kMax = kMaxExcludeLineBytes;
  struct Case {
    const char* label;
    std::string bytes;
    bool used;
  };
  // Holds 524289 characters, about half the limit if characters were counted, but 1048578 bytes
  // after the mark. The reader refuses it at byte 1048577, in the middle of the last character.
  // The explicit length 2 keeps the zero byte of each unit.
  const std::string utf16Long = [&] {
    std::string bytes("\xff\xfe", 2);
    for (std::size_t i = 0; i < kMax / 2 + 1; ++i) bytes += std::string("a\0", 2);
    return bytes;
  }();
  // The limit applies to what stands before the LF, a CR included. The LF is recognised before the
  // length is checked, so 1048576 letters and an LF pass, while one letter more is refused even
  // though its line feed would follow. Comments are measured too, because they are dropped only
  // once their line is complete.
  const Case cases[] = {
      {"a line of exactly 1 MiB", "rmid\r\n" + std::string(kMax, 'a') + "\n", true},
      {"1 MiB with the CR of its CR LF", "rmid\r\n" + std::string(kMax - 1, 'a') + "\r\n", true},
      {"one byte more", "rmid\r\n" + std::string(kMax + 1, 'a') + "\r\nlast\r\n", false},
      {"the long line last, without a line end", "rmid\n" + std::string(kMax + 1, 'a'), false},
      {"a long comment counts too", "#" + std::string(kMax, '#') + "\nrmid\n", false},
      {"CRs without a line feed make one long line", std::string(kMax + 1, '\r'), false},
      {"after a UTF-8 mark", "\xef\xbb\xbfrmid\n" + std::string(kMax + 1, 'a'), false},
      {"UTF-16: bytes count, not characters", utf16Long, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.StartCase(true);
    ExcludeList() = kBuiltInExcludes;
    machine.WriteFileBytes(kPath, c.bytes);
    LoadExcludeList();
    EXPECT_EQ(machine.ReadFileBytes(kPath), c.bytes);  // never rewritten
    const std::wstring console = machine.ConsoleText();
    const std::wstring refused =
        L"Could not read exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat. Using the "
        L"built-in entries.\n";
    if (c.used) {
      const Entries& list = ExcludeList();
      ASSERT_EQ(list.size(), 2u);
      EXPECT_EQ(list[0], L"rmid");
      // One accepted case has its CR dropped and so is one character shorter, which is why kMax -
      // 1 is enough. A failure prints the size and not a mebibyte of text.
      EXPECT_TRUE(list[1] == std::wstring(list[1].size(), L'a') && list[1].size() >= kMax - 1)
          << list[1].size();
      EXPECT_EQ(console.find(refused), std::wstring::npos);
    } else {
      EXPECT_EQ(ExcludeList(), kBuiltIn);
      // The reason is a debug line and must stand directly before the message that is always
      // shown, so the log has to be on for this check.
      EXPECT_NE(console.find(L"is longer than 1048576 bytes.\n" + refused), std::wstring::npos)
          << std::string(console.begin(),
                         console.begin() + std::min<std::size_t>(300, console.size()));
      // Entries are logged only after the whole file has been accepted. The "rmid" line before the
      // long one was already parsed, yet it reaches neither the log nor the list.
      EXPECT_EQ(console.find(L"  - "), std::wstring::npos) << "no entry of the file is shown";
    }
  }
}

TEST_F(ExcludeListTest, FileLargerThanFourMebibytesOrOfTooManyEntriesIsNotUsed) {
  const std::size_t kBytes = kMaxExcludeFileBytes;
  // Lines of 1000 bytes and CR LF, then a last line that brings the file to `size` bytes.
  const auto ofSize = [](std::size_t size) {
    // Each full line takes 1002 bytes and "rmid" with its line end takes 6. For 4194304 bytes that
    // gives 4185 full lines and a last line of 928 letters, so 1 + 4185 + 1 = 4187 entries.
    const std::string line = std::string(1000, 'a') + "\r\n";
    std::string bytes = "rmid\r\n";
    while (bytes.size() + line.size() <= size) bytes += line;
    return bytes + std::string(size - bytes.size(), 'b');
  };
  // `count` includes "rmid", so the loop starts at 1. The comment and the blank lines would push
  // the exact case over the limit if they were counted. At 3 bytes an entry the file stays far
  // below 4 MiB, so only the entry limit can refuse it.
  const auto entries = [](std::size_t count) {
    std::string bytes = "# comments and blank lines are no entries\r\n\r\n\r\nrmid\r\n";
    for (std::size_t i = 1; i < count; ++i) bytes += "e\r\n";
    return bytes;
  };
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t entries;  // 0: not used
    const wchar_t* why;
  };
  const Case cases[] = {
      {"exactly 4 MiB", ofSize(kBytes), 4187, nullptr},
      {"one byte more", ofSize(kBytes + 1), 0, L"Exclude list is longer than 4194304 bytes.\n"},
      {"a UTF-8 mark counts", "\xef\xbb\xbf" + ofSize(kBytes - 2), 0,
       L"Exclude list is longer than 4194304 bytes.\n"},
      {"exactly 65536 entries", entries(kMaxExcludeEntries), kMaxExcludeEntries, nullptr},
      {"one entry more", entries(kMaxExcludeEntries + 1), 0,
       L"Exclude list holds more than 65536 entries.\n"},
  };
  const std::wstring refused =
      L"Could not read exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat. Using the built-in "
      L"entries.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.StartCase(true);
    ExcludeList() = kBuiltInExcludes;
    machine.WriteFileBytes(kPath, c.bytes);
    LoadExcludeList();
    EXPECT_EQ(machine.ReadFileBytes(kPath), c.bytes);  // never rewritten
    const std::wstring console = machine.ConsoleText();
    if (c.entries != 0) {
      // An assertion, because the next line indexes the list and must not run when it is empty.
      ASSERT_EQ(ExcludeList().size(), c.entries);
      EXPECT_EQ(ExcludeList()[0], L"rmid");
      EXPECT_EQ(console.find(refused), std::wstring::npos);
    } else {
      EXPECT_EQ(ExcludeList(), kBuiltIn);
      EXPECT_NE(console.find(std::wstring(c.why) + refused), std::wstring::npos) << std::string(
          console.begin(), console.begin() + std::min<std::size_t>(300, console.size()));
      EXPECT_EQ(console.find(L"  - "), std::wstring::npos) << "no entry of the file is shown";
    }
  }
}

// A machine whose exclusion file never ends: its `pattern` again and again. A reader that kept the
// file whole, or every line of it, would never stop.
class EndlessFileMachine : public sim::SimMachine {
 public:
  class Endless : public File {
   public:
    // The counter belongs to the machine, because the loader destroys this file before the test
    // looks at how much was served.
    Endless(std::size_t* served, const std::string& pattern) : served_(served), pattern_(pattern) {}
    // Fills the whole buffer each time and never reports 0 bytes, so the reader never sees an end
    // of file.
    bool Read(char* buffer, std::size_t size, std::size_t* got) override {
      if (*served_ > 64 * 1024 * 1024) return false;  // give up long before memory does
      // Indexing by the running total keeps the pattern unbroken across reads: with 1000 bytes of
      // pattern and reads of 4096, the second read starts at position 96.
      for (std::size_t i = 0; i < size; ++i) buffer[i] = pattern_[(*served_ + i) % pattern_.size()];
      *got = size;
      *served_ += size;
      return true;
    }
    bool Write(std::string_view) override { return false; }
    bool Close() override { return true; }

   private:
    std::size_t* served_;
    std::string pattern_;
  };
  // Only the loader's shared read of the list is replaced; every other open, such as that of the
  // log, goes to the simulated machine.
  std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) override {
    if (path == kPath && mode == FileMode::kReadShared)
      return std::make_unique<Endless>(&served, pattern);
    return SimMachine::OpenFile(path, mode);
  }
  std::string pattern = "x";
  std::size_t served = 0;
};

TEST(ExcludeListBounded, ReadingStopsAtTheFirstLineThatIsTooLong) {
  EndlessFileMachine machine;
  sim::SimRun run(machine);
  LoadExcludeList();
  EXPECT_EQ(ExcludeList(), kBuiltIn);
  // The reader takes 4096 bytes at a time. Byte 1048577 is the first of the 257th read, so 1052672
  // bytes are served, within the bound of 1056768.
  EXPECT_LE(machine.served, kMaxExcludeLineBytes + 8192);
  EXPECT_EQ(machine.ConsoleText(),
            L"Could not read exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat. Using the "
            L"built-in entries.\n");
}

TEST(ExcludeListBounded, ReadingStopsOnceTheFileIsTooLargeOrHoldsTooManyEntries) {
  struct Case {
    const char* label;
    std::string pattern;
    std::size_t mostServed;
  };
  // For the long lines, 1024 reads reach exactly 4 MiB and the next one exceeds it, which is the
  // bound to the byte. For the short ones, entry 65537 ends at byte 131074, inside the 33rd read,
  // so 135168 bytes are served against a bound of 135170.
  const Case cases[] = {
      {"lines of 1000 bytes", std::string(999, 'a') + "\n", kMaxExcludeFileBytes + 4096},
      {"entries of one letter", "a\n", 2 * (kMaxExcludeEntries + 1) + 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EndlessFileMachine machine;
    // Must be set before the load, since OpenFile copies the pattern into the file it returns.
    machine.pattern = c.pattern;
    sim::SimRun run(machine);
    LoadExcludeList();
    EXPECT_EQ(ExcludeList(), kBuiltIn);
    EXPECT_LE(machine.served, c.mostServed);
    EXPECT_EQ(machine.ConsoleText(),
              L"Could not read exclude list: C:\\Orvane\\Core\\bin\\vexa_exclude.dat. Using the "
              L"built-in entries.\n");
  }
}

// A machine on which another run creates the exclusion file just after this run found it missing.
class RacingMachine : public sim::SimMachine {
 public:
  std::unique_ptr<File> OpenFile(const std::wstring& path, FileMode mode) override {
    // The open comes first, so the loader is still told that the file is missing when the other
    // run's list appears. The loader asks for the last error only after this returns, so writing
    // the file here must leave that error as it was.
    std::unique_ptr<File> file = SimMachine::OpenFile(path, mode);
    if (path == kPath && mode == FileMode::kReadShared && !file) WriteFileBytes(kPath, otherRun);
    return file;
  }
  std::string otherRun = "# written by the other run\r\nother\r\n";
};

// This run writes its temporary file in full, but MoveFileNoReplace fails because the list now
// exists, and the temporary is deleted. The other run's entries are not read until a later load.
TEST(ExcludeListRace, FileThatAnotherRunCreatedMeanwhileIsKept) {
  RacingMachine machine;
  sim::SimRun run(machine);
  LoadExcludeList();
  EXPECT_EQ(machine.ReadFileBytes(kPath), machine.otherRun);
  EXPECT_EQ(ExcludeList(), kBuiltIn);  // this run goes on with the built-in entries
  EXPECT_EQ(FolderFiles(machine), std::vector<std::string>{"vexa_exclude.dat"});
}

// Unlike the loader, these functions keep blank lines and comments. Empty input has no line at
// all, while a single LF ends one empty line.
TEST(ExcludeListDecode, LinesOfDecodedText) {
  EXPECT_EQ(DecodeExcludeLines(""), Entries{});
  EXPECT_EQ(DecodeExcludeLines("\n"), Entries{L""});
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the commas
  // inside the braces.
  EXPECT_EQ(DecodeExcludeLines("a\n\nb"), (Entries{L"a", L"", L"b"}));
  EXPECT_EQ(DecodeExcludeLines("\r\n"), Entries{L""});
  EXPECT_EQ(DecodeExcludeText("\xef\xbb\xbf\xc3\xa9"), L"\u00e9");
  EXPECT_EQ(DecodeExcludeText("\xef\xbb"), L"\u00ef\u00bb");  // too short for a mark
}

}  // namespace
}  // namespace vexa
