// The letter case of paths as the file system sees it: NTFS takes two names for one when they
// are the same after its upcase table, for every letter, not only 'A' to 'Z'. Every comparison of
// paths (membership, services, holders, the proof, the journal, the lock) folds through here.
#pragma once

#include <string>

namespace vexa {

/// The key of a path's letter case: `path` through the system's upcase table (the seam's
/// UpcaseText), then 'A' to 'Z' as 'a' to 'z', so that an ASCII path keeps the key it always had.
/// Two paths the file system takes for one name have one key; the length is that of `path`. Needs
/// the platform to be set.
std::wstring PathCaseKey(std::wstring path);

/// True when `a` and `b` name the same path, letter case as the file system folds it.
bool SamePathCase(const std::wstring& a, const std::wstring& b);

}  // namespace vexa
