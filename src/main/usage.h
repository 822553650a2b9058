#pragma once

#include <string>

namespace vexa {

/// The usage text, exactly as PrintUsage writes it (without the final line break).
extern const wchar_t kUsageText[];
/// Writes the usage text straight to the console, then a line break, flushed.
void PrintUsage();

/// The section on the options that start with "--", which --help shows after the usage text: one
/// entry per option of the table, the exit statuses, examples and the version.
std::wstring LongOptionsText();
/// "vexa 1.2.3", what --version shows.
std::wstring VersionText();
/// --help: the usage text, then the section on the long options, flushed.
void PrintHelp();

}  // namespace vexa
