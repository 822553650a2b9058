// Owners for the Win32 and COM resources the real platform holds, so that no path through it
// releases anything by hand.
#pragma once

#include <utility>

#include "platform/win32/win32_com_api.h"
#include "platform/win32/windows_support.h"

namespace vexa::win32 {

/// The value a kind of handle takes when it holds nothing: OpenProcess and OpenProcessToken give
/// NULL, CreateFileW and CreateToolhelp32Snapshot give INVALID_HANDLE_VALUE.
enum class InvalidValue { kNull, kInvalidHandleValue };

/// A kernel handle closed once, when its owner lets go of it. Deliberately without a conversion to
/// HANDLE: the handle leaves only through get() or release().
template <InvalidValue kInvalid>
class UniqueHandle {
 public:
  static HANDLE Invalid() noexcept {
    return kInvalid == InvalidValue::kNull ? nullptr : INVALID_HANDLE_VALUE;
  }

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Invalid(); }
  /// Gives up ownership without closing.
  HANDLE release() noexcept { return std::exchange(handle_, Invalid()); }
  /// Closes the handle held, if any, and takes `handle`. The last error survives the close, so that
  /// an owner going out of scope after a failing call leaves that call's error to the caller.
  void reset(HANDLE handle = Invalid()) noexcept {
    const HANDLE old = std::exchange(handle_, handle);
    if (old != Invalid()) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(old);
      ::SetLastError(error);
    }
  }
  /// Closes the handle held and gives the slot to a call that returns a handle through a pointer.
  HANDLE* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  HANDLE handle_ = Invalid();
};

using UniqueNullHandle = UniqueHandle<InvalidValue::kNull>;
using UniqueFileHandle = UniqueHandle<InvalidValue::kInvalidHandleValue>;

/// One reference to a COM interface, released once.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  /// Adopts a reference the caller already holds (an out-parameter of a COM call).
  explicit ComPtr(T* adopted) noexcept : pointer_(adopted) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(other.release()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  T* get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }
  T* release() noexcept { return std::exchange(pointer_, nullptr); }
  void reset(T* adopted = nullptr) noexcept {
    T* old = std::exchange(pointer_, adopted);
    if (old) old->Release();
  }
  /// Releases the reference held and gives the slot to a call that returns one.
  T** put() noexcept {
    reset();
    return &pointer_;
  }
  /// put() for calls such as CoCreateInstance that return the interface as void**.
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

 private:
  T* pointer_ = nullptr;
};

/// A BSTR freed once. Null when SysAllocString ran out of memory.
class UniqueBstr {
 public:
  explicit UniqueBstr(const wchar_t* text) noexcept
      : bstr_(Com() ? Com()->SysAllocString(text) : nullptr) {}
  ~UniqueBstr() {
    if (bstr_ != nullptr) Com()->SysFreeString(bstr_);
  }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;

  BSTR get() const noexcept { return bstr_; }
  explicit operator bool() const noexcept { return bstr_ != nullptr; }

 private:
  BSTR bstr_;
};

/// A VARIANT initialised on construction and cleared once.
class UniqueVariant {
 public:
  UniqueVariant() noexcept {
    if (Com())
      Com()->VariantInit(&variant_);
    else
      V_VT(&variant_) = VT_EMPTY;
  }
  ~UniqueVariant() {
    if (Com()) Com()->VariantClear(&variant_);
  }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  const VARIANT& get() const noexcept { return variant_; }
  /// Clears the value held and gives the VARIANT to a call that fills it.
  VARIANT* put() noexcept {
    if (Com()) Com()->VariantClear(&variant_);
    return &variant_;
  }

 private:
  VARIANT variant_;
};

/// Memory from LocalAlloc (or allocated by FormatMessageW for its caller), freed once.
class UniqueLocalMemory {
 public:
  UniqueLocalMemory() noexcept = default;
  explicit UniqueLocalMemory(HLOCAL memory) noexcept : memory_(memory) {}
  ~UniqueLocalMemory() { ::LocalFree(memory_); }
  UniqueLocalMemory(const UniqueLocalMemory&) = delete;
  UniqueLocalMemory& operator=(const UniqueLocalMemory&) = delete;

  HLOCAL get() const noexcept { return memory_; }
  explicit operator bool() const noexcept { return memory_ != nullptr; }
  /// The slot for FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER, which stores the pointer to
  /// the text it allocated where the buffer argument points.
  HLOCAL* put() noexcept {
    ::LocalFree(std::exchange(memory_, nullptr));
    return &memory_;
  }

 private:
  HLOCAL memory_ = nullptr;
};

}  // namespace vexa::win32
