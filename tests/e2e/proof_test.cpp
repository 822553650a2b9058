// --stop's proof that the install dir can be replaced, against real files: a process outside the
// install dir that holds a data file of it without sharing, one that also has a DLL of it loaded
// (so that --kill-holders ends it), a limit on the files opened, and a dry run. A read-only file
// lies in every tree: it must not count as locked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "service_support.h"
#include "vexa_fixture.h"

namespace vexa::e2e {

namespace {

using Json = nlohmann::json;

// The line of the output that starts with `head`; empty when there is none.
std::string LineStartingWith(const std::string& output, const std::string& head) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, head.size(), head) == 0) return line;
    start = end + 1;
  }
  return std::string();
}

// Whether another process has the file open in a way that keeps it from being replaced.
bool HeldWithoutSharing(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::wstring LockerProgram() {
  const std::wstring& worker = Programs().worker;
  return worker.substr(0, worker.find_last_of(L"\\/") + 1) + L"vexa_locker.exe";
}

class ProofTest : public VexaTest {
 protected:
  void SetUp() override {
    VexaTest::SetUp();
    const std::wstring data = tree_.installDir() + L"\\data";
    ASSERT_TRUE(CreateDirectoryW(data.c_str(), nullptr));
    lock_ = data + L"\\db.lck";
    ASSERT_TRUE(WriteFileBytes(lock_, "lock"));
    ASSERT_TRUE(WriteFileBytes(data + L"\\store.db", "store"));
    readOnly_ = tree_.installDir() + L"\\readme.txt";
    ASSERT_TRUE(WriteFileBytes(readOnly_, "read me"));
    ASSERT_TRUE(SetFileAttributesW(readOnly_.c_str(), FILE_ATTRIBUTE_READONLY));
    member_ = &StartWorker(Place::kBin, L"orvane_worker.exe");
  }

  void TearDown() override {
    locker_.Kill();
    SetFileAttributesW(readOnly_.c_str(), FILE_ATTRIBUTE_NORMAL);
    VexaTest::TearDown();
  }

  // A locker outside the install dir holding the data file, and with `dll` a DLL of the install
  // dir loaded too; its command line names neither (they come through the environment).
  void StartLocker(bool dll) {
    const std::wstring copy = tree_.outside() + L"\\viewer.exe";
    ASSERT_TRUE(CopyFileTo(LockerProgram(), copy));
    std::vector<std::wstring> arguments = {L"%ORVANE_LOCK%"};
    Environment environment = {{L"ORVANE_LOCK", lock_}};
    if (dll) {
      const std::wstring module = tree_.bin() + L"\\orvane_view.dll";
      ASSERT_TRUE(CopyFileTo(Helpers().module, module));
      arguments.push_back(L"%ORVANE_DLL%");
      environment.push_back({L"ORVANE_DLL", module});
    }
    locker_ = StartProcess(CommandLine(copy, arguments), environment);
    for (int attempt = 0; attempt < 500 && !HeldWithoutSharing(lock_); ++attempt) {
      ASSERT_TRUE(locker_.IsAlive()) << "locker exit " << locker_.ExitCode();
      Sleep(20);
    }
    ASSERT_TRUE(HeldWithoutSharing(lock_));
  }

  // A locker outside the install dir holding each of `paths` without sharing, opened by its exact
  // name (\\?\), so that a name ending in a dot or a blank and a long path are held as named.
  void StartLockerOn(const std::vector<std::wstring>& paths) {
    const std::wstring copy = tree_.outside() + L"\\viewer.exe";
    ASSERT_TRUE(CopyFileTo(LockerProgram(), copy));
    // Through the environment, so that its command line does not name the install dir.
    std::vector<std::wstring> arguments;
    Environment environment;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::wstring name = L"ORVANE_LOCK" + std::to_wstring(i);
      arguments.push_back(L"\\\\?\\%" + name + L"%");
      environment.push_back({name, paths[i]});
    }
    locker_ = StartProcess(CommandLine(copy, arguments), environment);
    for (int attempt = 0; attempt < 500 && !HeldWithoutSharing(L"\\\\?\\" + paths.back());
         ++attempt) {
      ASSERT_TRUE(locker_.IsAlive()) << "locker exit " << locker_.ExitCode();
      Sleep(20);
    }
    ASSERT_TRUE(HeldWithoutSharing(L"\\\\?\\" + paths.back()));
  }

  CapturedRun Stop(const std::vector<std::wstring>& options) {
    std::vector<std::wstring> arguments = {L"-d", tree_.installDir(), L"--stop"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunVexa(arguments);
  }

  // The document of a --json run, kept for the schema check.
  static Json Document(const std::string& name, const CapturedRun& run) {
    KeepJsonDocument("proof-" + name, run.output);
    Json doc = Json::parse(run.output, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.output;
    return doc;
  }

  std::wstring lock_;
  std::wstring readOnly_;
  Worker* member_ = nullptr;
  Process locker_;
};

TEST_F(ProofTest, AFileHeldWithoutSharingFromOutsideKeepsTheStopFromSucceeding) {
  StartLocker(false);
  const CapturedRun run = Stop({});
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.exitCode, 3u);
  EXPECT_TRUE(KilledByVexa(*member_));
  const std::string locked = LineStartingWith(run.output, "File: " + Utf8(lock_) + "...LOCKED (");
  ASSERT_FALSE(locked.empty());
  // Named when the holder scan found it; a scan that cannot see it says so.
  const bool named = Contains(locked, "held by (" + Decimal(locker_.pid()) + ") ");
  EXPECT_TRUE(named || Contains(locked, "(holder not found)")) << locked;
  EXPECT_TRUE(Contains(LineStartingWith(run.output, "Proof: "), "...FAILED (1 locked)."));
  EXPECT_EQ(LineStartingWith(run.output, "File: " + Utf8(readOnly_)), "");
  EXPECT_EQ(LineStartingWith(run.output, "       Files locked: "), "       Files locked: 1");
  EXPECT_TRUE(locker_.IsAlive());
}

TEST_F(ProofTest, TheDocumentListsTheLockedFile) {
  StartLocker(false);
  const CapturedRun run = Stop({L"--json"});
  const Json doc = Document("locked", run);
  EXPECT_EQ(run.exitCode, 3u);
  EXPECT_EQ(doc["exitStatus"], 3);
  const Json& proof = doc["proof"];
  ASSERT_TRUE(proof.is_object()) << run.output;
  EXPECT_EQ(proof["result"], "failed");
  EXPECT_EQ(proof["passed"], false);
  ASSERT_EQ(proof["locked"].size(), 1u) << proof.dump(2);
  EXPECT_TRUE(SamePath(Widen(proof["locked"][0]["path"].get<std::string>()), lock_));
  EXPECT_EQ(proof["locked"][0]["error"], ERROR_SHARING_VIOLATION);
  EXPECT_EQ(proof["notReplaceable"], Json::array());
  EXPECT_EQ(proof["cut"], nullptr);
}

TEST_F(ProofTest, WithKillHoldersTheHolderEndsAndTheProofPasses) {
  StartLocker(true);
  const CapturedRun run = Stop({L"--kill-holders", L"--json"});
  const Json doc = Document("kill-holders", run);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_TRUE(KilledByVexa(*member_));
  EXPECT_TRUE(locker_.WaitForExit(5000));
  EXPECT_EQ(locker_.ExitCode(), 1u);
  const Json& proof = doc["proof"];
  ASSERT_TRUE(proof.is_object()) << run.output;
  EXPECT_EQ(proof["result"], "passed");
  EXPECT_EQ(proof["locked"], Json::array());
  // The data files, the read-only file, the DLL, the worker and the exclusion file at least.
  EXPECT_GE(proof["filesChecked"].get<int>(), 5) << proof.dump(2);
  EXPECT_GE(proof["exempted"].get<int>(), 1);
  // A run in text says the same in words.
  StopWorkers();
  const CapturedRun again = Stop({});
  EXPECT_EQ(again.exitCode, 0u) << again.output;
  EXPECT_TRUE(Contains(LineStartingWith(again.output, "Proof: "), "...PASSED.")) << again.output;
}

// The overwrite an installer makes needs write access, which the system refuses for a loaded DLL
// although DELETE alone opens it: the proof finds it without the holder scan's module list.
TEST_F(ProofTest, ADllLoadedFromOutsideIsLockedAsAMappedImage) {
  StartLocker(true);
  const CapturedRun run = Stop({});
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.exitCode, 3u);
  const std::string dll = Utf8(tree_.bin() + L"\\orvane_view.dll");
  const std::string line = LineStartingWith(run.output, "File: " + dll + "...LOCKED (");
  ASSERT_FALSE(line.empty());
  EXPECT_TRUE(Contains(line, "(loaded as a program or DLL")) << line;
  EXPECT_TRUE(Contains(LineStartingWith(run.output, "Proof: "), "...FAILED (2 locked)."));
  const CapturedRun json = Stop({L"--json"});
  const Json doc = Document("mapped", json);
  bool mapped = false;
  for (const Json& entry : doc["proof"]["locked"])
    mapped = mapped || (entry["reason"] == "mapped" &&
                        SamePath(Widen(entry["path"].get<std::string>()), Widen(dll)));
  EXPECT_TRUE(mapped) << doc["proof"].dump(2);
}

