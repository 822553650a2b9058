#include "main/option_parser.h"

#include "main/refusal.h"
#include "state/run_settings.h"

namespace vexa {

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this file.
const std::vector<std::wstring> kProductCodes = {L"OVNCORE", L"OVNVAULT", L"OVNGATE", L"OVNLAB",
                                                 L"OVNFIELD"};

namespace {
// Written without the dash because IsAllowedFlag strips one before it compares. A single-dash flag
// missing here is refused before any other rule looks at it.
const std::vector<std::wstring> kAllowedFlags = {L"p", L"P", L"d", L"f", L"l", L"ak"};
// The flags that select a classic mode, in the order in which the first present one decides.
const std::vector<std::wstring> kClassicModeFlags = {L"l", L"f", L"P", L"ak"};

// Matches the whole argument only, so "--timeout=5" is not found and ends up as an invalid flag.
// The result points into the static table, which lets callers compare options by address.
const LongOption* FindLongOption(const std::wstring& name) {
  for (const LongOption& option : LongOptions())
    if (option.name == name) return &option;
  return nullptr;
}

// Digits only, no sign, no unit; at most nine of them, so that the value cannot overflow.
bool ParseWholeNumber(const std::wstring& text, uint32_t low, uint32_t high, uint32_t* number) {
  // Leading zeros count towards the nine: "0000000005" is refused although its value is 5.
  if (text.empty() || text.size() > 9) return false;
  uint32_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint32_t>(c - L'0');
  }
  // The result is stored only after this check, so 3601 for --timeout leaves the setting as it
  // was.
  if (value < low || value > high) return false;
  *number = value;
  return true;
}
}  // namespace

bool OptionParser::IsFlag(const std::wstring& arg) { return !arg.empty() && arg[0] == L'-'; }

// Accepts the bare name or the name behind exactly one dash. For "ak", "-ak" has the required
// length 3, while "--ak" has 4 and fails.
bool OptionParser::MatchesFlag(const std::wstring& arg, const std::wstring& name) {
  if (arg == name) return true;
  return arg.size() == name.size() + 1 && arg[0] == L'-' && arg.compare(1, name.size(), name) == 0;
}

bool OptionParser::IsAllowedFlag(const std::wstring& arg,
                                 const std::vector<std::wstring>& allowed) {
  // Only one dash goes, so "--l" becomes "-l" and matches no allowed name.
  std::wstring rest = IsFlag(arg) ? arg.substr(1) : arg;
  for (const auto& name : allowed)
    if (rest == name) return true;
  return false;
}

// Pairs each option with its index so that the caller can read the value at the next position.
std::vector<std::pair<const LongOption*, std::size_t>> OptionParser::FindLongOptions() const {
  std::vector<std::pair<const LongOption*, std::size_t>> found;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const LongOption* option = FindLongOption(args_[i]);
    if (option == nullptr) continue;
    found.emplace_back(option, i);
    // Skips the value, so in "--timeout --stop" the second word is a value and not an option. If
    // the option is last, this runs past the end and the loop stops; ParseCommandLine then notices
    // the missing value.
    if (!option->valueName.empty()) ++i;
  }
  return found;
}

std::vector<std::wstring> OptionParser::InvalidFlags(
    const std::vector<std::wstring>& allowed) const {
  std::vector<std::wstring> invalid;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::wstring& arg = args_[i];
    if (const LongOption* option = FindLongOption(arg)) {
      // Must skip the same values as FindLongOptions. That way "--timeout -5" is reported as a bad
      // value, not as a bad flag. Values of single-dash flags are not skipped, so "-d -x" reports
      // -x.
      if (!option->valueName.empty()) ++i;
      continue;
    }
    if (IsFlag(arg) && !IsAllowedFlag(arg, allowed)) invalid.push_back(arg);
  }
  return invalid;
}

bool OptionParser::HasFlag(const std::wstring& name) const {
  for (const auto& arg : args_)
    if (MatchesFlag(arg, name)) return true;
  return false;
}

