// --dry-run, --json, --stop --hold and --restore against real services under the system's service
// manager: a dry run changes nothing, a held service cannot be started, the way back brings the
// start types and the running services back and can be run again, a journal folder that is a link
// or a journal that cannot be used stops nothing, and every JSON document is kept for the schema
// check (the ctest test json-schema validates them after this suite).
#include <windows.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

using Json = nlohmann::json;

// Runs a Unix program of the host from Wine, on the Unix names of `paths`, and waits until
// `done` holds: Wine starts it beside this program, without a handle to wait on.
::testing::AssertionResult RunOnHost(const std::wstring& program,
                                     const std::vector<std::wstring>& paths,
                                     const std::function<bool()>& done) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return ::testing::AssertionFailure() << "no wine_get_unix_file_name";
  std::wstring command = program;
  for (const std::wstring& path : paths) {
    // A link to be made is named through its folder, which exists.
    const std::size_t cut = path.rfind(L'\\');
    char* folder = unixName(path.substr(0, cut).c_str());
    if (folder == nullptr) return ::testing::AssertionFailure() << "no Unix name";
    command += L" " + Widen(folder) + L"/" + path.substr(cut + 1);
    HeapFree(GetProcessHeap(), 0, folder);
  }
  StartProcess(command);
  for (int i = 0; i < 200; ++i) {
    if (done()) return ::testing::AssertionSuccess();
    Sleep(50);
  }
  return ::testing::AssertionFailure() << "no effect of " << Utf8(command);
}

bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link to a folder, made with ln under Wine (Wine reports a Unix symbolic link as a reparse
// point, and its CreateSymbolicLinkW makes nothing), and removed again when it goes: the tree's
// removal would not remove it.
class FolderLink {
 public:
  FolderLink(const std::wstring& target, const std::wstring& link) : link_(link) {
    if (RunningUnderWine())
      made_ = RunOnHost(L"Z:\\bin\\ln -s", {target, link}, [&] { return IsLink(link); });
    else if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2))
      made_ = ::testing::AssertionSuccess();
    else
      made_ = ::testing::AssertionFailure() << "CreateSymbolicLinkW failed with " << GetLastError();
  }
  ~FolderLink() {
    if (!made_) return;
    if (RunningUnderWine())
      RunOnHost(L"Z:\\bin\\rm", {link_}, [&] { return !IsLink(link_); });
    else
      RemoveDirectoryW(link_.c_str());
  }
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  const ::testing::AssertionResult& made() const { return made_; }

 private:
  std::wstring link_;
  ::testing::AssertionResult made_ = ::testing::AssertionFailure();
};

// The machine's host name as the system gives it; empty when it cannot be read.
std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::string();
  return Utf8(std::wstring(name, size));
}

// Whether an object has every one of these fields (a const object has no operator[] for others).
::testing::AssertionResult HasFields(const Json& object,
                                     std::initializer_list<const char*> fields) {
  for (const char* field : fields)
    if (!object.contains(field))
      return ::testing::AssertionFailure() << "no " << field << " in " << object.dump(2);
  return ::testing::AssertionSuccess();
}

const Json* ServiceIn(const Json& doc, const std::wstring& name) {
  for (const Json& s : doc["services"])
    if (s["name"] == Utf8(name)) return &s;
  return nullptr;
}

