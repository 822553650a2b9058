// The image path of an open process as the kernel records it: what a process cannot change about
// itself, unlike the strings of its environment block.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vexa {

/// Letter case ignored, as the file system compares paths.
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b);

/// GetProcessImageFileNameW, read whole however long it is: the device form
/// ("\Device\HarddiskVolume3\..."). false when the system does not tell.
bool ReadDeviceImagePath(Handle process, std::wstring* devicePath);

/// QueryFullProcessImageNameW, read whole however long it is: the same image path in drive form
/// ("C:\..."), in one question to the system, where the device form would need the drive letters'
/// devices to be turned back. false when the system does not tell it in that form.
bool ReadKernelImagePath(Handle process, std::wstring* drivePath);

}  // namespace vexa
