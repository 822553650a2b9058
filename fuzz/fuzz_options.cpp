// Fuzzes the option parser with arbitrary argument vectors.
//
// Input: UTF-16LE code units (pairs of bytes); a zero unit separates arguments, the first argument
// is the program path. An input of odd length runs with the diagnostic log switched on (the last
// byte is otherwise unused), so that the log file can be checked too.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_machine.h"
#include "log/log_stream.h"
#include "main/option_parser.h"
#include "state/run_settings.h"

namespace {

using vexa::fuzz::Contains;
using vexa::fuzz::Printable;

const std::vector<std::wstring> kFlags = {L"p", L"P", L"d", L"f", L"l", L"ak"};
const std::vector<std::wstring> kLongOptions = {
    L"--stop", L"--timeout", L"--kill-holders", L"--grace", L"--dry-run",
    L"--hold", L"--restore", L"--json",         L"--help",  L"--version"};
const std::vector<std::wstring> kProducts = {L"OVNCORE", L"OVNVAULT", L"OVNGATE", L"OVNLAB",
                                             L"OVNFIELD"};
// The messages that end a parse; at most one of them shows per run.
const std::vector<std::wstring> kEndMessages = {
    L"Option -d requires an argument.", L"Option -p requires an argument.",
    L"Invalid -p product argument.", L"Option -f requires at least one name argument.",
    L"Option -P requires at least one pid argument."};

std::vector<std::wstring> SplitArguments(const uint8_t* data, std::size_t size) {
  std::vector<std::wstring> args(1);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(unit);
    }
  }
  return args;
}

bool Matches(const std::wstring& arg, const std::wstring& name) {
  return arg == name || arg == L"-" + name;
}

// Index of the first argument matching the flag, or -1.
long FirstMatch(const std::vector<std::wstring>& args, const std::wstring& name) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (Matches(args[i], name)) return static_cast<long>(i);
  return -1;
}

// The values after each argument matching the flag, each run stopping at the next flag.
std::vector<std::wstring> Values(const std::vector<std::wstring>& args, const std::wstring& name) {
  std::vector<std::wstring> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!Matches(args[i], name)) continue;
    for (std::size_t j = i + 1; j < args.size() && (args[j].empty() || args[j][0] != L'-'); ++j)
      values.push_back(args[j]);
  }
  return values;
}