// Where the documents go for the schema check: the folder in VEXA_JSON_OUT, when it is set.
void KeepDocument(const std::string& name, const std::string& bytes) {
  wchar_t folder[MAX_PATH * 2] = {};
  const DWORD n = GetEnvironmentVariableW(L"VEXA_JSON_OUT", folder, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return;
  CreateDirectoryW(folder, nullptr);
  WriteFileBytes(std::wstring(folder) + L"\\" + Widen(name) + L".json", bytes);
}

// What a run decided, as (service name or process, action), in report order. A process kept is
// named by its path: vexa itself is one, a new process every run.
std::vector<std::pair<std::string, std::string>> Actions(const Json& doc) {
  std::vector<std::pair<std::string, std::string>> actions;
  for (const Json& s : doc["services"]) actions.emplace_back(s["name"], s["action"]);
  for (const Json& p : doc["processes"]) {
    const bool kept = p["action"] == "skip";
    actions.emplace_back(
        kept ? p["exePath"].get<std::string>() : std::to_string(p["processId"].get<DWORD>()),
        p["action"]);
  }
  return actions;
}

class WayBackTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    keepAlive_ = std::make_unique<KeepAlive>(tree_.outside());
    core_ = Install(L"vexa_wb_core", L"coresvc.exe", {});
    agent_ = Install(L"vexa_wb_agent", L"agentsvc.exe", {core_});
    for (int i = 0; i < 3; ++i) mine_.push_back(&StartWorker(Place::kBin, L"wbworker.exe"));
  }

  std::wstring Install(const std::wstring& stem, const std::wstring& file,
                       const std::vector<std::wstring>& dependencies) {
    const std::wstring program = tree_.bin() + L"\\" + file;
    EXPECT_TRUE(CopyFileTo(Helpers().service, program));
    const std::wstring name = UniqueServiceName(stem);
    EXPECT_TRUE(services_.Create({name, program, {}, dependencies, std::wstring()}));
    EXPECT_TRUE(services_.Start(name));
    return name;
  }

  // Runs vexa with --json; the document parsed, kept for the schema check under `name`.
  Json RunJson(const std::string& name, std::vector<std::wstring> arguments, DWORD* exitCode,
               const Environment& environment = {}) {
    std::vector<std::wstring> all = {L"-d", tree_.installDir()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(L"--json");
    const CapturedRun run = RunVexa(all, environment);
    EXPECT_TRUE(run.finished);
    *exitCode = run.exitCode;
    KeepDocument(name + "-" + Decimal(GetCurrentProcessId()), run.output);
    Json doc = Json::parse(run.output, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.output;
    return doc;
  }

  std::unique_ptr<KeepAlive> keepAlive_;
  InstalledServices services_;
  std::wstring core_;
  std::wstring agent_;
  std::vector<Worker*> mine_;
};

TEST_F(WayBackTest, DryRunChangesNothingAndNamesTheActionsTheStopThenTakes) {
  DWORD status = 0;
  const Json dry = RunJson("dry-run", {L"--stop", L"--dry-run"}, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(dry["mode"], "dryRun");
  EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(QueryState(agent_).state, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DEMAND_START));
  for (Worker* worker : mine_) EXPECT_TRUE(StillRunning(*worker));
  bool named = false;
  for (const Json& s : dry["services"])
    named = named || (s["name"] == Utf8(core_) && s["result"] == "wouldStop");
  EXPECT_TRUE(named) << dry.dump(2);
  // A script tests the major version, knows the machine and the times, and sees the dry run's
  // results as predictions.
  ASSERT_TRUE(HasFields(dry, {"schemaVersion", "hostName", "endTime", "predicted"}));
  for (const Json& p : dry["processes"]) ASSERT_TRUE(HasFields(p, {"predicted"}));
  EXPECT_EQ(dry["schemaVersion"], "3.1");
  EXPECT_FALSE(HostName().empty());
  EXPECT_EQ(dry["hostName"], HostName());
  ASSERT_TRUE(dry["endTime"].is_string()) << dry.dump(2);
  EXPECT_GE(dry["endTime"].get<std::string>(), dry["startTime"].get<std::string>());
  EXPECT_EQ(dry["predicted"], Json::array({"summary"}));
  for (const Json& p : dry["processes"])
    EXPECT_EQ(p["predicted"], Json::array({"result", "askedToClose"})) << p.dump(2);

  const Json real = RunJson("stop", {L"--stop"}, &status);
  EXPECT_EQ(status, 0u) << real.dump(2);
  EXPECT_EQ(Actions(dry), Actions(real));
  ASSERT_TRUE(HasFields(real, {"predicted"}));
  EXPECT_EQ(real["predicted"], Json::array());
  for (Worker* worker : mine_) EXPECT_TRUE(KilledByVexa(*worker));
  EXPECT_TRUE(services_.WaitForState(core_, SERVICE_STOPPED, 5000));
  // The journal of that stop goes with a restore.
  RunJson("restore-after-stop", {L"--restore"}, &status);
  EXPECT_EQ(status, 0u);
}

TEST_F(WayBackTest, HoldKeepsTheServicesDisabledAndRestoreBringsThemBack) {
  DWORD status = 0;
  const Json stop = RunJson("stop-hold", {L"--stop", L"--hold"}, &status);
  EXPECT_EQ(status, 0u) << stop.dump(2);
  EXPECT_TRUE(stop["held"].get<bool>());
  // A hold counts what it held; the start types restored are a restore's.
  EXPECT_EQ(stop["summary"]["servicesHeld"], 2) << stop.dump(2);
  EXPECT_EQ(stop["summary"]["startTypesRestored"], 0) << stop.dump(2);
  ASSERT_TRUE(stop["journal"]["path"].is_string());
  const std::wstring journal = Widen(stop["journal"]["path"].get<std::string>());
  EXPECT_TRUE(FileExists(journal));
  EXPECT_TRUE(services_.WaitForState(core_, SERVICE_STOPPED, 5000));
  EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DISABLED));
  EXPECT_EQ(StartTypeOf(agent_), static_cast<DWORD>(SERVICE_DISABLED));
  for (const std::wstring* name : {&core_, &agent_}) {
    const Json* s = ServiceIn(stop, *name);
    ASSERT_NE(s, nullptr) << stop.dump(2);
    ASSERT_TRUE(HasFields(*s, {"reason", "errorMessage"}));
    EXPECT_EQ((*s)["result"], "stopped") << s->dump(2);
    // The cause of the verdict is the reason where there is one: on a busy machine the stop may
    // see the service's process gone before its state reads stopped. The hold follows in why.
    ASSERT_TRUE((*s)["why"].is_string()) << s->dump(2);
    const std::string why = (*s)["why"].get<std::string>();
    const bool ended = why.find("its process has ended") != std::string::npos;
    EXPECT_EQ((*s)["reason"], ended ? "processEnded" : "held") << s->dump(2);
    EXPECT_NE(why.find("held: disabled"), std::string::npos) << s->dump(2);
    EXPECT_EQ((*s)["startTypeAfter"], "disabled") << s->dump(2);
    EXPECT_TRUE((*s)["errorMessage"].is_null()) << s->dump(2);
  }
  const CapturedRun start = RunSc({L"start", core_});
  EXPECT_NE(start.exitCode, 0u) << start.output;
  EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_STOPPED));

  const Json restore = RunJson("restore", {L"--restore"}, &status);
  EXPECT_EQ(status, 0u) << restore.dump(2);
  EXPECT_EQ(restore["mode"], "restore");
  EXPECT_EQ(restore["summary"]["servicesStarted"], 2);
  EXPECT_EQ(restore["summary"]["startTypesRestored"], 2);
  EXPECT_EQ(restore["summary"]["servicesHeld"], 0);
  EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(StartTypeOf(agent_), static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_TRUE(services_.WaitForState(core_, SERVICE_RUNNING, 5000));
  EXPECT_TRUE(services_.WaitForState(agent_, SERVICE_RUNNING, 5000));
  EXPECT_FALSE(FileExists(journal));
}

