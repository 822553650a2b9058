#include "procinfo/kernel_image_path.h"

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

bool ReadKernelImagePath(Handle process, std::wstring* drivePath) {
  Platform& sys = Sys();
  return ReadIntoGrowingBuffer(
      260,
      [&sys, process](wchar_t* buffer, uint32_t size) {
        const uint32_t n = sys.QueryFullProcessImageName(process, buffer, size);
        if (n != 0) return BufferRead::Fits(n);
        if (sys.GetLastError() != win::kErrorInsufficientBuffer || size >= 32768)
          return BufferRead::Failed();
        return BufferRead::TooSmall(std::size_t{size} * 2);
      },
      drivePath);
}

}  // namespace vexa
