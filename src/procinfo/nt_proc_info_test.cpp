#include "procinfo/nt_proc_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "kill/kill.h"
#include "log/log_stream.h"
#include "main/run.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

using sim::kInstallDir;
using sim::SimProcess;
using sim::SimRun;

const std::wstring kWorkerPath = L"C:\\Orvane\\Core\\bin\\worker.exe";
const std::wstring kWorkerCommand = L"\"C:\\Orvane\\Core\\bin\\worker.exe\" -port 9100";

class NtProcInfoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(run.machine.OpenHandleCount(), 0) << "a handle was left open";
  }

  std::vector<uint32_t> Find(const std::wstring& installDir) {
    std::vector<uint32_t> pids;
    const int32_t count = provider.FindProcesses(pids, installDir);
    EXPECT_EQ(count, static_cast<int32_t>(pids.size()));
    return pids;
  }

  SimRun run{sim::Start::kInInstallDir};
  NtProcInfo provider;
};

TEST_F(NtProcInfoTest, ReadsTheExecutablePathAndCommandLineOfTheTarget) {
  // Longer than MAX_PATH: the strings are read whole, whatever their length.
  const std::wstring longPath = L"C:\\Orvane\\Core\\" + std::wstring(300, L'd') + L"\\worker.exe";
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
  run.machine.AddProcess(748, longPath, L"\"" + longPath + L"\" " + std::wstring(400, L'x'));
  run.machine.SetLastError(1234);

  std::wstring exePath;
  std::wstring commandLine;
  EXPECT_EQ(provider.GetProcessInfo(612, exePath, commandLine, 0), 1);
  EXPECT_EQ(exePath, kWorkerPath);
  EXPECT_EQ(commandLine, kWorkerCommand);
  // The last error comes from the NT status, success included.
  EXPECT_EQ(run.machine.GetLastError(), 0u);

  exePath.clear();
  commandLine.clear();
  EXPECT_EQ(provider.GetProcessInfo(748, exePath, commandLine, 1), 1);
  EXPECT_EQ(exePath, longPath);
  EXPECT_EQ(commandLine, L"\"" + longPath + L"\" " + std::wstring(400, L'x'));
  EXPECT_EQ(run.machine.ConsoleText(), L"");
}

TEST_F(NtProcInfoTest, AShortReadDecodesOnlyTheBytesItCopied) {
  // The first read leaves its text in the buffer that the next read reuses.
  const std::wstring longCommand = L"worker.exe " + std::wstring(200, L'L');
  run.machine.AddProcess(612, kWorkerPath, longCommand);
  struct Case {
    const char* what;
    std::size_t copied;
    std::wstring exePath;
    std::wstring commandLine;
  };
  const Case cases[] = {
      {"ten characters of each string", 20, L"C:\\Orvane\\", L"\"C:\\Orvane"},
      {"an odd count: a zero byte completes the last one", 7, L"C:\\O", L"\"C:\\"},
      {"nothing", 0, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring exePath;
    std::wstring commandLine;
    ASSERT_EQ(provider.GetProcessInfo(612, exePath, commandLine, 0), 1);
    ASSERT_EQ(commandLine, longCommand);
    run.machine.AddProcess(748, kWorkerPath, kWorkerCommand).stringReadBytes = c.copied;
    exePath.clear();
    commandLine.clear();
    EXPECT_EQ(provider.GetProcessInfo(748, exePath, commandLine, 0), 1);
    EXPECT_EQ(exePath, c.exePath);
    EXPECT_EQ(commandLine, c.commandLine);
  }
}

TEST_F(NtProcInfoTest, AZeroCharacterEndsTheTextThatDecidesAndTheWholeCommandLineIsKept) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    uint32_t pid;
    std::wstring exePath;
    std::wstring commandLine;
    bool member;
    std::wstring decided;  // the command line decisions read
  };
  const std::wstring outside = L"C:\\Tools\\agent.exe";
  const Case cases[] = {
      {"in the command line of a member", 612, kWorkerPath, L"worker.exe\0 --forged\0tail"s, true,
       L"worker.exe"},
      {"the install dir only after the zero: no member", 614, outside,
       L"agent.exe\0 C:\\Orvane\\Core\\bin"s, false, L""},
      {"in the image path: cut there", 616, kWorkerPath + L"\0.txt"s, kWorkerCommand, true,
       kWorkerCommand},
  };
  for (const Case& c : cases) run.machine.AddProcess(c.pid, c.exePath, c.commandLine);
  const std::vector<uint32_t> pids = Find(kInstallDir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool found = std::find(pids.begin(), pids.end(), c.pid) != pids.end();
    ASSERT_EQ(found, c.member);
    if (!c.member) continue;
    const ProcessEntry* entry = provider.Examined(c.pid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ExecutablePath, kWorkerPath);
    EXPECT_EQ(entry->CommandLine, c.decided);
    const bool zero = c.commandLine.find(L'\0') != std::wstring::npos;
    EXPECT_EQ(entry->WholeCommandLine, zero ? c.commandLine : L"");
    // The classic modes read what they always read.
    std::wstring exePath;
    std::wstring commandLine;
    ASSERT_EQ(provider.GetProcessInfo(c.pid, exePath, commandLine, 0), 1);
    EXPECT_EQ(exePath, kWorkerPath);
    EXPECT_EQ(commandLine, c.decided);
  }
}

