// Owns a service-manager or service handle and closes it once, with CloseServiceHandle.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace vexa {

class ServiceHandle {
 public:
  ServiceHandle() = default;
  explicit ServiceHandle(Handle handle) : handle_(handle) {}
  ~ServiceHandle() { reset(); }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ServiceHandle(ServiceHandle&& other) noexcept : handle_(other.release()) {}
  ServiceHandle& operator=(ServiceHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }
  /// Gives up ownership without closing.
  Handle release() { return std::exchange(handle_, 0); }
  /// Closes the handle held, if any, and takes `handle`; false when closing failed.
  bool reset(Handle handle = 0) {
    bool closed = true;
    if (handle_ != 0) closed = Sys().CloseServiceHandle(handle_);
    handle_ = handle;
    return closed;
  }

 private:
  Handle handle_ = 0;
};

}  // namespace vexa
