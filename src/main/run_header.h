#pragma once

namespace vexa {

/// With the debug switch on, records the settings of the run and warns when the executable lies
/// outside the install dir. Does nothing at all otherwise.
void LogRunHeader(int argc, const wchar_t* const* argv);

}  // namespace vexa