TEST_F(WayBackTest, ARestoredServiceThatIsGoneHasItsCodeAndTheSystemsText) {
  DWORD status = 0;
  const Json stop = RunJson("stop-hold-gone", {L"--stop", L"--hold"}, &status);
  EXPECT_EQ(status, 0u) << stop.dump(2);
  EXPECT_TRUE(services_.WaitForState(agent_, SERVICE_STOPPED, 5000));
  const CapturedRun removed = RunSc({L"delete", agent_});
  ASSERT_EQ(removed.exitCode, 0u) << removed.output;

  const Json restore = RunJson("restore-gone", {L"--restore"}, &status);
  EXPECT_EQ(status, 2u) << restore.dump(2);
  const Json* gone = ServiceIn(restore, agent_);
  ASSERT_NE(gone, nullptr) << restore.dump(2);
  ASSERT_TRUE(HasFields(*gone, {"reason", "errorMessage"}));
  EXPECT_EQ((*gone)["result"], "notStarted");
  EXPECT_EQ((*gone)["reason"], "noSuchService");
  EXPECT_EQ((*gone)["errorCode"], ERROR_SERVICE_DOES_NOT_EXIST);
  // The system's own text, on one line.
  ASSERT_TRUE((*gone)["errorMessage"].is_string()) << gone->dump(2);
  const std::string text = (*gone)["errorMessage"].get<std::string>();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  const Json* core = ServiceIn(restore, core_);
  ASSERT_NE(core, nullptr) << restore.dump(2);
  ASSERT_TRUE(HasFields(*core, {"reason"}));
  EXPECT_EQ((*core)["result"], "started") << core->dump(2);
  EXPECT_TRUE((*core)["reason"].is_null()) << core->dump(2);
}

