// The COM and OLE automation calls of the WMI provider, looked up in ole32 and oleaut32 when they
// are first needed rather than imported.
//
// Importing them would load both libraries, and with them user32 and gdi32, into every run of the
// tool, although only a run with the WMI provider calls any of them; loading those costs a short
// run more than the rest of its work (tens of milliseconds under Wine).
#pragma once

#include "platform/win32/windows_support.h"

namespace vexa::win32 {

struct ComApi {
  decltype(&::CoInitializeEx) CoInitializeEx;
  decltype(&::CoInitializeSecurity) CoInitializeSecurity;
  decltype(&::CoUninitialize) CoUninitialize;
  decltype(&::CoCreateInstance) CoCreateInstance;
  decltype(&::CoSetProxyBlanket) CoSetProxyBlanket;
  decltype(&::SysAllocString) SysAllocString;
  decltype(&::SysFreeString) SysFreeString;
  decltype(&::SysStringLen) SysStringLen;
  decltype(&::VariantInit) VariantInit;
  decltype(&::VariantClear) VariantClear;
};

/// The calls, loaded on the first use; null when a library or one of the calls is missing, with
/// the last error of the failed look-up.
const ComApi* Com();

/// The HRESULT for a missing library: the last error of its failed look-up as an HRESULT.
HRESULT ComUnavailable();

}  // namespace vexa::win32