// False means either no match or a match with nothing behind it, and the output is untouched in
// both cases. Callers ask HasFlag first to tell the two apart.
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
    // Only a leading dash ends the run, and i does not move past the values taken. A bare flag
    // name among them therefore starts a second run: "-f a f b" gives a, f, b, b.
    for (std::size_t j = i + 1; j < args_.size() && !IsFlag(args_[j]); ++j)
      values.push_back(args_[j]);
  }
  return values;
}

// Reads leading white space, one optional sign and then digits, and ignores whatever follows them,
// so "12x" gives 12.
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
    // The bound is one above INT32_MAX because the sign is applied later: 2147483648 must survive
    // here for -2147483648 to convert, and without a minus the range check below refuses it.
    if (number > 2147483648LL) return false;  // keep the accumulator bounded
  }
  if (!anyDigit) return false;
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Keeps order and duplicates. A negative number keeps its bit pattern, so " -1" becomes
// 4294967295.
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

bool ParseOptionValue(const LongOption& option, const std::wstring& text, uint32_t* number) {
  return ParseWholeNumber(text, option.low, option.high, number);
}

namespace {

// Has to name the same options that NeedsMet tests, or the refusal would ask for the wrong one.
const wchar_t* NeedsText(OptionNeeds needs) {
  switch (needs) {
    case OptionNeeds::kNothing:
      return L"";
    case OptionNeeds::kStop:
      return L"--stop";
    case OptionNeeds::kStopOrRestore:
      return L"--stop or --restore";
  }
  return L"";
}

bool NeedsMet(OptionNeeds needs, bool stop, bool restore) {
  switch (needs) {
    case OptionNeeds::kNothing:
      return true;
    case OptionNeeds::kStop:
      return stop;
    case OptionNeeds::kStopOrRestore:
      return stop || restore;
  }
  return true;
}

std::wstring PairText(const std::wstring& first, const std::wstring& second) {
  return L"Options " + first + L" and " + second + L" cannot be used together.";
}

// The classic modes: the first of -l, -f, -P and -ak present decides, with or without the dash.
bool ParseClassicMode(const OptionParser& parser, RunSettings& settings, RunRefusal* refusal) {
  // HasFlag looks at every argument, values included, so "-f l" is list mode.
  if (parser.HasFlag(L"l")) {
    settings.runMode = VEXA_LIST;
    return true;
  }
  if (parser.HasFlag(L"f")) {
    // Set before the names are checked, so a refused -f still leaves this mode in the settings; -P
    // behaves alike.
    settings.runMode = VEXA_BYNAME;
    settings.nameList = parser.GetFlagValues(L"f");
    if (settings.nameList.empty()) {
      refusal->Add(L"Option -f requires at least one name argument.");
      return false;
    }
    return true;
  }
  if (parser.HasFlag(L"P")) {
    settings.runMode = VEXA_BYPID;
    settings.pidArgList = ParsePidList(parser, L"P");
    if (settings.pidArgList.empty()) {
      refusal->Add(L"Option -P requires at least one pid argument.");
      return false;
    }
    return true;
  }
  if (parser.HasFlag(L"ak")) {
    settings.runMode = VEXA_AUTOKILL;
    return true;
  }
  // No mode was found: the line is rejected without a message.
  return false;
}

}  // namespace