TEST_F(WayBackTest, RestoreWithNothingRecordedSaysSoAndExitsZero) {
  const CapturedRun text = RunVexa({L"-d", tree_.installDir(), L"--restore"});
  EXPECT_EQ(text.exitCode, 0u);
  EXPECT_TRUE(Contains(text.output, "Nothing to restore for " + Utf8(tree_.installDir()) + ".\r\n"))
      << text.output;
  DWORD status = 0;
  const Json doc = RunJson("restore-none", {L"--restore"}, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(doc["exitStatus"], 0);
  EXPECT_FALSE(doc["journal"]["found"].get<bool>());
  EXPECT_TRUE(doc["services"].empty());
  EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_RUNNING));
  // A typo is not "nothing to do".
  const std::wstring typo = tree_.installDir() + L"e";
  const CapturedRun wrong = RunVexa({L"-d", typo, L"--restore"});
  EXPECT_EQ(wrong.exitCode, 1u);
  EXPECT_TRUE(Contains(
      wrong.output, "The install dir " + Utf8(typo) + " does not exist: nothing was restored.\r\n"))
      << wrong.output;
}

TEST_F(WayBackTest, ARestoreCountsWhatItPutBackAndARerunHasNothingToDo) {
  DWORD status = 0;
  const Json stop = RunJson("stop-hold-rerun", {L"--stop", L"--hold"}, &status);
  ASSERT_EQ(status, 0u) << stop.dump(2);
  ASSERT_TRUE(services_.WaitForState(core_, SERVICE_STOPPED, 5000));
  // During the maintenance someone sets the core to start on its own and starts it.
  ASSERT_TRUE(ReconfigureService(core_, SERVICE_AUTO_START));
  ASSERT_TRUE(services_.Start(core_));

  const Json restore = RunJson("restore-already-running", {L"--restore"}, &status);
  EXPECT_EQ(status, 0u) << restore.dump(2);
  EXPECT_EQ(restore["summary"]["servicesStarted"], 1) << restore.dump(2);
  EXPECT_EQ(restore["summary"]["servicesAlreadyRunning"], 1);
  EXPECT_EQ(restore["summary"]["startTypesRestored"], 2);
  for (const Json& s : restore["services"])
    EXPECT_EQ(s["result"], s["name"] == Utf8(core_) ? "alreadyRunning" : "started") << s.dump();
  EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(StartTypeOf(agent_), static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_TRUE(services_.WaitForState(agent_, SERVICE_RUNNING, 5000));

  // The play runs again: the restore has nothing left to do, and says so.
  const CapturedRun again = RunVexa({L"-d", tree_.installDir(), L"--restore"});
  EXPECT_EQ(again.exitCode, 0u) << again.output;
  EXPECT_TRUE(
      Contains(again.output, "Nothing to restore for " + Utf8(tree_.installDir()) + ".\r\n"))
      << again.output;
  EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(WayBackTest, ARestoreFindsTheHoldOfItsFolderHoweverTheFolderIsSpelled) {
  const std::wstring dir = tree_.installDir();
  const std::size_t last = dir.rfind(L'\\');
  const std::wstring spellings[] = {
      dir + L"\\bin\\..", dir + L".",       L"\\\\?\\" + dir,
      L"\\??\\" + dir,    L"\\\\.\\" + dir, dir.substr(0, last) + L"\\" + dir.substr(last),
      dir + L" ",
  };
  for (const std::wstring& spelling : spellings) {
    SCOPED_TRACE(Utf8(spelling));
    const CapturedRun hold = RunVexa({L"-d", dir, L"--stop", L"--hold"});
    ASSERT_EQ(hold.exitCode, 0u) << hold.output;
    ASSERT_TRUE(services_.WaitForState(core_, SERVICE_STOPPED, 5000));
    ASSERT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DISABLED));
    const CapturedRun restore = RunVexa({L"-d", spelling, L"--restore"});
    EXPECT_EQ(restore.exitCode, 0u) << restore.output;
    EXPECT_TRUE(Contains(restore.output, "Services started: 2")) << restore.output;
    EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_TRUE(services_.WaitForState(agent_, SERVICE_RUNNING, 5000));
    // Put back through the plain spelling where it was not, for the next row.
    if (StartTypeOf(core_) != SERVICE_DEMAND_START) RunVexa({L"-d", dir, L"--restore"});
  }
}

