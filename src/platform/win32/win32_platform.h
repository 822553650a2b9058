// The real platform. Declared without <windows.h> so that the entry can make one.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace vexa {

std::unique_ptr<Platform> MakeWin32Platform();

}  // namespace vexa
