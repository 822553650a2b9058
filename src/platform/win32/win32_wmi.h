// WMI of the real platform: the WBEM interfaces behind the Wmi* interfaces of the seam.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace vexa::win32 {

/// CoCreateInstance(CLSID_WbemLocator, null, CLSCTX_INPROC_SERVER, IID_IWbemLocator, ...); on
/// success `*locator` owns the new locator.
int32_t CreateWin32WbemLocator(std::unique_ptr<WmiLocator>* locator);

}  // namespace vexa::win32
