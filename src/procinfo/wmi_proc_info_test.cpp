/*
 * Drives the WMI provider against a simulated service, from connecting through the query over a
 * folder to the facts of one process. The tests script the service through wmi: failure codes per
 * step, the rows it delivers and the system's error texts. They then call the provider directly,
 * or through GetProcessList with useNtProcInfo at 0, and check results, query texts and console
 * output. Several also count live COM objects: 2 while a provider is connected, 0 once it is gone.
 */
#include "procinfo/wmi_proc_info.h"

#include <gtest/gtest.h>

#include "log/log_stream.h"
#include "procinfo/proc_info.h"
#include "sim/run_settings_for_tests.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using sim::SimMachine;
using sim::SimRun;
using sim::SimWmi;
using sim::WmiRow;

// The casts turn codes with the top bit set into negative numbers, which the provider's hr < 0
// checks take for failure.
constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005);
constexpr int32_t kRegdbEClassNotReg = static_cast<int32_t>(0x80040154);

// Spells the expected query out instead of calling BuildFindProcessesQuery, so that a change to
// the builder shows up as a difference. The pattern must come in already escaped.
std::wstring FindQuery(const std::wstring& likePattern) {
  return L"SELECT ProcessId, ExecutablePath, CommandLine FROM Win32_Process WHERE ExecutablePath "
         L"LIKE '" +
         likePattern + L"' OR CommandLine LIKE '" + likePattern + L"'";
}

// A provider the snapshot must leave alone when it cannot make its own.
class UntouchedProvider : public IProcInfo {
 public:
  int32_t FindProcesses(std::vector<uint32_t>&, const std::wstring&) override { return 0; }
  int32_t GetProcessInfo(uint32_t, std::wstring&, std::wstring&, int32_t) override { return 0; }
};

class WmiProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { useNtProcInfo = 0; }

  // A connected provider after its one FindProcesses over `installDir`.
  std::unique_ptr<ProcInfo> FoundIn(const std::wstring& installDir,
                                    std::vector<uint32_t>* pids = nullptr) {
    auto provider = CreateConnectedProcInfo();
    std::vector<uint32_t> local;
    provider->FindProcesses(pids ? *pids : local, installDir);
    return provider;
  }

  std::string LogFile() const { return machine.ReadFileBytes(sim::kLogPath); }

  // Declared first because run and wmi are initialised from it and must not outlive it. wmi is a
  // reference, so assigning to it rewrites the machine's own service.
  SimMachine machine;
  SimRun run{machine};
  SimWmi& wmi = machine.wmi;
};

// --- connecting ----------------------------------------------------------------------------------