TEST_F(WayBackTest, ARerunOfAnInterruptedHoldHoldsWhatItStoppedAndAPlainStopLeavesNothingBehind) {
  const std::wstring programData = tree_.root() + L"\\data";
  ASSERT_TRUE(CreateDirectoryW(programData.c_str(), nullptr));
  const Environment environment = {{L"ProgramData", programData}};
  // A plain stop that put everything back leaves nothing for a restore.
  DWORD status = 0;
  const Json stop = RunJson("stop-plain-leaves-nothing", {L"--stop"}, &status, environment);
  ASSERT_EQ(status, 0u) << stop.dump(2);
  ASSERT_TRUE(stop["journal"]["path"].is_string()) << stop.dump(2);
  const std::wstring path = Widen(stop["journal"]["path"].get<std::string>());
  EXPECT_FALSE(FileExists(path));
  ASSERT_TRUE(services_.WaitForState(core_, SERVICE_STOPPED, 5000));
  // Since, the administrator disabled the core for good: a hold and a restore leave it so.
  ASSERT_TRUE(ReconfigureService(core_, SERVICE_DISABLED));
  const CapturedRun hold = RunVexa({L"-d", tree_.installDir(), L"--stop", L"--hold"}, environment);
  EXPECT_EQ(hold.exitCode, 0u) << hold.output;
  const CapturedRun restore = RunVexa({L"-d", tree_.installDir(), L"--restore"}, environment);
  EXPECT_EQ(restore.exitCode, 0u) << restore.output;
  EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DISABLED));
  EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_FALSE(FileExists(path));

  // A hold that was interrupted once both had stopped, before it disabled them, left this.
  ASSERT_TRUE(ReconfigureService(core_, SERVICE_DEMAND_START));
  ASSERT_TRUE(services_.WaitForState(agent_, SERVICE_STOPPED, 5000));
  Json journal;
  journal["installDir"] = Utf8(tree_.installDir());
  journal["services"] = Json::array();
  for (const std::wstring* name : {&agent_, &core_})
    journal["services"].push_back({{"kind", "service"},
                                   {"name", Utf8(*name)},
                                   {"state", "running"},
                                   {"startType", "demand"},
                                   {"recordedSeconds", 1700000000},
                                   {"held", true}});
  ASSERT_TRUE(WriteFileBytes(path, journal.dump()));
  const CapturedRun rerun = RunVexa({L"-d", tree_.installDir(), L"--stop", L"--hold"}, environment);
  EXPECT_EQ(rerun.exitCode, 0u) << rerun.output;
  EXPECT_TRUE(Contains(rerun.output,
                       "...STOPPED (by the run of 2023-11-14 22:13 UTC; held: "
                       "disabled).\r\n"))
      << rerun.output;
  EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DISABLED));
  EXPECT_EQ(StartTypeOf(agent_), static_cast<DWORD>(SERVICE_DISABLED));
  const CapturedRun back = RunVexa({L"-d", tree_.installDir(), L"--restore"}, environment);
  EXPECT_EQ(back.exitCode, 0u) << back.output;
  EXPECT_TRUE(Contains(back.output, "Recorded by the hold of 2023-11-14 22:13 UTC: "))
      << back.output;
  EXPECT_EQ(StartTypeOf(core_), static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_TRUE(services_.WaitForState(core_, SERVICE_RUNNING, 5000));
  EXPECT_TRUE(services_.WaitForState(agent_, SERVICE_RUNNING, 5000));
}

