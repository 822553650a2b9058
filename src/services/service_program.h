// The program the service manager starts for a service, found from its image path as the manager
// finds it, so that whether a service belongs is decided on what Windows would run.
#pragma once

#include <string>

namespace vexa {

/// The program the service manager starts for `imagePath` (the image path as QueryServiceConfig
/// gives it), or empty when that cannot be told.
///
/// %NAME% is replaced by the variable's value from vexa's environment first (an unset one stays
/// as it is); a "\??\" or "\\?\" before a drive or share is dropped and "\SystemRoot\" stands for
/// the Windows folder. The candidates are then, quoted, the quoted text alone; unquoted, every
/// prefix that ends at a blank or at the end, shortest first. Each gets ".exe" when its last
/// component has no extension. A lone candidate is the program whether or not it exists: it is all
/// the manager could start. Of several, the program is the first that names an existing file.
/// Among several, the program is not known when none exists (nothing would start from there, and
/// what runs may have started from any of them), when a file query fails for another reason than
/// the file not being there, or when a candidate is not a full path (the system would look for it
/// in folders of its own).
std::wstring ResolveServiceProgram(const std::wstring& imagePath);

}  // namespace vexa