// The process IDs as the C library converts them (white space, sign, digits, anything after);
// false when a value holds a non-ASCII character, whose white-space class the library decides.
bool ReferencePids(const std::vector<std::wstring>& values, std::vector<uint32_t>* pids) {
  for (const auto& value : values) {
    for (wchar_t c : value)
      if (static_cast<uint32_t>(c) >= 0x80) return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long long number = std::wcstoll(value.c_str(), &end, 10);
    if (end == value.c_str() || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
      continue;
    pids->push_back(static_cast<uint32_t>(static_cast<int32_t>(number)));
  }
  return true;
}

std::string Describe(const std::vector<std::wstring>& args, const std::wstring& console) {
  std::string text = "arguments:";
  for (const auto& arg : args) text += " [" + Printable(arg) + "]";
  return text + "\nconsole: [" + Printable(console) + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;  // longer command lines add nothing but time
  vexa::sim::SimMachine& sys = vexa::fuzz::StartInput();
  const bool logOn = size % 2 == 1;
  if (logOn) {
    sys.SetEnv(L"VEXA_DEBUG", L"1");
    vexa::OpenLog();
    FUZZ_CHECK(vexa::Log().IsFileOpen(), "the log did not open");
    sys.ClearConsole();
  }

  const std::vector<std::wstring> args = SplitArguments(data, size);
  std::vector<const wchar_t*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const bool accepted = vexa::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  const vexa::RunSettings& settings = vexa::Settings();
  const std::wstring& console = sys.console;
  // Built only when a check fails, so passing inputs stay fast.
  auto what = [&] { return Describe(args, console); };

  if (args.size() < 2) {
    FUZZ_CHECK(!accepted && console.empty(), what());
    return 0;
  }

  // The long options, matched whole; the argument after one with a value is that value.
  bool anyLong = false;
  std::wstring invalidLines;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (Contains(kLongOptions, arg)) {
      anyLong = true;
      if (arg == L"--timeout" || arg == L"--grace") ++i;
      continue;
    }
    // One "Invalid flag: " line per offending argument, in order, before anything else.
    if (!arg.empty() && arg[0] == L'-' && !Contains(kFlags, arg.substr(1)))
      invalidLines += L"Invalid flag: " + arg + L"\n";
  }
  FUZZ_CHECK(console.compare(0, invalidLines.size(), invalidLines) == 0, what());
  if (!invalidLines.empty()) {
    FUZZ_CHECK(!accepted && console == invalidLines, what());
    // A direct console message never reaches the log file.
    if (logOn)
      FUZZ_CHECK(sys.ReadFileBytes(vexa::sim::kLogPath).find("Invalid flag") == std::string::npos,
                 what());
    return 0;
  }

  if (anyLong) {
    // Beside a long option no classic mode ever runs: what is accepted is --stop, --restore, or
    // --help or --version, which end the run before anything is looked at.
    if (!accepted) return 0;
    FUZZ_CHECK(console.empty(), what());
    if (settings.showHelp || settings.showVersion) return 0;
    FUZZ_CHECK(settings.runMode == vexa::VEXA_STOP || settings.runMode == vexa::VEXA_RESTORE,
               what());
    for (const auto& mode : {L"l", L"f", L"P", L"ak"})
      FUZZ_CHECK(FirstMatch(args, mode) < 0, what());
    return 0;
  }

  // Without bad flags the console holds nothing or exactly one of the messages that end a parse.
  std::wstring message;
  if (!console.empty()) {
    FUZZ_CHECK(console.back() == L'\n', what());
    message = console.substr(0, console.size() - 1);
    FUZZ_CHECK(Contains(kEndMessages, message), what());
    FUZZ_CHECK(!accepted, what());
    if (logOn) {
      // An always-on-console message also lands in the open log file.
      std::string narrow(message.begin(), message.end());
      FUZZ_CHECK(
          sys.ReadFileBytes(vexa::sim::kLogPath).find(" : " + narrow + "\r\n") != std::string::npos,
          what());
    }
  }

  // -d wins over -p: with -d present, -p is never looked at.
  const long d = FirstMatch(args, L"d");
  if (d >= 0) {
    FUZZ_CHECK(settings.productString.empty(), what());
    FUZZ_CHECK(message.find(L"-p") == std::wstring::npos, what());
    if (static_cast<std::size_t>(d) + 1 == args.size()) {
      FUZZ_CHECK(!accepted && message == kEndMessages[0], what());
    } else {
      FUZZ_CHECK(settings.productInstallDirProvided, what());
      FUZZ_CHECK(settings.installDirArg == args[static_cast<std::size_t>(d) + 1], what());
    }
  } else {
    FUZZ_CHECK(!settings.productInstallDirProvided && settings.installDirArg.empty(), what());
    if (FirstMatch(args, L"p") >= 0 && message.find(L"-p") == std::wstring::npos)
      FUZZ_CHECK(Contains(kProducts, settings.productString), what());
  }

  if (!accepted) return 0;
  // The first mode flag present decides, in the order l, f, P, ak.
  vexa::RunMode expected = vexa::VEXA_NONE;
  if (FirstMatch(args, L"l") >= 0) {
    expected = vexa::VEXA_LIST;
  } else if (FirstMatch(args, L"f") >= 0) {
    expected = vexa::VEXA_BYNAME;
  } else if (FirstMatch(args, L"P") >= 0) {
    expected = vexa::VEXA_BYPID;
  } else if (FirstMatch(args, L"ak") >= 0) {
    expected = vexa::VEXA_AUTOKILL;
  }
  FUZZ_CHECK(expected != vexa::VEXA_NONE && settings.runMode == expected, what());
  if (expected == vexa::VEXA_BYNAME) {
    FUZZ_CHECK(!settings.nameList.empty(), what());
    FUZZ_CHECK(settings.nameList == Values(args, L"f"), what());
  }
  if (expected == vexa::VEXA_BYPID) {
    FUZZ_CHECK(!settings.pidArgList.empty(), what());
    std::vector<uint32_t> pids;
    if (ReferencePids(Values(args, L"P"), &pids)) FUZZ_CHECK(settings.pidArgList == pids, what());
  }
  if (expected != vexa::VEXA_BYNAME) FUZZ_CHECK(settings.nameList.empty(), what());
  if (expected != vexa::VEXA_BYPID) FUZZ_CHECK(settings.pidArgList.empty(), what());
  return 0;
}