TEST_F(WmiProviderTest, EachFailingConnectionStepIsReportedAndNoProviderIsHandedOut) {
  // step points to the SimWmi member that holds the failing call's code, so one loop body serves
  // all three connection steps. The number in the second case comes from the low 16 bits:
  // 0x80041003 gives 0x1003 = 4099, and 4099 - 512 = 3587. In the last case MessageText returns
  // null, and the line ends after the colon and a blank.
  struct Case {
    const char* what;
    int32_t SimWmi::*step;
    int32_t hr;
    const wchar_t* systemText;  // null: the system has no text for the code
    bool canAllocate;
    const wchar_t* console;
  } cases[] = {
      {"no WMI class registered", &SimWmi::createLocatorHr, kRegdbEClassNotReg, nullptr, true,
       L"Failed to create IWbemLocator object. Error code = 0x80040154\n"
       L"Cannot create ProcInfo object: Unknown error 0x80040154\n"},
      {"namespace refused, a WBEM code in the IDispatch range", &SimWmi::connectServerHr,
       sim::kWbemEAccessDenied, nullptr, true,
       L"Could not connect. Error code = 0x80041003\n"
       L"Cannot create ProcInfo object: IDispatch error #3587\n"},
      {"blanket refused, the system's text without its line end", &SimWmi::proxyBlanketHr,
       kEAccessDenied, L"Access is denied.\r\n", true,
       L"Could not set proxy blanket. Error code = 0x80070005\n"
       L"Cannot create ProcInfo object: Access is denied.\n"},
      {"no memory for the error text", &SimWmi::connectServerHr, win::kEOutOfMemory, nullptr, false,
       L"Could not connect. Error code = 0x8007000e\n"
       L"Cannot create ProcInfo object: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh service drops what the case before had set. A failure code left in an earlier step
    // would stop the connection before it reached the step under test.
    wmi = SimWmi();
    machine.ClearConsole();
    machine.wmi.*c.step = c.hr;
    if (c.systemText) machine.wmi.systemMessages[c.hr] = c.systemText;
    machine.wmi.canAllocateErrorText = c.canAllocate;

    try {
      CreateConnectedProcInfo();
      ADD_FAILURE() << "no error raised";
    } catch (const _com_error& error) {
      EXPECT_EQ(error.Error(), c.hr);
    }
    EXPECT_EQ(machine.wmi.liveObjects, 0) << "the half-built provider kept a COM object";
    // The direct attempt has already printed the step's message; without clearing, the comparison
    // below would find it twice.
    machine.ClearConsole();

    std::vector<uint32_t> pids;
    auto untouched = std::make_unique<UntouchedProvider>();
    IProcInfo* const before = untouched.get();
    std::unique_ptr<IProcInfo> provider = std::move(untouched);
    EXPECT_EQ(GetProcessList(pids, provider), -2);
    EXPECT_EQ(provider.get(), before);
    EXPECT_EQ(machine.ConsoleText(), c.console);
    EXPECT_EQ(machine.wmi.liveObjects, 0);
    EXPECT_TRUE(machine.wmi.queries.empty());
  }
}

TEST_F(WmiProviderTest, ConnectsToRootCimv2WithTheProxyBlanketSet) {
  auto provider = CreateConnectedProcInfo();
  EXPECT_EQ(wmi.connectedNamespace, L"ROOT\\CIMV2");
  EXPECT_EQ(wmi.proxyBlankets, 1);
  EXPECT_EQ(wmi.liveObjects, 2);  // locator and services
  EXPECT_EQ(machine.ConsoleText(), L"");
  provider.reset();
  EXPECT_EQ(wmi.liveObjects, 0);
}

// The first failure writes two messages: Connect's own, which bypasses the log, and the one about
// the ProcInfo object, which goes through it. Finding the second in the file shows that the log
// was working when the first stayed out.
TEST_F(WmiProviderTest, ProviderMessagesGoToTheConsoleButNeverToTheLogFile) {
  run.LogOn();
  wmi.connectServerHr = sim::kWbemEAccessDenied;
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), -2);
  EXPECT_NE(machine.ConsoleText().find(L"Could not connect. Error code = 0x80041003\n"),
            std::wstring::npos);
  const std::string log = LogFile();
  EXPECT_EQ(log.find("Could not connect"), std::string::npos);
  EXPECT_NE(log.find(" : Cannot create ProcInfo object: IDispatch error #3587\r\n"),
            std::string::npos);

  wmi.connectServerHr = 0;
  // FindProcesses returns 0 for an empty folder before it runs a query, so a folder is needed for
  // the refusal to be reached.
  EditSettings().installDir = EditSettings().matchDir = sim::kInstallDir;
  wmi.findQueryHr = sim::kWbemEInvalidQuery;
  machine.ClearConsole();
  const int flushesBefore = machine.consoleFlushes;
  EXPECT_EQ(GetProcessList(pids, provider), -1);
  EXPECT_EQ(
      machine.ConsoleText().rfind(L"Query for processes failed. Error code = 0x80041017\n", 0), 0u);
  EXPECT_GT(machine.consoleFlushes, flushesBefore);
  EXPECT_EQ(LogFile().find("Query for processes failed"), std::string::npos);
}

// --- error texts ---------------------------------------------------------------------------------