bool ParseCommandLine(int argc, const wchar_t* const* argv, RunRefusal* refusal) {
  *refusal = RunRefusal();
  std::vector<std::wstring> args;
  // A null entry becomes an empty argument, which keeps the later positions in step with argv.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : L"");
  OptionParser parser(std::move(args));
  if (parser.Count() < 2) return false;
  const std::vector<std::wstring> invalid = parser.InvalidFlags(kAllowedFlags);
  for (const std::wstring& arg : invalid) refusal->AddConsoleOnly(L"Invalid flag: " + arg);
  if (!invalid.empty()) return false;

  const auto given = parser.FindLongOptions();
  auto has = [&given](const std::wstring& name) {
    for (const auto& entry : given)
      if (entry.first->name == name) return true;
    return false;
  };
  // Compares table addresses, and stops at the first repeat, so two values for one option never
  // compete.
  for (std::size_t i = 0; i < given.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (given[j].first != given[i].first) continue;
      refusal->Add(L"Option " + given[i].first->name + L" is given twice.");
      return false;
    }
  }
  // Each pair of long options that exclude each other says so, in the table's order.
  for (const LongOption& option : LongOptions()) {
    if (!has(option.name)) continue;
    for (const std::wstring& other : option.excludes)
      if (has(other)) refusal->Add(PairText(option.name, other));
  }
  // Conflicts are gathered first: "--json --help --version" yields two lines. Up to here the
  // settings are untouched.
  if (!refusal->lines.empty()) return false;

  RunSettings& settings = RunSettingsWriter::Settings();
  if (has(L"--help")) {
    settings.showHelp = true;
    return true;
  }
  if (has(L"--version")) {
    settings.showVersion = true;
    return true;
  }
  // With -d present, -p is not read at all, so even an unknown product beside it is accepted.
  if (parser.HasFlag(L"d")) {
    if (!parser.GetFlagValue(L"d", &settings.installDirArg)) {
      refusal->Add(L"Option -d requires an argument.");
      return false;
    }
    // Records that a directory was given, which an empty installDirArg alone could not show.
    settings.productInstallDirProvided = true;
  } else if (parser.HasFlag(L"p")) {
    if (!parser.GetFlagValue(L"p", &settings.productString)) {
      refusal->Add(L"Option -p requires an argument.");
      return false;
    }
    if (!IsValidProduct(settings.productString)) {
      refusal->Add(L"Invalid -p product argument.");
      return false;
    }
  }

  // The values, then the switches and the modes, in the table's order.
  for (const LongOption& option : LongOptions()) {
    // The table is the outer loop, so "--grace 700 --timeout 0" reports --timeout, the earlier
    // entry.
    for (const auto& [entry, at] : given) {
      if (entry != &option || option.valueName.empty()) continue;
      if (at + 1 >= parser.Count()) {
        refusal->Add(L"Option " + option.name + L" requires an argument.");
        return false;
      }
      const std::wstring& value = parser.At(at + 1);
      if (!ParseOptionValue(option, value, &(settings.*option.number))) {
        refusal->Add(L"Invalid value for " + option.name + L": " + value +
                     L". A whole number from " + std::to_wstring(option.low) + L" to " +
                     std::to_wstring(option.high) + L" is expected.");
        return false;
      }
    }
  }
  // Runs before the companion check, so a lone --dry-run sets its field and is then refused.
  for (const auto& entry : given) {
    if (entry.first->flag != nullptr) settings.*entry.first->flag = true;
  }

  // Each option that only makes sense beside another says so on its own, before any mode runs.
  const bool stop = has(L"--stop");
  const bool restore = has(L"--restore");
  for (const LongOption& option : LongOptions()) {
    if (!has(option.name) || NeedsMet(option.needs, stop, restore)) continue;
    refusal->Add(L"Option " + option.name + L" requires " + NeedsText(option.needs) + L".");
    return false;
  }

  // A long option beside a classic mode would let that mode run in its place.
  std::wstring classic;
  // Keeps the first matching argument as typed, so the conflict message shows "-l" or "l" as the
  // user wrote it.
  for (std::size_t i = 0; i < parser.Count() && classic.empty(); ++i)
    for (const std::wstring& name : kClassicModeFlags)
      if (OptionParser::MatchesFlag(parser.At(i), name)) classic = parser.At(i);
  if (!classic.empty()) {
    for (const auto& entry : given)
      if (entry.first->excludesClassicModes) refusal->Add(PairText(entry.first->name, classic));
    if (!refusal->lines.empty()) return false;
  }

  if (given.empty() || !classic.empty()) return ParseClassicMode(parser, settings, refusal);
  // At most one entry has a mode: --stop and --restore exclude each other and repeats were refused
  // above.
  for (const auto& entry : given) {
    if (entry.first->mode == VEXA_NONE) continue;
    settings.runMode = entry.first->mode;
    return true;
  }
  return false;
}

bool ParseCommandLine(int argc, const wchar_t* const* argv) {
  RunRefusal refusal;
  const bool accepted = ParseCommandLine(argc, argv, &refusal);
  // Every path that adds a line also returns false, so an accepted command line has nothing to
  // write.
  WriteRefusalLines(refusal);
  return accepted;
}

}  // namespace vexa
