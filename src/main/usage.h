#pragma once

#include <string>

namespace vexa {

/// The usage text, exactly as PrintUsage writes it (without the final line break).
extern const wchar_t kUsageText[];
/// Writes the usage text straight to the console, then a line break, flushed.
void PrintUsage();

}  // namespace vexa
