// The restarters of an install dir that no parent shows: the Run and RunOnce values that start a
// program of it at the next logon. Read through the seam once per run; nothing is changed.
#pragma once

#include <string>
#include <vector>

#include "stop/facts/inventory.h"

namespace vexa {

/// The program a command starts: the text between its first pair of quotes when it begins with
/// one, else up to the end of the first ".exe" (or other name) that a blank or the end follows,
/// else up to the first blank.
std::wstring ProgramOfCommand(const std::wstring& command);

/// The Run and RunOnce values of HKLM and of every profile loaded under HKU, and the same under
/// their Wow6432Node keys, whose command names `installDir` (canonical) as a process's command
/// line would. A key that does not exist holds none; one that cannot be read is logged.
std::vector<RestarterFacts> ReadRunValues(const std::wstring& installDir);

}  // namespace vexa
