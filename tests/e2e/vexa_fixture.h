// The fixture of the end-to-end tests: a fresh product installation in the temporary folder with
// vexa.exe in its bin folder, workers started from copies of the worker program, and runs of the
// real vexa.exe against them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "win_support.h"

namespace vexa::e2e {

/// A temporary tree %TEMP%\vexa-e2e-<unique>\ holding Orvane\Core\bin\vexa.exe and a folder
/// "outside" beside the installation. Deleted when it goes away.
class InstallTree {
 public:
  InstallTree();
  ~InstallTree();
  InstallTree(const InstallTree&) = delete;
  InstallTree& operator=(const InstallTree&) = delete;

  bool ok() const { return ok_; }
  const std::wstring& root() const { return root_; }
  /// root\Orvane\Core: the install dir.
  const std::wstring& installDir() const { return installDir_; }
  /// installDir\bin, where vexa.exe lies.
  const std::wstring& bin() const { return bin_; }
  /// root\outside: a folder that does not belong to the installation.
  const std::wstring& outside() const { return outside_; }
  std::wstring vexa() const { return bin_ + L"\\vexa.exe"; }
  std::wstring exclusionFile() const { return bin_ + L"\\vexa_exclude.dat"; }
  std::wstring logFile() const { return bin_ + L"\\vexa.log"; }

 private:
  bool ok_ = false;
  std::wstring root_;
  std::wstring installDir_;
  std::wstring bin_;
  std::wstring outside_;
};

/// Where a worker's executable lies and what its command line says about the install dir.
enum class Place {
  kBin,                  // installDir\bin\<name>
  kOutside,              // outside\<name>, command line without the install dir
  kOutsideNamingInstall  // outside\<name>, the install dir as an argument of its command line
};

/// A worker the test started, with the path of its executable.
struct Worker {
  std::wstring path;
  Process process;
};

class VexaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Copies the worker program to `place` under `name` and starts it with `arguments` (and, for
  /// kOutsideNamingInstall, "--home" and the install dir after them).
  Worker& StartWorker(Place place, const std::wstring& name,
                      const std::vector<std::wstring>& arguments = {});

  /// Copies `program` to the full path `path` (its folder must exist) and starts it with
  /// `arguments`, as StartWorker does for the worker program.
  Worker& StartProgramAt(const std::wstring& program, const std::wstring& path,
                         const std::vector<std::wstring>& arguments = {});

  /// Ends every worker still running and forgets them all.
  void StopWorkers();

  /// Runs the tree's vexa.exe with these arguments and waits for it.
  CapturedRun RunVexa(const std::vector<std::wstring>& arguments,
                      const Environment& environment = {});

  /// A worker's process ID as a command-line argument.
  static std::wstring PidArgument(const Worker& worker);

  /// The console line vexa writes for a process: "Process: (<pid>) <path>".
  static std::string ProcessLine(DWORD pid, const std::wstring& path);

  InstallTree tree_;
  // Declared after the tree: workers end before their files are deleted.
  std::vector<std::unique_ptr<Worker>> workers_;
};

/// The path of one of the hostile test programs ("env", "flip", "lock", "forge"), built beside the
/// worker program.
std::wstring HostileProgram(const std::wstring& name);

/// Keeps a JSON document vexa wrote for the schema check: as <name>-<test pid>.json in the folder
/// VEXA_JSON_OUT names, when it is set.
void KeepJsonDocument(const std::string& name, const std::string& bytes);

/// Checks that a process was ended by vexa: it is gone, with the exit code vexa terminates with.
::testing::AssertionResult KilledByVexa(const Worker& worker);
/// Checks that a process still runs.
::testing::AssertionResult StillRunning(const Worker& worker);

}  // namespace vexa::e2e
