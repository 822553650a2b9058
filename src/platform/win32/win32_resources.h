// Owners for the Win32 and COM resources the real platform holds, so that no path through it
// releases anything by hand: the kernel handles of win32_handles.h and the COM kinds here.
#pragma once

#include "platform/unique_resource.h"
#include "platform/win32/win32_com_api.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/windows_support.h"

namespace vexa::win32 {

/// One reference to a COM interface, released once.
template <typename T>
struct ComReferenceTraits {
  using Type = T*;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type pointer) noexcept { pointer->Release(); }
};
template <typename T>
using ComPtr = UniqueResource<ComReferenceTraits<T>>;

/// put() for calls such as CoCreateInstance that return the interface as void**.
template <typename T>
void** PutVoid(ComPtr<T>& pointer) noexcept {
  return reinterpret_cast<void**>(pointer.put());
}

/// A BSTR freed once. Only SysAllocString makes one, so COM is loaded whenever one is held.
struct BstrTraits {
  using Type = BSTR;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type bstr) noexcept { Com()->SysFreeString(bstr); }
};
using UniqueBstr = UniqueResource<BstrTraits>;

/// A copy of `text` as a BSTR; holds nothing when SysAllocString ran out of memory or COM is not
/// there.
inline UniqueBstr AllocateBstr(const wchar_t* text) noexcept {
  return UniqueBstr(Com() ? Com()->SysAllocString(text) : nullptr);
}

/// A VARIANT cleared once. It starts out VT_EMPTY, as VariantInit leaves one; a VARIANT that is
/// still empty holds nothing to clear.
struct VariantTraits {
  using Type = VARIANT;
  static Type Invalid() noexcept {
    VARIANT empty{};
    V_VT(&empty) = VT_EMPTY;
    return empty;
  }
  static bool IsValid(const Type& variant) noexcept { return V_VT(&variant) != VT_EMPTY; }
  // The copy shares what the owner's VARIANT points to (a BSTR, an interface), which is what
  // VariantClear frees.
  static void Close(Type variant) noexcept {
    if (Com()) Com()->VariantClear(&variant);
  }
};
using UniqueVariant = UniqueResource<VariantTraits>;

}  // namespace vexa::win32
