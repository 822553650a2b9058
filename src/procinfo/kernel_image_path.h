// The image path of an open process as the kernel records it: what a process cannot change about
// itself, unlike the strings of its environment block.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vexa {

/// Letter case ignored, as the file system compares paths.
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b);

/// GetProcessImageFileNameW, read whole however long it is: the device form
/// ("\Device\HarddiskVolume3\..."). false when the system does not tell.
bool ReadDeviceImagePath(Handle process, std::wstring* devicePath);

/// The device form of a path turned back into its drive form through the drive letters'
/// QueryDosDevice targets; false when no drive maps it.
bool DrivePathOfDevicePath(const std::wstring& devicePath, std::wstring* drivePath);

/// Both of the above: the kernel's image path of `process` in drive form.
bool ReadKernelImagePath(Handle process, std::wstring* drivePath);

/// The drive letters' devices, asked of the system once, on the first path turned back, for a
/// reader that turns back the image path of every process of the machine.
class DriveMap {
 public:
  /// As DrivePathOfDevicePath, from the devices the first call read.
  bool DrivePathOf(const std::wstring& devicePath, std::wstring* drivePath);
  /// ReadDeviceImagePath, then DrivePathOf.
  bool ReadKernelImagePath(Handle process, std::wstring* drivePath);

 private:
  bool read_ = false;
  std::vector<std::pair<std::wstring, std::wstring>> drives_;  // device, drive ("C:")
  std::wstring devicePath_;
};

}  // namespace vexa
