// The names of the lock of an install dir, apart from the lock itself so that a test program can
// take the lock as another run would.
#pragma once

#include <string>

namespace vexa {

/// The name of the lock of an install dir, "Global\vexa-run-<16 hex digits>", from a hash of its
/// canonical path case-folded as install dirs are matched: every spelling of one folder gets the
/// same lock, and no part of a path reaches the object namespace, where a backslash would name a
/// directory that another program could have made.
std::wstring RunLockName(const std::wstring& matchDir);
/// The name of the section beside the lock that holds the process ID of the run holding it.
std::wstring RunLockHolderName(const std::wstring& matchDir);

}  // namespace vexa
