// Owns a service-manager or service handle and closes it once, with CloseServiceHandle.
#pragma once

#include "platform/platform.h"
#include "platform/unique_resource.h"

namespace vexa {

/// A service-manager or service handle of the platform seam, closed through
/// Sys().CloseServiceHandle; reset() tells whether the close succeeded.
struct ServiceHandleTraits {
  using Type = ScHandle;
  static Type Invalid() noexcept { return ScHandle(); }
  static bool Close(Type handle) { return Sys().CloseServiceHandle(handle); }
};

using ServiceHandle = UniqueResource<ServiceHandleTraits>;

}  // namespace vexa
