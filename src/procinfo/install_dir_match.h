// Whether a path or a command line names the install dir: the folder itself, not a neighbour whose
// name merely starts the same (C:\Orvane\Core2 is not C:\Orvane\Core).
#pragma once

#include <string>

namespace vexa {

/// What the text is: a path ends a folder name at a separator or at its end; a command line also
/// at a quote, a blank or one of ";,=" (as in "-Dhome=C:\Orvane\Core -jar", or a list of folders).
enum class MatchIn { kPath, kCommandLine };

/// True when `text` holds `matchDir` (letter case as the file system folds it, PathCaseKey)
/// followed by a boundary of `where`. A path is read in its long form first (LongPathForm: short
/// names, "\\?\" and '/' as the system opens them); a command line is free text and is read as
/// it is.
/// `matchDir` is the canonical install dir, without a trailing separator; an empty one matches
/// nothing.
bool ContainsInstallDir(const std::wstring& text, const std::wstring& matchDir, MatchIn where);

}  // namespace vexa
