// Owns a handle obtained through the platform and closes it once.
#pragma once

#include <utility>

#include "platform/platform.h"

namespace vexa {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }
  /// Gives up ownership without closing.
  Handle release() { return std::exchange(handle_, 0); }
  /// Closes the handle held, if any, and takes `handle`. Returns CloseHandle's result (true when
  /// nothing was held).
  bool reset(Handle handle = 0) {
    bool closed = true;
    if (handle_ != 0) closed = Sys().CloseHandle(handle_);
    handle_ = handle;
    return closed;
  }

 private:
  Handle handle_ = 0;
};

}  // namespace vexa
