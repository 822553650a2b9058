// The command-line grammar: flags, their values, the install-dir source and the run mode.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "main/long_options.h"
#include "state/run_settings.h"

namespace vexa {

struct RunRefusal;

/// Answers questions about single flags over the whole argument vector, program path included.
class OptionParser {
 public:
  explicit OptionParser(std::vector<std::wstring> args) : args_(std::move(args)) {}

  std::size_t Count() const { return args_.size(); }
  /// Where the long options of the table stand, in command-line order: an argument that is
  /// exactly an option's name ("--stop"; a bare word never is one), the argument after an option
  /// with a value being its value, whatever it looks like.
  std::vector<std::pair<const LongOption*, std::size_t>> FindLongOptions() const;
  /// The arguments that start with '-' and name neither an allowed flag nor a long option (nor
  /// are a long option's value), in order.
  std::vector<std::wstring> InvalidFlags(const std::vector<std::wstring>& allowed) const;
  const std::wstring& At(std::size_t index) const { return args_[index]; }
  /// True when some argument is exactly `name` or '-' followed by `name`.
  bool HasFlag(const std::wstring& name) const;
  /// The argument after the first one that matches the flag, whatever it is.
  bool GetFlagValue(const std::wstring& name, std::wstring* value) const;
  /// The arguments after each match of the flag, up to the next flag.
  std::vector<std::wstring> GetFlagValues(const std::wstring& name) const;

  static bool IsFlag(const std::wstring& arg);
  static bool MatchesFlag(const std::wstring& arg, const std::wstring& name);
  static bool IsAllowedFlag(const std::wstring& arg, const std::vector<std::wstring>& allowed);

 private:
  std::vector<std::wstring> args_;
};

/// The process IDs after the flag, each converted like a signed decimal; values that are not
/// numbers or do not fit 32 bits are dropped.
std::vector<uint32_t> ParsePidList(const OptionParser& parser, const std::wstring& name);
/// Converts as described for ParsePidList; false when no digit is read or it does not fit.
bool ConvertPid(const std::wstring& text, int32_t* value);
bool IsValidProduct(const std::wstring& code);
/// The value of a long option: a whole number in its range, digits only.
bool ParseOptionValue(const LongOption& option, const std::wstring& text, uint32_t* number);

/// The product codes accepted by -p, in the order they are compared.
extern const std::vector<std::wstring> kProductCodes;

/// Fills the run settings from the command line; false when it is rejected, with the lines that
/// say why in `refusal`. A line without any long option is read as the classic modes read it.
bool ParseCommandLine(int argc, const wchar_t* const* argv, RunRefusal* refusal);
/// As above, writing the lines of a rejection to the console (and the log) at once.
bool ParseCommandLine(int argc, const wchar_t* const* argv);

}  // namespace vexa