// Names the Win32 path rules would rewrite, held without sharing: each is opened by its exact
// name and found locked, never taken for a file removed during the walk.
TEST_F(ProofTest, NamesThePathRulesWouldRewriteAreProvenByTheirExactName) {
  const std::wstring data = tree_.installDir() + L"\\data";
  std::wstring deep = data;
  for (int i = 0; i < 3; ++i) {
    deep += L"\\" + std::wstring(90, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
  }
  const std::vector<std::wstring> paths = {data + L"\\z.", data + L"\\y ", deep + L"\\deep.dat"};
  for (const std::wstring& path : paths) ASSERT_TRUE(WriteFileBytes(L"\\\\?\\" + path, "x"));
  StartLockerOn(paths);
  const CapturedRun run = Stop({});
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.exitCode, 3u);
  for (const std::wstring& path : paths)
    EXPECT_FALSE(LineStartingWith(run.output, "File: " + Utf8(path) + "...LOCKED (").empty())
        << Utf8(path);
  EXPECT_TRUE(Contains(LineStartingWith(run.output, "Proof: "), "...FAILED (3 locked)."));
  locker_.Kill();
  for (const std::wstring& path : paths) DeleteFileW((L"\\\\?\\" + path).c_str());
  for (int i = 0; i < 3; ++i) {
    RemoveDirectoryW((L"\\\\?\\" + deep).c_str());
    deep = deep.substr(0, deep.find_last_of(L'\\'));
  }
}

