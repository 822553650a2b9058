// The command-line grammar: flags, their values, the install-dir source and the run mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

/// Answers questions about single flags over the whole argument vector, program path included.
class OptionParser {
 public:
  explicit OptionParser(std::vector<std::wstring> args) : args_(std::move(args)) {}

  std::size_t Count() const { return args_.size(); }
  /// True when every argument that starts with '-' names an allowed flag; writes "Invalid flag: "
  /// for each one that does not.
  bool ValidateFlags(const std::vector<std::wstring>& allowed) const;
  /// As above, and an argument that is exactly one of `longOptions` is allowed too; the argument
  /// after one of `longOptionsWithValue` is its value, whatever it looks like.
  bool ValidateFlags(const std::vector<std::wstring>& allowed,
                     const std::vector<std::wstring>& longOptions,
                     const std::vector<std::wstring>& longOptionsWithValue) const;
  /// True when some argument is exactly `option` ("--stop"): a bare word never matches one.
  bool HasLongOption(const std::wstring& option) const;
  /// The argument after the first one that is exactly `option`; false when there is none.
  bool GetLongOptionValue(const std::wstring& option, std::wstring* value) const;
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
/// A --timeout value: a whole number from 1 to 3600, digits only.
bool ParseTimeoutSeconds(const std::wstring& text, uint32_t* seconds);
/// A --grace value: a whole number from 0 to 600, digits only.
bool ParseGraceSeconds(const std::wstring& text, uint32_t* seconds);

/// The product codes accepted by -p, in the order they are compared.
extern const std::vector<std::wstring> kProductCodes;

/// Fills the run settings from the command line; false when it is rejected.
bool ParseCommandLine(int argc, const wchar_t* const* argv);

}  // namespace vexa
