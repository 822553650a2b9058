#include "procinfo/kernel_image_path.h"

#include <vector>

#include "platform/grow_buffer.h"

namespace vexa {

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  // Equal lengths and one within the other: the same text.
  return a.size() == b.size() && (a.empty() || Sys().StrStrI(a, b));
}

bool ReadDeviceImagePath(Handle process, std::wstring* devicePath) {
  Platform& sys = Sys();
  return ReadIntoGrowingBuffer(
      260,
      [&sys, process](wchar_t* buffer, uint32_t size) {
        const uint32_t n = sys.GetProcessImageFileName(process, buffer, size);
        if (n != 0) return BufferRead::Fits(n);
        if (sys.GetLastError() != win::kErrorInsufficientBuffer || size >= 32768)
          return BufferRead::Failed();
        return BufferRead::TooSmall(std::size_t{size} * 2);
      },
      devicePath);
}

bool DrivePathOfDevicePath(const std::wstring& devicePath, std::wstring* drivePath) {
  DriveMap drives;
  return drives.DrivePathOf(devicePath, drivePath);
}

bool DriveMap::DrivePathOf(const std::wstring& devicePath, std::wstring* drivePath) {
  if (!read_) {
    read_ = true;
    Platform& sys = Sys();
    std::vector<wchar_t> target(1024, L'\0');
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
      std::wstring drive{letter, L':'};
      if (sys.QueryDosDevice(drive, target.data(), static_cast<uint32_t>(target.size())) == 0)
        continue;
      target.back() = L'\0';
      // The first of the targets is the drive's device.
      std::wstring device(target.data());
      if (!device.empty()) drives_.emplace_back(std::move(device), std::move(drive));
    }
  }
  for (const auto& [device, drive] : drives_) {
    if (devicePath.size() <= device.size()) continue;
    if (devicePath[device.size()] != L'\\') continue;
    if (!SameTextIgnoringCase(devicePath.substr(0, device.size()), device)) continue;
    *drivePath = drive + devicePath.substr(device.size());
    return true;
  }
  return false;
}

bool DriveMap::ReadKernelImagePath(Handle process, std::wstring* drivePath) {
  return ReadDeviceImagePath(process, &devicePath_) && DrivePathOf(devicePath_, drivePath);
}

bool ReadKernelImagePath(Handle process, std::wstring* drivePath) {
  std::wstring devicePath;
  return ReadDeviceImagePath(process, &devicePath) && DrivePathOfDevicePath(devicePath, drivePath);
}

}  // namespace vexa