// A folder an installer removes or renames must be held by no one: a current folder and a folder
// handle of a process outside are each LOCKED, whatever the holder scan saw.
TEST_F(ProofTest, AFolderHeldFromOutsideIsLocked) {
  const std::wstring grip = tree_.outside() + L"\\vexa_grip.exe";
  const std::wstring& worker = Programs().worker;
  ASSERT_TRUE(CopyFileTo(worker.substr(0, worker.find_last_of(L"\\/")) + L"\\vexa_grip.exe", grip));
  const std::wstring data = tree_.installDir() + L"\\data";
  for (const wchar_t* hold : {L"--cwd", L"--folder"}) {
    SCOPED_TRACE(Utf8(hold));
    const std::wstring marker = tree_.outside() + L"\\grip" + hold + L".ready";
    Process holder = StartProcess(CommandLine(grip, {hold, L"%ORVANE_DATA%", L"--ready", marker}),
                                  {{L"ORVANE_DATA", data}});
    for (int attempt = 0; attempt < 500 && !FileExists(marker) && holder.IsAlive(); ++attempt)
      Sleep(20);
    ASSERT_TRUE(FileExists(marker)) << "the grip exited with " << holder.ExitCode();
    const CapturedRun run = Stop({});
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    EXPECT_FALSE(LineStartingWith(run.output, "Folder: " + Utf8(data) + "...LOCKED (").empty())
        << run.output;
    holder.Kill();
  }
}