TEST_F(WmiProviderTest, MessageTextUsesTheSystemTextOrAFallback) {
  // The IDispatch numbers are the low 16 bits less 512: 0x0201 = 513 gives 1, and 0xFFFF = 65535
  // gives 65023. Stripping needs a final LF in a text of at least two characters, and then also
  // takes a CR just before it. CR LF alone thus becomes an empty text, which is still a text and
  // not null. The allocation is asked about only for the fallback.
  struct Case {
    const char* what;
    uint32_t hr;
    const wchar_t* systemText;  // null: the system has none
    bool canAllocate;
    const wchar_t* expected;  // null: no text
  } cases[] = {
      {"CR LF stripped", 0x80070005, L"Access is denied.\r\n", true, L"Access is denied."},
      {"a bare LF stripped", 0x80070005, L"Access is denied.\n", true, L"Access is denied."},
      {"a CR without LF kept", 0x80070005, L"Access is denied.\r", true, L"Access is denied.\r"},
      {"a lone LF is too short to strip", 0x80070005, L"\n", true, L"\n"},
      {"CR LF alone leaves nothing", 0x80070005, L"\r\n", true, L""},
      {"system text needs no fallback buffer", 0x80070005, L"Denied.\r\n", false, L"Denied."},
      {"just below the IDispatch range", 0x80040200, nullptr, true, L"Unknown error 0x80040200"},
      {"first IDispatch code", 0x80040201, nullptr, true, L"IDispatch error #1"},
      {"last IDispatch code", 0x8004FFFF, nullptr, true, L"IDispatch error #65023"},
      {"just above the IDispatch range", 0x80050000, nullptr, true, L"Unknown error 0x80050000"},
      {"upper-case digits, no leading zeros", 0x0000ABCD, nullptr, true, L"Unknown error 0xABCD"},
      {"no memory for the fallback", 0x80040201, nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t hr = static_cast<int32_t>(c.hr);
    // The end of a case stores a text under its code. 0x80040201 appears twice, so without
    // clearing, its second case would get that text instead of null.
    wmi.systemMessages.clear();
    if (c.systemText) wmi.systemMessages[hr] = c.systemText;
    wmi.canAllocateErrorText = c.canAllocate;
    _com_error error(hr);
    const wchar_t* text = error.MessageText();
    if (!c.expected) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), c.expected);
    // Built once: a later change of the system's texts does not show.
    wmi.systemMessages[hr] = L"changed";
    // EXPECT_EQ on two wchar_t pointers compares addresses, not characters, so this asks for the
    // very same buffer.
    EXPECT_EQ(error.MessageText(), text);
  }
}

// --- the query over the install dir --------------------------------------------------------------