TEST_F(WayBackTest, AJournalFolderThatIsALinkIsNeitherWrittenNorRestoredFrom) {
  const std::wstring programData = tree_.root() + L"\\data";
  const std::wstring planted = tree_.root() + L"\\planted";
  ASSERT_TRUE(CreateDirectoryW(programData.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((planted + L"\\journal").c_str(), nullptr));
  const FolderLink link(planted, programData + L"\\vexa");
  ASSERT_TRUE(link.made());
  const Environment environment = {{L"ProgramData", programData}};
  const std::string unsafe = "The journal folder " + Utf8(programData) +
                             "\\vexa is not safe: it is a link (a reparse point).";

  const CapturedRun hold = RunVexa({L"-d", tree_.installDir(), L"--stop", L"--hold"}, environment);
  EXPECT_EQ(hold.exitCode, 1u) << hold.output;
  EXPECT_TRUE(Contains(hold.output, unsafe + " Nothing was stopped or held.\r\n")) << hold.output;
  EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_RUNNING));
  for (Worker* worker : mine_) EXPECT_TRUE(StillRunning(*worker));

  // A journal planted behind the link that would start the core again once it is stopped.
  DWORD status = 0;
  const Json refused = RunJson("restore-link", {L"--restore"}, &status, environment);
  EXPECT_EQ(status, 1u) << refused.dump(2);
  ASSERT_TRUE(refused["journal"]["path"].is_string());
  EXPECT_EQ(refused["journal"]["unsafeFolder"], Utf8(programData + L"\\vexa"));
  const std::wstring path = Widen(refused["journal"]["path"].get<std::string>());
  const std::wstring name = path.substr(path.rfind(L'\\') + 1);
  Json journal;
  journal["installDir"] = Utf8(tree_.installDir());
  journal["services"] =
      Json::array({{{"name", Utf8(core_)}, {"state", "running"}, {"startType", "demand"}}});
  ASSERT_TRUE(WriteFileBytes(planted + L"\\journal\\" + name, journal.dump()));
  services_.Stop(agent_);
  services_.Stop(core_);
  ASSERT_TRUE(services_.WaitForState(core_, SERVICE_STOPPED, 5000));
  const CapturedRun restore = RunVexa({L"-d", tree_.installDir(), L"--restore"}, environment);
  EXPECT_EQ(restore.exitCode, 1u) << restore.output;
  EXPECT_TRUE(Contains(restore.output, unsafe + " Nothing was restored.\r\n")) << restore.output;
  EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(WayBackTest, AHoldOnAJournalThatCannotBeReadStopsNothingAndAStopSaysWhyItWroteNone) {
  const std::wstring programData = tree_.root() + L"\\data";
  ASSERT_TRUE(CreateDirectoryW(programData.c_str(), nullptr));
  const Environment environment = {{L"ProgramData", programData}};
  // Where the journal of the install dir lies, from a restore that finds none.
  DWORD status = 0;
  const Json none = RunJson("restore-find-path", {L"--restore"}, &status, environment);
  ASSERT_TRUE(none["journal"]["path"].is_string()) << none.dump(2);
  const std::wstring path = Widen(none["journal"]["path"].get<std::string>());
  const std::wstring folder = path.substr(0, path.rfind(L'\\'));
  ASSERT_TRUE(CreateDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  Json whole;
  whole["installDir"] = Utf8(tree_.installDir());
  whole["services"] = Json::array();
  const std::string bytes = whole.dump();
  struct Case {
    const char* what;
    std::string bytes;
    bool lock;  // opened by another process that shares nothing
    std::string why;
  };
  const Case cases[] = {
      {"cut", bytes.substr(0, bytes.size() / 2), false, "it is cut or not JSON"},
      {"locked", bytes, true, "Opening it failed with (32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    win32::UniqueFileHandle lock;
    if (c.lock) {
      lock.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(lock);
    }
    const CapturedRun hold =
        RunVexa({L"-d", tree_.installDir(), L"--stop", L"--hold"}, environment);
    EXPECT_EQ(hold.exitCode, 1u) << hold.output;
    EXPECT_TRUE(Contains(hold.output, "The journal " + Utf8(path) +
                                          " cannot be used (the journal there cannot be read: " +
                                          c.why + "): nothing was stopped or held.\r\n"))
        << hold.output;
    const Json refused = RunJson(std::string("stop-hold-refused-") + c.what, {L"--stop", L"--hold"},
                                 &status, environment);
    EXPECT_EQ(status, 1u) << refused.dump(2);
    EXPECT_TRUE(refused["holdRefused"].get<bool>());
    EXPECT_FALSE(refused["held"].get<bool>());
    EXPECT_TRUE(refused["services"].empty() && refused["processes"].empty());
    EXPECT_EQ(QueryState(core_).state, static_cast<DWORD>(SERVICE_RUNNING));
    for (Worker* worker : mine_) EXPECT_TRUE(StillRunning(*worker));

    const Json stop =
        RunJson(std::string("stop-journal-") + c.what, {L"--stop"}, &status, environment);
    EXPECT_EQ(status, 0u) << stop.dump(2);
    EXPECT_FALSE(stop["journal"]["written"].get<bool>());
    EXPECT_TRUE(stop["journal"]["problem"].is_string() &&
                Contains(stop["journal"]["problem"].get<std::string>(), c.why))
        << stop.dump(2);
    EXPECT_TRUE(services_.WaitForState(core_, SERVICE_STOPPED, 5000));
    lock.reset();
    EXPECT_EQ(ReadFileBytes(path), c.bytes);
    // Up again for the next case.
    ASSERT_TRUE(services_.Start(core_));
    ASSERT_TRUE(services_.Start(agent_));
    StopWorkers();
    mine_.clear();
    for (int i = 0; i < 3; ++i) mine_.push_back(&StartWorker(Place::kBin, L"wbworker.exe"));
  }
}

TEST_F(WayBackTest, PathsAndCommandLinesComeOutExactly) {
  // Quotes, backslashes, control characters and non-Latin letters.
  const std::wstring path = tree_.bin() + L"\\w\u00e9\u0436\u4e2d.exe";
  const std::vector<std::wstring> arguments = {L"say \"hi\"", L"a\\\\b\\", L"tab\there\x01\x1f",
                                               L"\u03a9\u00df"};
  Worker& odd = StartProgramAt(Programs().worker, path, arguments);
  const std::wstring commandLine = CommandLine(path, arguments);
  DWORD status = 0;
  const Json doc = RunJson("exact-text", {L"--stop", L"--dry-run"}, &status);
  EXPECT_EQ(status, 0u);
  bool found = false;
  for (const Json& p : doc["processes"]) {
    if (p["processId"] != odd.process.pid()) continue;
    found = true;
    EXPECT_EQ(p["exePath"], Utf8(path));
    EXPECT_EQ(p["commandLine"], Utf8(commandLine));
  }
  EXPECT_TRUE(found) << doc.dump(2);
}

TEST_F(WayBackTest, ACommandLineWithAZeroCharacterComesOutWhole) {
  // The forging program turns each U+2400 of its command line into a zero character; the string's
  // length still counts what follows it.
  const std::wstring path = tree_.bin() + L"\\forge.exe";
  Worker& forger =
      StartProgramAt(HostileProgram(L"forge"), path, {path, L"before\u2400after the zero"});
  Sleep(300);
  std::string expected = Utf8(CommandLine(path, {path, L"before\u2400after the zero"}));
  expected.replace(expected.find("\xE2\x90\x80"), 3, std::string(1, '\0'));
  DWORD status = 0;
  const Json doc = RunJson("zero-in-command-line", {L"--stop", L"--dry-run"}, &status);
  EXPECT_EQ(status, 0u);
  bool found = false;
  for (const Json& p : doc["processes"]) {
    if (p["processId"] != forger.process.pid()) continue;
    found = true;
    EXPECT_EQ(p["commandLine"], expected) << p.dump();
  }
  EXPECT_TRUE(found) << doc.dump(2);
}

}  // namespace
}  // namespace vexa::e2e