// A lock that a scanner lets go of after 2 s fails the proof, unless --proof-retry gives it time.
TEST_F(ProofTest, ALockReleasedAfterTwoSecondsPassesWithARetry) {
  const struct {
    const char* what;
    std::vector<std::wstring> options;
    bool passes;
  } kCases[] = {{"without a retry", {}, false},
                {"with --proof-retry 5", {L"--proof-retry", L"5"}, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    StartLocker(false);
    const DWORD started = GetTickCount();
    std::thread release([this] {
      Sleep(2000);
      locker_.Kill();
    });
    const CapturedRun run = Stop(c.options);
    release.join();
    // The holder scan saw the locker hold the file before the proof, and says so (exit 3) either
    // way; the proof's own verdict is what the retry changes.
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    const std::string line = LineStartingWith(run.output, "File: " + Utf8(lock_) + "...LOCKED");
    const std::string proof = LineStartingWith(run.output, "Proof: ");
    if (c.passes) {
      EXPECT_TRUE(Contains(line, "...LOCKED BRIEFLY (free after ")) << run.output;
      EXPECT_TRUE(Contains(proof, "...PASSED.")) << proof;
      EXPECT_GE(GetTickCount() - started, 2000u);
    } else {
      EXPECT_TRUE(Contains(line, "...LOCKED (")) << run.output;
      EXPECT_TRUE(Contains(proof, "...FAILED (1 locked).")) << proof;
    }
    StopWorkers();
    member_ = &StartWorker(Place::kBin, L"orvane_worker.exe");
  }
}

// A deletion of a file of the install dir that Windows will carry out at the next boot would undo
// the upgrade: the stop says so and exits 3.
TEST_F(ProofTest, APendingDeletionAtRebootFailsTheProof) {
  const wchar_t* const kKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  const std::wstring store = tree_.installDir() + L"\\data\\store.db";
  // The source, an empty target (a deletion), and the empty string that ends the list.
  std::wstring value = L"\\??\\" + store;
  value.push_back(L'\0');
  value.push_back(L'\0');
  value.push_back(L'\0');
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(value.data()),
                           static_cast<DWORD>(value.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const CapturedRun run = Stop({});
  RegDeleteValueW(key, L"PendingFileRenameOperations");
  RegCloseKey(key);
  EXPECT_EQ(run.exitCode, 3u) << run.output;
  EXPECT_EQ(LineStartingWith(run.output, "Pending at reboot: "),
            "Pending at reboot: delete " + Utf8(store) + ".")
      << run.output;
  EXPECT_TRUE(Contains(LineStartingWith(run.output, "Proof: "), "...FAILED (1 pending at reboot)."))
      << run.output;
}

TEST_F(ProofTest, TheFileLimitSaysHowFarTheProofGot) {
  const struct {
    const char* what;
    std::vector<std::wstring> options;
  } kCases[] = {{"text", {L"--proof-files", L"1"}}, {"json", {L"--proof-files", L"1", L"--json"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const CapturedRun run = Stop(c.options);
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    if (c.options.back() == L"--json") {
      const Json doc = Document("file-limit", run);
      const Json& proof = doc["proof"];
      ASSERT_TRUE(proof.is_object()) << run.output;
      EXPECT_EQ(proof["result"], "incomplete");
      EXPECT_EQ(proof["cut"], "fileLimit");
      EXPECT_EQ(proof["fileLimit"], 1);
      EXPECT_EQ(proof["filesChecked"], 0);
      EXPECT_EQ(proof["foldersChecked"], 1);
      EXPECT_TRUE(proof["nextFile"].is_string());
    } else {
      const std::string line = LineStartingWith(run.output,
                                                "Proof: 0 files and 1 folder opened for "
                                                "replacement, stopped at the limit of 1 entry "
                                                "before ");
      EXPECT_FALSE(line.empty()) << run.output;
      EXPECT_TRUE(Contains(line, Utf8(tree_.installDir()) + "\\")) << line;
      EXPECT_TRUE(Contains(line, "...INCOMPLETE.")) << line;
    }
  }
}

TEST_F(ProofTest, ADryRunSaysItProvesNothing) {
  StartLocker(false);
  const CapturedRun run = Stop({L"--dry-run"});
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(LineStartingWith(run.output, "Proof: "),
            "Proof: not run in a dry run: no file can be proven replaceable while the "
            "installation runs.");
  EXPECT_EQ(LineStartingWith(run.output, "File: "), "");
  EXPECT_TRUE(StillRunning(*member_));
}

}  // namespace

}  // namespace vexa::e2e