TEST_F(WmiProviderTest, FolderIsEscapedForWqlAndForLike) {
  // Four backslashes in a pattern literal are two in the query, which WQL reads as one; the
  // share's two leading backslashes thus become four. The wildcards % and _ and the opening
  // bracket are wrapped in brackets for LIKE. A closing bracket is plain text once its opener is
  // literal, so [x] becomes [[]x].
  struct Case {
    const wchar_t* folder;
    const wchar_t* pattern;
  } cases[] = {
      {L"Core", L"%%Core%%"},
      {L"C:\\Orvane\\Core", L"%%C:\\\\Orvane\\\\Core%%"},
      {L"\\\\server\\share\\", L"%%\\\\\\\\server\\\\share\\\\%%"},
      {L"C:\\O'Brien's", L"%%C:\\\\O\\'Brien\\'s%%"},
      {L"C:\\Core_1", L"%%C:\\\\Core[_]1%%"},
      {L"C:\\100%\\[x]", L"%%C:\\\\100[%]\\\\[[]x]%%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.folder);
    wmi.queries.clear();
    std::vector<uint32_t> pids;
    auto provider = FoundIn(c.folder, &pids);
    ASSERT_EQ(wmi.queries.size(), 1u);
    EXPECT_EQ(wmi.queries[0], FindQuery(c.pattern));
    EXPECT_EQ(BuildFindProcessesQuery(c.folder), FindQuery(c.pattern));
    EXPECT_EQ(machine.ConsoleText(), L"") << "the service rejected the query";
  }
}

TEST_F(WmiProviderTest, QuerySelectsExactlyTheFoldersProcesses) {
  // A row must pass two stages: the LIKE query, then ContainsInstallDir on its path or command
  // line. Unescaped, [ab] would be a set matching one a or b, and row 11, whose folder really has
  // the brackets, would be lost. In the last case LIKE finds the folder's text in all four rows.
  // 10 and 11 then drop out because the text runs on into 2 or .old, while 12 stays for its
  // command line, where a blank follows the folder.
  struct Case {
    const char* what;
    const wchar_t* folder;
    std::vector<WmiRow> rows;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"an underscore is no wildcard",
       L"C:\\Orvane\\Core_1",
       {{10, L"C:\\Orvane\\Core_1\\x.exe", L"x"}, {11, L"C:\\Orvane\\CoreX1\\x.exe", L"x"}},
       {10}},
      {"a percent sign is no wildcard",
       L"C:\\Orvane\\100%",
       {{10, L"C:\\Orvane\\100abc\\x.exe", L"x"}, {11, L"C:\\Orvane\\100%\\x.exe", L"x"}},
       {11}},
      {"brackets are no set",
       L"C:\\Orvane\\[ab]",
       {{10, L"C:\\Orvane\\a\\x.exe", L"x"}, {11, L"C:\\Orvane\\[ab]\\x.exe", L"x"}},
       {11}},
      {"a quote in the folder",
       L"C:\\O'Brien",
       {{10, L"C:\\O'Brien\\x.exe", L"x"}, {11, L"C:\\OBrien\\x.exe", L"x"}},
       {10}},
      {"case ignored, anywhere in the path",
       L"c:\\orvane\\core",
       {{10, L"\\\\?\\C:\\ORVANE\\Core\\bin\\x.exe", L"x"}, {11, L"C:\\Orvane\\Cor\\x.exe", L"x"}},
       {10}},
      {"command line alone, or executable path alone",
       L"C:\\Orvane\\Core",
       {{10, std::nullopt, L"\"C:\\Orvane\\Core\\run.exe\" -s"},
        {11, L"C:\\Orvane\\Core\\a.exe", std::nullopt},
        {12, L"C:\\Windows\\x.exe", L"x C:\\Orvane\\Cor"}},
       {10, 11}},
      {"rows that LIKE finds are kept only at a path boundary",
       L"C:\\Orvane\\Core",
       {{10, L"C:\\Orvane\\Core2\\a.exe", L"a"},
        {11, L"C:\\Orvane\\Core.old\\b.exe", L"b --home C:\\Orvane\\Core2"},
        {12, L"C:\\Java\\java.exe", L"java -Dhome=C:\\Orvane\\Core -jar x.jar"},
        {13, L"c:\\orvane\\core\\c.exe", L"c"}},
       {12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wmi.rows = c.rows;
    std::vector<uint32_t> pids;
    auto provider = FoundIn(c.folder, &pids);
    EXPECT_EQ(pids, c.expected);
  }
}

TEST_F(WmiProviderTest, FindProcessesCachesWhatTheServiceDelivered) {
  wmi.rows = {
      {30, L"C:\\Orvane\\Core\\b.exe", L"b -x"},
      {std::nullopt, L"C:\\Orvane\\Core\\ghost.exe", L"ghost"},  // no ProcessId: skipped
      {20, std::nullopt, L"C:\\Orvane\\Core\\a.exe"},            // path missing: empty
      {40, L"C:\\Orvane\\Core\\c.exe", std::nullopt},
  };
  std::vector<uint32_t> pids = {7};  // appended to, never cleared
  auto provider = CreateConnectedProcInfo();
  // The result is the size of the list, not the number found: 1 ID already there + 3 new ones = 4,
  // while the cache holds 3.
  EXPECT_EQ(provider->FindProcesses(pids, L"C:\\Orvane\\Core"), 4);
  EXPECT_EQ(pids, (std::vector<uint32_t>{7, 30, 20, 40}));

  const auto& cache = provider->CachedEntries();
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache[0]->ProcessId, 30u);
  EXPECT_EQ(cache[0]->ExecutablePath, L"C:\\Orvane\\Core\\b.exe");
  EXPECT_EQ(cache[0]->CommandLine, L"b -x");
  EXPECT_EQ(cache[1]->ProcessId, 20u);
  EXPECT_EQ(cache[1]->ExecutablePath, L"");
  EXPECT_EQ(cache[1]->CommandLine, L"C:\\Orvane\\Core\\a.exe");
  EXPECT_EQ(cache[2]->CommandLine, L"");
  EXPECT_EQ(wmi.liveObjects, 2) << "an enumerator or object outlived the walk";

  provider.reset();
  EXPECT_EQ(wmi.liveObjects, 0);
}

// The pattern for an empty folder would be percent signs alone, which match any text;
// FindProcesses returns before it builds such a query.
TEST_F(WmiProviderTest, EmptyInstallDirRunsNoQuery) {
  wmi.rows = {{10, L"C:\\x.exe", L"x"}};
  std::vector<uint32_t> pids;
  auto provider = CreateConnectedProcInfo();
  EXPECT_EQ(provider->FindProcesses(pids, L""), 0);
  EXPECT_TRUE(pids.empty());
  EXPECT_TRUE(wmi.queries.empty());
  EXPECT_TRUE(provider->CachedEntries().empty());
}

TEST_F(WmiProviderTest, EnumerationThatFailsMidwayKeepsWhatCameBefore) {
  wmi.rows = {{10, L"C:\\Orvane\\Core\\a.exe", L"a"}, {11, L"C:\\Orvane\\Core\\b.exe", L"b"}};
  // The second Next fails. The walk ends on anything but one object with S_OK, so a failure looks
  // like the end of the list: the result is 1, not -1, and no message is written.
  wmi.failNextAfter = 1;
  std::vector<uint32_t> pids;
  auto provider = CreateConnectedProcInfo();
  EXPECT_EQ(provider->FindProcesses(pids, L"C:\\Orvane\\Core"), 1);
  EXPECT_EQ(pids, std::vector<uint32_t>{10});
  EXPECT_EQ(wmi.liveObjects, 2);
}

// --- failing queries -----------------------------------------------------------------------------

TEST_F(WmiProviderTest, FailedQueryIsReportedAndReturnsTheFailureValue) {
  struct Case {
    const char* what;
    int32_t SimWmi::*hr;
    int32_t code;
    const wchar_t* console;
  } cases[] = {
      {"refused", &SimWmi::execQueryHr, sim::kWbemEAccessDenied,
       L"Query for processes failed. Error code = 0x80041003\n"},
      // The query string could not be allocated.
      {"out of memory", &SimWmi::execQueryHr, win::kEOutOfMemory,
       L"Query for processes failed. Error code = 0x8007000e\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wmi.rows = {{10, L"C:\\Orvane\\Core\\a.exe", L"a"}};
    auto provider = CreateConnectedProcInfo();
    wmi.*c.hr = c.code;

    machine.ClearConsole();
    std::vector<uint32_t> pids;
    EXPECT_EQ(provider->FindProcesses(pids, L"C:\\Orvane\\Core"), -1);
    EXPECT_TRUE(pids.empty());
    EXPECT_TRUE(provider->CachedEntries().empty());
    EXPECT_EQ(machine.ConsoleText(), c.console);

    machine.ClearConsole();
    std::wstring exePath = L"untouched";
    std::wstring commandLine = L"untouched";
    // The cache is asked for but is empty after the failed find, so this call queries by ID and
    // fails as well. GetProcessInfo writes the strings only from a cached entry or a delivered
    // object, which is why they keep their text.
    EXPECT_EQ(provider->GetProcessInfo(10, exePath, commandLine, 1), 0);
    EXPECT_EQ(exePath, L"untouched");
    EXPECT_EQ(commandLine, L"untouched");
    EXPECT_EQ(machine.ConsoleText(), c.console);
    EXPECT_EQ(wmi.liveObjects, 2);
    wmi.*c.hr = 0;
  }
}

// --- facts of one process ------------------------------------------------------------------------

TEST_F(WmiProviderTest, CachedProcessIsAnsweredWithoutAQuery) {
  wmi.rows = {{10, L"C:\\Orvane\\Core\\a.exe", L"a -x"}};
  auto provider = FoundIn(L"C:\\Orvane\\Core");
  wmi.rows[0].executablePath = L"C:\\moved.exe";  // the service's answer now differs
  // Two rounds show that a lookup does not use the cached entry up.
  for (int round = 0; round < 2; ++round) {
    std::wstring exePath;
    std::wstring commandLine;
    EXPECT_EQ(provider->GetProcessInfo(10, exePath, commandLine, 1), 1);
    EXPECT_EQ(exePath, L"C:\\Orvane\\Core\\a.exe");
    EXPECT_EQ(commandLine, L"a -x");
  }
  EXPECT_EQ(wmi.queries.size(), 1u);
}

TEST_F(WmiProviderTest, ProcessOutsideTheCacheOrAskedFreshIsQueriedById) {
  // GetProcessInfo writes the strings anew for each object, and a null property overwrites with an
  // empty text. Of the two rows for 77 the second therefore decides: its missing path replaces
  // C:\first.exe. The query names ExecutablePath alone, so the command line depends on the service
  // handing out a property that was not selected. Where it does not, Get fails and the string
  // stays empty, yet the result is still 1.
  struct Case {
    const char* what;
    uint32_t pid;
    int32_t useCached;
    std::vector<WmiRow> rowsAtQuery;
    bool unselectedReadable;
    const wchar_t* exePath;
    const wchar_t* commandLine;
  } cases[] = {
      {"cached, but asked fresh",
       10,
       0,
       {{10, L"C:\\moved.exe", L"moved"}},
       true,
       L"C:\\moved.exe",
       L"moved"},
      {"not cached", 77, 1, {{77, L"C:\\other.exe", L"other"}}, true, L"C:\\other.exe", L"other"},
      {"exited", 77, 1, {}, true, L"", L""},
      {"the last of several objects stands",
       77,
       0,
       {{77, L"C:\\first.exe", L"first"}, {77, std::nullopt, L"last"}},
       true,
       L"",
       L"last"},
      {"the service keeps the unselected command line back",
       77,
       1,
       {{77, L"C:\\other.exe", L"other"}},
       false,
       L"C:\\other.exe",
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wmi.rows = {{10, L"C:\\Orvane\\Core\\a.exe", L"a"}};
    wmi.unselectedPropertiesReadable = true;
    wmi.queries.clear();
    auto provider = FoundIn(L"C:\\Orvane\\Core");
    // The cache was filled from the old rows, so what the query by ID delivers can be told from
    // what the find saw.
    wmi.rows = c.rowsAtQuery;
    wmi.unselectedPropertiesReadable = c.unselectedReadable;

    std::wstring exePath;
    std::wstring commandLine;
    EXPECT_EQ(provider->GetProcessInfo(c.pid, exePath, commandLine, c.useCached), 1);
    EXPECT_EQ(exePath, c.exePath);
    EXPECT_EQ(commandLine, c.commandLine);
    ASSERT_EQ(wmi.queries.size(), 2u);
    EXPECT_EQ(wmi.queries[1], L"SELECT ExecutablePath FROM Win32_Process WHERE ProcessId = '" +
                                  std::to_wstring(c.pid) + L"'");
    EXPECT_EQ(provider->CachedEntries().size(), 1u) << "the by-PID query changed the cache";
    EXPECT_EQ(wmi.liveObjects, 2);
    EXPECT_EQ(machine.ConsoleText(), L"");
  }
}

TEST_F(WmiProviderTest, ByPidQueryCanBeFailedOnItsOwn) {
  wmi.rows = {{10, L"C:\\Orvane\\Core\\a.exe", L"a"}};
  wmi.pidQueryHr = sim::kWbemEAccessDenied;
  auto provider = FoundIn(L"C:\\Orvane\\Core");
  std::wstring exePath;
  std::wstring commandLine;
  // This call is answered from the cache and the next one goes to the service, so the single
  // message on the console belongs to the second.
  EXPECT_EQ(provider->GetProcessInfo(10, exePath, commandLine, 1), 1);
  EXPECT_EQ(provider->GetProcessInfo(10, exePath, commandLine, 0), 0);
  EXPECT_EQ(machine.ConsoleText(), L"Query for processes failed. Error code = 0x80041003\n");
}

// --- the snapshot through GetProcessList ---------------------------------------------------------

TEST_F(WmiProviderTest, SnapshotListsFromTheCacheWithOneQuery) {
  run.LogOn();
  EditSettings().installDir = EditSettings().matchDir = sim::kInstallDir;
  wmi.rows = {{20, L"C:\\Orvane\\Core\\a.exe", L"a"}, {21, std::nullopt, L"C:\\Orvane\\Core\\b"}};
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), 2);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(pids, (std::vector<uint32_t>{20, 21}));
  EXPECT_EQ(wmi.queries.size(), 1u) << "the debug listing queried instead of using the cache";
  // Row 21 was found through its command line and has no path, so its line ends after the ID and a
  // blank.
  EXPECT_EQ(machine.ConsoleText(), L"  - (20) C:\\Orvane\\Core\\a.exe\n  - (21) \n\n");
  provider.reset();
  EXPECT_EQ(wmi.liveObjects, 0);
}

// Here the connection held and only the query failed, so the result is -1 and not -2. The message
// shows although LogOn was not called, since WriteComFailure writes to the console itself.
TEST_F(WmiProviderTest, SnapshotWithAFailedQueryStillHandsOutTheProvider) {
  EditSettings().installDir = EditSettings().matchDir = sim::kInstallDir;
  wmi.findQueryHr = win::kEOutOfMemory;
  std::vector<uint32_t> pids;
  std::unique_ptr<IProcInfo> provider;
  EXPECT_EQ(GetProcessList(pids, provider), -1);
  EXPECT_NE(provider, nullptr);
  EXPECT_EQ(machine.ConsoleText(), L"Query for processes failed. Error code = 0x8007000e\n");
  provider.reset();
  EXPECT_EQ(wmi.liveObjects, 0);
}

// The simulated service is only useful if it turns away what WMI turns away.
TEST_F(WmiProviderTest, SimulatedServiceRejectsMalformedWql) {
  auto provider = CreateConnectedProcInfo();
  // The first query has a single backslash before Orvane, where WQL wants two. In the second, the
  // quote in O'Brien ends the string early. The third opens a bracket set and does not close it.
  for (const wchar_t* query : {
           L"SELECT ProcessId FROM Win32_Process WHERE ExecutablePath LIKE '%%C:\\Orvane%%'",
           L"SELECT ProcessId FROM Win32_Process WHERE ExecutablePath LIKE '%%C:\\\\O'Brien%%'",
           L"SELECT ProcessId FROM Win32_Process WHERE ExecutablePath LIKE '%%[ab%%'",
       }) {
    std::unique_ptr<WmiEnumerator> enumerator;
    machine.ClearConsole();
    EXPECT_EQ(provider->RunQuery(query, &enumerator), win::kEFail);
    EXPECT_EQ(machine.ConsoleText(), L"Query for processes failed. Error code = 0x80041017\n");
  }
}

}  // namespace
}  // namespace vexa
