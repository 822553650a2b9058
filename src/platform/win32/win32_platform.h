// The real platform. Declared without <windows.h> so that the entry can make one.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace vexa {

/// Makes the system folder the only place the process loads DLLs from by bare name, so that none
/// planted beside the executable or in the current folder is ever run. The program's first call.
void LoadDllsFromSystemFolderOnly();

std::unique_ptr<Platform> MakeWin32Platform();

}  // namespace vexa
