#include "fuzz_machine.h"

#include <cstdlib>
#include <filesystem>

#include "fuzz_check.h"

namespace vexa::fuzz {

namespace {

// Reads hand out at most this much unless the input asks for shorter ones.
constexpr std::size_t kReadChunk = 4096;

sim::SimMachine* machine = nullptr;

// The machine lives as long as the fuzzer process (the tool's objects may use it up to the end);
// only its file area goes when the process exits.
void RemoveFileArea() {
  std::error_code ec;
  std::filesystem::remove_all(machine->HostPath(L""), ec);
}

}  // namespace

sim::SimMachine& StartInput() {
  if (!machine) {
    machine = new sim::SimMachine();
    machine->onViolation = [](const std::string& what) {
      Fail(__FILE__, __LINE__, "a call keeps to its Win32 contract", what);
    };
    std::atexit(RemoveFileArea);
  }
  SetPlatform(machine);
  // The reset closes a log file left open by the previous input, which may still write to the
  // machine, so the machine is emptied only afterwards.
  sim::ResetToolState();
  machine->env.clear();
  machine->ClearConsole();
  machine->ClearFiles();
  machine->calls = sim::CallRecord();
  machine->maxReadChunk = kReadChunk;
  machine->SetLastError(0);
  return *machine;
}

}  // namespace vexa::fuzz
