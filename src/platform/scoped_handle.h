// Owns a handle obtained through the platform and closes it once.
#pragma once

#include "platform/platform.h"
#include "platform/unique_resource.h"

namespace vexa {

/// A process or token handle of the platform seam, closed through Sys().CloseHandle. The close's
/// result comes back from reset(), for the callers that report a failed close.
struct PlatformHandleTraits {
  using Type = Handle;
  static Type Invalid() noexcept { return Handle(); }
  static bool Close(Type handle) { return Sys().CloseHandle(handle); }
};

using ScopedHandle = UniqueResource<PlatformHandleTraits>;

}  // namespace vexa
