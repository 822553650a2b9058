// The table of the options that start with "--": what each takes, sets and excludes, and its
// help. The parser and the --help text both read it, and neither is read by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/run_settings.h"

namespace vexa {

/// What a long option needs beside it on the command line.
enum class OptionNeeds { kNothing, kStop, kStopOrRestore };

/// One option that starts with "--". The table of them is the one place that validation, parsing,
/// the conflict messages and the --help section read, so a new option is one entry.
struct LongOption {
  std::wstring name;       // "--timeout"
  std::wstring valueName;  // "<seconds>"; empty for an option without a value
  uint32_t low = 0;        // the range of the value, both ends allowed
  uint32_t high = 0;
  uint32_t RunSettings::*number = nullptr;  // the field its value sets
  bool RunSettings::*flag = nullptr;        // the field it sets to true
  RunMode mode = VEXA_NONE;                 // the run mode it selects
  OptionNeeds needs = OptionNeeds::kNothing;
  std::vector<std::wstring> excludes;  // the long options it cannot be used with
  bool excludesClassicModes = false;   // rejected beside -l, -f, -P and -ak
  std::wstring help;                   // its --help text, lines separated by '\n'
};

/// The long options, in the order --help lists them.
const std::vector<LongOption>& LongOptions();

}  // namespace vexa
