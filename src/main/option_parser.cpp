#include "main/option_parser.h"

#include "log/log_stream.h"
#include "state/run_settings.h"

namespace vexa {

const std::vector<std::wstring> kProductCodes = {L"OVNCORE", L"OVNVAULT", L"OVNGATE", L"OVNLAB",
                                                 L"OVNFIELD"};

namespace {
const std::vector<std::wstring> kAllowedFlags = {L"p", L"P", L"d", L"f", L"l", L"ak"};
// Long options are matched whole, so that no bare word given to -f can be taken for one.
const std::vector<std::wstring> kLongOptions = {L"--stop",  L"--timeout", L"--kill-holders",
                                                L"--grace", L"--help",    L"--dry-run",
                                                L"--json",  L"--hold",    L"--restore"};
const std::vector<std::wstring> kLongOptionsWithValue = {L"--timeout", L"--grace"};
constexpr uint32_t kMaxTimeoutSeconds = 3600;
constexpr uint32_t kMaxGraceSeconds = 600;

bool Contains(const std::vector<std::wstring>& list, const std::wstring& text) {
  for (const auto& item : list)
    if (item == text) return true;
  return false;
}
}  // namespace

bool OptionParser::IsFlag(const std::wstring& arg) { return !arg.empty() && arg[0] == L'-'; }

bool OptionParser::MatchesFlag(const std::wstring& arg, const std::wstring& name) {
  if (arg == name) return true;
  return arg.size() == name.size() + 1 && arg[0] == L'-' && arg.compare(1, name.size(), name) == 0;
}

bool OptionParser::IsAllowedFlag(const std::wstring& arg,
                                 const std::vector<std::wstring>& allowed) {
  std::wstring rest = IsFlag(arg) ? arg.substr(1) : arg;
  for (const auto& name : allowed)
    if (rest == name) return true;
  return false;
}

bool OptionParser::ValidateFlags(const std::vector<std::wstring>& allowed) const {
  bool result = true;
  for (const auto& arg : args_) {
    if (IsFlag(arg) && !IsAllowedFlag(arg, allowed)) {
      ConsoleLine(L"Invalid flag: " + arg);
      result = false;
    }
  }
  return result;
}

bool OptionParser::ValidateFlags(const std::vector<std::wstring>& allowed,
                                 const std::vector<std::wstring>& longOptions,
                                 const std::vector<std::wstring>& longOptionsWithValue) const {
  bool result = true;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::wstring& arg = args_[i];
    if (Contains(longOptions, arg)) {
      if (Contains(longOptionsWithValue, arg)) ++i;
      continue;
    }
    if (IsFlag(arg) && !IsAllowedFlag(arg, allowed)) {
      ConsoleLine(L"Invalid flag: " + arg);
      result = false;
    }
  }
  return result;
}

bool OptionParser::HasLongOption(const std::wstring& option) const {
  return Contains(args_, option);
}

bool OptionParser::GetLongOptionValue(const std::wstring& option, std::wstring* value) const {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] != option) continue;
    if (i + 1 >= args_.size()) return false;
    *value = args_[i + 1];
    return true;
  }
  return false;
}

bool OptionParser::HasFlag(const std::wstring& name) const {
  for (const auto& arg : args_)
    if (MatchesFlag(arg, name)) return true;
  return false;
}

bool OptionParser::GetFlagValue(const std::wstring& name, std::wstring* value) const {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (!MatchesFlag(args_[i], name)) continue;
    if (i + 1 >= args_.size()) return false;
    *value = args_[i + 1];
    return true;
  }
  return false;
}

std::vector<std::wstring> OptionParser::GetFlagValues(const std::wstring& name) const {
  std::vector<std::wstring> values;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (!MatchesFlag(args_[i], name)) continue;
    for (std::size_t j = i + 1; j < args_.size() && !IsFlag(args_[j]); ++j)
      values.push_back(args_[j]);
  }
  return values;
}

bool ConvertPid(const std::wstring& text, int32_t* value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  int64_t number = 0;
  bool anyDigit = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    anyDigit = true;
    number = number * 10 + (text[i] - L'0');
    if (number > 2147483648LL) return false;  // keep the accumulator bounded
  }
  if (!anyDigit) return false;
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

std::vector<uint32_t> ParsePidList(const OptionParser& parser, const std::wstring& name) {
  std::vector<uint32_t> pids;
  for (const auto& value : parser.GetFlagValues(name)) {
    int32_t number;
    if (ConvertPid(value, &number)) pids.push_back(static_cast<uint32_t>(number));
  }
  return pids;
}

bool IsValidProduct(const std::wstring& code) {
  for (const auto& product : kProductCodes)
    if (code == product) return true;
  return false;
}