TEST_F(NtProcInfoTest, NonErrorStatusesPass) {
  struct Case {
    const char* what;
    uint32_t status;
  };
  const Case cases[] = {
      {"success", 0x00000000},
      {"informational", 0x40000000},
      {"warning (buffer overflow)", 0x80000005},
      {"the highest warning", 0xBFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run.machine.AddProcess(612, kWorkerPath, kWorkerCommand).ntStatus =
        static_cast<int32_t>(c.status);
    std::wstring exePath;
    std::wstring commandLine;
    EXPECT_EQ(provider.GetProcessInfo(612, exePath, commandLine, 0), 1);
    EXPECT_EQ(exePath, kWorkerPath);
  }
  EXPECT_EQ(run.machine.ConsoleText(), L"");
}

// Each failure after the open writes exactly one direct console line, which never reaches the log
// file, and the strings stay as they were passed.
TEST(NtProcInfoFailures, EachReadFailureHasItsOwnConsoleLineAndNoLogLine) {
  struct Case {
    const char* what;
    std::function<void(SimProcess&)> breakIt;
    std::wstring line;  // empty: no line at all
  };
  const Case cases[] = {
      {"open refused", [](SimProcess& p) { p.openQueryError = win::kErrorAccessDenied; }, L""},
      {"error status", [](SimProcess& p) { p.ntStatus = win::kStatusAccessDenied; },
       L"NtQueryInformationProcess(ProcessBasicInformation) failed for process ID 612."},
      {"lowest error status", [](SimProcess& p) { p.ntStatus = static_cast<int32_t>(0xC0000000); },
       L"NtQueryInformationProcess(ProcessBasicInformation) failed for process ID 612."},
      {"null PEB with success", [](SimProcess& p) { p.hasPeb = false; },
       L"NtQueryInformationProcess(ProcessBasicInformation) failed for process ID 612."},
      {"PEB read", [](SimProcess& p) { p.failPebRead = true; }, L"Reading PEB failed."},
      {"parameters read", [](SimProcess& p) { p.failParametersRead = true; },
       L"Reading USER_PROCESS_PARAMETERS failed for process ID 612."},
      {"image read names the command line", [](SimProcess& p) { p.failImageRead = true; },
       L"Reading command line failed for process ID 612."},
      {"command-line read", [](SimProcess& p) { p.failCommandLineRead = true; },
       L"Reading command line failed for process ID 612."},
      {"image length 0", [](SimProcess& p) { p.imageLength = 0; },
       L"EXE path length is 0 for process ID 612."},
      {"command-line length 0", [](SimProcess& p) { p.commandLineLength = 0; },
       L"Command line length is 0 for process ID 612."},
      {"both lengths 0: the image is tested first",
       [](SimProcess& p) {
         p.imageLength = 0;
         p.commandLineLength = 0;
       },
       L"EXE path length is 0 for process ID 612."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun row{sim::Start::kInInstallDir};
    row.LogOn();
    SimProcess& broken = row.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
    c.breakIt(broken);
    // Nor does the kernel name its image, which would make it a member all the same.
    broken.failImageFileName = true;
    NtProcInfo rowProvider;

    std::wstring exePath;
    std::wstring commandLine;
    EXPECT_EQ(rowProvider.GetProcessInfo(612, exePath, commandLine, 0), 0);
    EXPECT_EQ(exePath, L"");
    EXPECT_EQ(commandLine, L"");
    EXPECT_EQ(row.machine.ConsoleText(), c.line.empty() ? L"" : c.line + L"\n");

    // The snapshot passes the process over with the same single line.
    row.machine.ClearConsole();
    std::vector<uint32_t> pids;
    EXPECT_EQ(rowProvider.FindProcesses(pids, kInstallDir), 0);
    EXPECT_EQ(row.machine.ConsoleText(), c.line.empty() ? L"" : c.line + L"\n");

    EXPECT_EQ(row.LogFileLinesAfterSeparator(), std::vector<std::wstring>{});
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

TEST_F(NtProcInfoTest, FindsTheInstallDirsProcessesByPathOrCommandLineInAnyCase) {
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
  // An interpreter outside the install dir, started on a script inside it.
  run.machine.AddProcess(700, L"C:\\Python39\\pythonw.exe",
                         L"pythonw.exe C:\\Orvane\\Core\\scripts\\agent.py");
  run.machine.AddProcess(748, L"c:\\orvane\\core\\java\\bin\\javaw.exe", L"javaw -jar app.jar");
  run.machine.AddProcess(800, L"C:\\Windows\\System32\\svchost.exe", L"svchost.exe -k netsvcs");
  run.machine.AddProcess(900, L"C:\\Orvane\\Core2\\bin\\other.exe", L"other.exe");
  run.machine.AddProcess(901, L"C:\\Orvane\\Core.old\\bin\\other.exe",
                         L"other.exe --home C:\\Orvane\\Core2");
  run.machine.AddProcess(902, L"C:\\Tools\\run.exe", L"run.exe -Dhome=C:\\Orvane\\Core -jar x");

  // At a path boundary: a sibling folder whose name extends the install dir is not it.
  EXPECT_EQ(Find(L"C:\\ORVANE\\core"), (std::vector<uint32_t>{612, 700, 748, 902}));
  EXPECT_EQ(Find(L"C:\\Orvane\\Core\\java"), (std::vector<uint32_t>{748}));
  EXPECT_EQ(run.machine.ConsoleText(), L"");
}

TEST_F(NtProcInfoTest, AppendsToTheCallersList) {
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
  std::vector<uint32_t> pids = {5};
  EXPECT_EQ(provider.FindProcesses(pids, kInstallDir), 2);
  EXPECT_EQ(pids, (std::vector<uint32_t>{5, 612}));
}

TEST_F(NtProcInfoTest, AnEmptyInstallDirOpensNothing) {
  SimProcess& worker = run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
  EXPECT_EQ(Find(L""), std::vector<uint32_t>{});
  EXPECT_EQ(worker.opens, 0);
}

TEST_F(NtProcInfoTest, TheIdleProcessIsNeverOpened) {
  SimProcess& idle = run.machine.AddProcess(0, L"C:\\Orvane\\Core\\idle.exe", L"idle");
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);

  std::vector<uint32_t> all;
  EXPECT_EQ(provider.EnumProcessIds(all), 1);
  EXPECT_EQ(all, std::vector<uint32_t>{612});
  EXPECT_EQ(Find(kInstallDir), std::vector<uint32_t>{612});
  EXPECT_EQ(idle.opens, 0);
}

// One that refuses every right is passed over; one that refuses only the reading rights (a
// protected process) is found by the image path the limited right reads, and kept unreadable.
TEST_F(NtProcInfoTest, ProcessesThatCannotBeOpenedArePassedOverSilently) {
  run.machine.AddProcess(4, L"C:\\Orvane\\Core\\system.exe", L"system").openError =
      win::kErrorAccessDenied;
  run.machine.AddProcess(8, L"C:\\Orvane\\Core\\guarded.exe", L"guarded").openQueryError =
      win::kErrorAccessDenied;
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
  EXPECT_EQ(Find(kInstallDir), (std::vector<uint32_t>{8, 612}));
  ASSERT_NE(provider.Examined(8), nullptr);
  EXPECT_TRUE(provider.Examined(8)->Unreadable);
  EXPECT_EQ(provider.Examined(8)->ExecutablePath, L"C:\\Orvane\\Core\\guarded.exe");
  EXPECT_EQ(run.machine.ConsoleText(), L"");
}

// A stop's snapshot keeps the handle of each process it found, opened with the rights to end it:
// one that refuses them is read all the same, and keeps none; one that ended is passed over.
TEST(NtProcInfoKeptHandles, AFoundProcessKeepsItsHandleWhereItGrantsTheRightsToEndIt) {
  SimRun run{sim::Start::kInInstallDir};
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
  run.machine.AddProcess(613, kWorkerPath, kWorkerCommand).openTerminateError =
      win::kErrorAccessDenied;
  run.machine.AddProcess(614, kWorkerPath, kWorkerCommand).exitOnOpen = 1;
  run.machine.AddProcess(700, L"C:\\Other\\editor.exe", L"editor.exe");
  {
    NtProcInfo provider(true, true);
    std::vector<uint32_t> pids;
    EXPECT_EQ(provider.FindProcesses(pids, kInstallDir), 2);
    EXPECT_EQ(pids, (std::vector<uint32_t>{612, 613}));
    const ProcessEntry* granted = provider.Examined(612);
    const ProcessEntry* refused = provider.Examined(613);
    ASSERT_TRUE(granted != nullptr && refused != nullptr);
    ASSERT_TRUE(granted->Opened);
    EXPECT_EQ(refused->Opened, nullptr);
    EXPECT_EQ(refused->ExecutablePath, kWorkerPath);
    EXPECT_EQ(run.machine.FindProcess(613)->opens, 2);
    EXPECT_EQ(run.machine.FindProcess(614)->opens, 1);
    // Only the kept one is still open; what was not found is closed.
    EXPECT_EQ(run.machine.OpenHandleCount(), 1);
  }
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
  // The classic modes' snapshot asks for the rights to read, and keeps nothing.
  NtProcInfo classic;
  std::vector<uint32_t> pids;
  EXPECT_EQ(classic.FindProcesses(pids, kInstallDir), 2);
  EXPECT_EQ(classic.Examined(612)->Opened, nullptr);
  EXPECT_EQ(run.machine.OpenHandleCount(), 0);
}

// Without the machine's process list nothing can be said about the install dir, so the snapshot
// fails rather than reading as "nothing runs from there".
TEST_F(NtProcInfoTest, AFailedEnumerationFailsTheSnapshotAndSaysSo) {
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand);
  run.machine.failEnumProcesses = true;
  std::vector<uint32_t> all = {7};
  EXPECT_EQ(provider.EnumProcessIds(all), -1);
  EXPECT_EQ(all, std::vector<uint32_t>{7});
  run.machine.ClearConsole();

  std::vector<uint32_t> pids;
  EXPECT_EQ(provider.FindProcesses(pids, kInstallDir), -1);
  EXPECT_EQ(pids, std::vector<uint32_t>{});
  EXPECT_EQ(run.machine.ConsoleText(), L"EnumProcesses failed with (5).\n");
}

// The array of process IDs is enlarged until the system returns less than it holds, so a busy
// machine has no process the tool cannot see.
TEST(NtProcInfoEnumeration, SeesEveryProcessOfABusyMachine) {
  const uint32_t counts[] = {4095, 4096, 4097, 5000, 9000};
  for (uint32_t count : counts) {
    SCOPED_TRACE(count);
    SimRun row{sim::Start::kInInstallDir};
    for (uint32_t i = 1; i < count; ++i)
      row.machine.AddProcess(i * 4, L"C:\\Windows\\app" + std::to_wstring(i) + L".exe", L"app");
    row.machine.AddProcess(count * 4, kWorkerPath, kWorkerCommand);
    NtProcInfo rowProvider;

    std::vector<uint32_t> all;
    EXPECT_EQ(rowProvider.EnumProcessIds(all), static_cast<int32_t>(count));
    ASSERT_EQ(all.size(), count);
    EXPECT_EQ(all.back(), count * 4);

    std::vector<uint32_t> pids;
    EXPECT_EQ(rowProvider.FindProcesses(pids, kInstallDir), 1);
    EXPECT_EQ(pids, std::vector<uint32_t>{count * 4});
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

// A real process keeps both strings in its parameters block, right behind the header. Wherever in
// the block they lie, and whichever reads bring them, the facts are those that reading each string
// on its own gives.
TEST(NtProcInfoParametersBlock, StringsInsideTheBlockGiveTheSameFactsWhereverTheyLie) {
  const std::wstring longCommand = kWorkerCommand + L" " + std::wstring(1500, L'x');
  struct Case {
    const char* what;
    uint32_t blockSize;
    uint32_t imageOffset;
    uint32_t commandOffset;  // 0: right behind the image path
    std::wstring commandLine;
    std::optional<uint16_t> imageLength;  // an odd length cuts the last code unit to one byte
    int reads;                            // PEB, parameters and whatever string reads remain
    std::wstring exePath = kWorkerPath;
  };
  const uint32_t imageBytes = static_cast<uint32_t>(kWorkerPath.size() * 2);
  // Its last code unit has a high byte that an odd length leaves out.
  const std::wstring cutPath = L"C:\\Orvane\\Core\\bin\\w\u0141";
  const Case cases[] = {
      {"both behind the header", 8192, 0x440, 0, kWorkerCommand, std::nullopt, 2},
      {"the command line ends on the span's last byte", 8192, 0x440,
       4096 - static_cast<uint32_t>(kWorkerCommand.size() * 2), kWorkerCommand, std::nullopt, 2},
      {"the command line runs one byte past the span", 8192, 0x440,
       4097 - static_cast<uint32_t>(kWorkerCommand.size() * 2), kWorkerCommand, std::nullopt, 3},
      {"a long command line past the span", 8192, 0x440, 0, longCommand, std::nullopt, 3},
      {"both past the span", 16384, 5000, 0, longCommand, std::nullopt, 4},
      {"the image path starts on the span's last byte", 8192, 4095, 0, kWorkerCommand, std::nullopt,
       4},
      {"an odd image length", 8192, 0x440, 0, kWorkerCommand,
       static_cast<uint16_t>(cutPath.size() * 2 - 1), 2, cutPath},
      // The block ends within the span: the header is read alone, then each string.
      {"a block shorter than the span", 0x440 + imageBytes + 2 + 200, 0x440, 0, L"worker.exe -a",
       std::nullopt, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The facts as separate reads of each string give them.
    std::wstring expectedPath;
    std::wstring expectedCommand;
    {
      SimRun apart{sim::Start::kInInstallDir};
      apart.machine.AddProcess(612, c.exePath, c.commandLine).imageLength = c.imageLength;
      NtProcInfo provider;
      ASSERT_EQ(provider.GetProcessInfo(612, expectedPath, expectedCommand, 0), 1);
    }
    // The cut code unit keeps its low byte only: U+0141 becomes 'A'.
    if (c.imageLength && *c.imageLength % 2 == 1) {
      EXPECT_EQ(expectedPath, c.exePath.substr(0, c.exePath.size() - 1) + L"A");
    }
    SimRun row{sim::Start::kInInstallDir};
    SimProcess& worker = row.machine.AddProcess(612, c.exePath, c.commandLine);
    worker.imageLength = c.imageLength;
    worker.packedBlockSize = c.blockSize;
    worker.packedImageOffset = c.imageOffset;
    worker.packedCommandLineOffset = c.commandOffset;
    NtProcInfo provider;
    std::wstring exePath;
    std::wstring commandLine;
    EXPECT_EQ(provider.GetProcessInfo(612, exePath, commandLine, 0), 1);
    EXPECT_EQ(exePath, expectedPath);
    EXPECT_EQ(commandLine, expectedCommand);
    EXPECT_EQ(row.machine.calls.memoryReads, c.reads);
    EXPECT_EQ(row.machine.ConsoleText(), L"");
    EXPECT_EQ(row.machine.OpenHandleCount(), 0);
  }
}

// The buffers a provider keeps from one read to the next never carry one process's text into
// another's facts.
TEST_F(NtProcInfoTest, ALongerTextReadEarlierLeavesNothingInTheNextProcesssFacts) {
  run.machine.AddProcess(612, kWorkerPath, kWorkerCommand + L" " + std::wstring(300, L'y'))
      .packedBlockSize = 8192;
  run.machine.AddProcess(700, L"C:\\Orvane\\Core\\a.exe", L"a");
  run.machine.AddProcess(748, L"C:\\Orvane\\Core\\bb.exe", L"bb -x").packedBlockSize = 4096;
  const std::wstring expected[][2] = {
      {kWorkerPath, kWorkerCommand + L" " + std::wstring(300, L'y')},
      {L"C:\\Orvane\\Core\\a.exe", L"a"},
      {L"C:\\Orvane\\Core\\bb.exe", L"bb -x"},
  };
  const uint32_t pids[] = {612, 700, 748};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(pids[i]);
      std::wstring exePath;
      std::wstring commandLine;
      EXPECT_EQ(provider.GetProcessInfo(pids[i], exePath, commandLine, 0), 1);
      EXPECT_EQ(exePath, expected[i][0]);
      EXPECT_EQ(commandLine, expected[i][1]);
    }
  }
  EXPECT_EQ(Find(kInstallDir), (std::vector<uint32_t>{612, 700, 748}));
}

}  // namespace
}  // namespace vexa
