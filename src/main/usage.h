#pragma once

#include <string>
#include <vector>

namespace vexa {

/// The usage text, exactly as PrintUsage writes it (without the final line break).
extern const wchar_t kUsageText[];
/// Writes the usage text straight to the console, then a line break, flushed.
void PrintUsage();

/// The section on the options that start with "--", which --help shows after the usage text: one
/// entry per option of the table, the exit statuses, examples and the version.
std::wstring LongOptionsText();
/// One exit status of a mode as --help gives it; the manual's table of the mode has a row for it.
struct ExitStatusHelp {
  const wchar_t* mode;  // "--stop", "--stop --dry-run", "--restore"
  int status;
  const wchar_t* meaning;
};
/// Every exit status of --stop, its dry run and --restore, in the order --help lists them.
const std::vector<ExitStatusHelp>& ExitStatusHelpRows();

/// "vexa 1.2.3", what --version shows.
std::wstring VersionText();
/// --help: the usage text, then the section on the long options, flushed.
void PrintHelp();

}  // namespace vexa