namespace {
// Digits only, no sign, no unit; at most nine of them, so that the value cannot overflow.
bool ParseWholeNumber(const std::wstring& text, uint32_t low, uint32_t high, uint32_t* number) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint32_t>(c - L'0');
  }
  if (value < low || value > high) return false;
  *number = value;
  return true;
}
}  // namespace

bool ParseTimeoutSeconds(const std::wstring& text, uint32_t* seconds) {
  return ParseWholeNumber(text, 1, kMaxTimeoutSeconds, seconds);
}

bool ParseGraceSeconds(const std::wstring& text, uint32_t* seconds) {
  return ParseWholeNumber(text, 0, kMaxGraceSeconds, seconds);
}

bool ParseCommandLine(int argc, const wchar_t* const* argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : L"");
  OptionParser parser(std::move(args));
  if (parser.Count() < 2) return false;
  if (!parser.ValidateFlags(kAllowedFlags, kLongOptions, kLongOptionsWithValue)) return false;

  RunSettings& settings = RunSettingsWriter::Settings();
  if (parser.HasLongOption(L"--help")) {
    settings.showHelp = true;
    return true;
  }
  if (parser.HasFlag(L"d")) {
    if (!parser.GetFlagValue(L"d", &settings.installDirArg)) {
      LogAlways() << L"Option -d requires an argument." << EndLine;
      return false;
    }
    settings.productInstallDirProvided = true;
  } else if (parser.HasFlag(L"p")) {
    if (!parser.GetFlagValue(L"p", &settings.productString)) {
      LogAlways() << L"Option -p requires an argument." << EndLine;
      return false;
    }
    if (!IsValidProduct(settings.productString)) {
      LogAlways() << L"Invalid -p product argument." << EndLine;
      return false;
    }
  }

  if (parser.HasLongOption(L"--timeout")) {
    std::wstring value;
    if (!parser.GetLongOptionValue(L"--timeout", &value)) {
      LogAlways() << L"Option --timeout requires an argument." << EndLine;
      return false;
    }
    if (!ParseTimeoutSeconds(value, &settings.stopTimeoutSeconds)) {
      LogAlways() << L"Invalid value for --timeout: " << value
                  << L". A whole number from 1 to 3600 is expected." << EndLine;
      return false;
    }
  }
  if (parser.HasLongOption(L"--grace")) {
    std::wstring value;
    if (!parser.GetLongOptionValue(L"--grace", &value)) {
      LogAlways() << L"Option --grace requires an argument." << EndLine;
      return false;
    }
    if (!ParseGraceSeconds(value, &settings.stopGraceSeconds)) {
      LogAlways() << L"Invalid value for --grace: " << value
                  << L". A whole number from 0 to 600 is expected." << EndLine;
      return false;
    }
  }
  settings.killHolders = parser.HasLongOption(L"--kill-holders");

  // Each option that only makes sense beside another says so on its own, before any mode runs.
  const bool stop = parser.HasLongOption(L"--stop");
  const bool restore = parser.HasLongOption(L"--restore");
  if (stop && restore) {
    LogAlways() << L"Options --stop and --restore cannot be used together." << EndLine;
    return false;
  }
  settings.dryRun = parser.HasLongOption(L"--dry-run");
  if (settings.dryRun && !stop) {
    LogAlways() << L"Option --dry-run requires --stop." << EndLine;
    return false;
  }
  settings.hold = parser.HasLongOption(L"--hold");
  if (settings.hold && !stop) {
    LogAlways() << L"Option --hold requires --stop." << EndLine;
    return false;
  }
  settings.json = parser.HasLongOption(L"--json");
  if (settings.json && !stop && !restore) {
    LogAlways() << L"Option --json requires --stop or --restore." << EndLine;
    return false;
  }

  if (parser.HasFlag(L"l")) {
    settings.runMode = VEXA_LIST;
    return true;
  }
  if (parser.HasFlag(L"f")) {
    settings.runMode = VEXA_BYNAME;
    settings.nameList = parser.GetFlagValues(L"f");
    if (settings.nameList.empty()) {
      LogAlways() << L"Option -f requires at least one name argument." << EndLine;
      return false;
    }
    return true;
  }
  if (parser.HasFlag(L"P")) {
    settings.runMode = VEXA_BYPID;
    settings.pidArgList = ParsePidList(parser, L"P");
    if (settings.pidArgList.empty()) {
      LogAlways() << L"Option -P requires at least one pid argument." << EndLine;
      return false;
    }
    return true;
  }
  if (parser.HasFlag(L"ak")) {
    settings.runMode = VEXA_AUTOKILL;
    return true;
  }
  if (stop) {
    settings.runMode = VEXA_STOP;
    return true;
  }
  if (restore) {
    settings.runMode = VEXA_RESTORE;
    return true;
  }
  return false;
}

}  // namespace vexa
