#include "procinfo/kernel_image_path.h"

#include "platform/grow_buffer.h"
#include "platform/path_case.h"

namespace vexa {

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return SamePathCase(a, b);
}

namespace {

// An image path copied as GetProcessImageFileName and QueryFullProcessImageName copy it, read whole
// however long it is.
bool ReadImagePath(Handle process, uint32_t (Platform::*call)(Handle, wchar_t*, uint32_t),
                   std::wstring* path) {
  Platform& sys = Sys();
  return ReadIntoGrowingBuffer(
      260,
      [&sys, process, call](wchar_t* buffer, uint32_t size) {
        const uint32_t n = (sys.*call)(process, buffer, size);
        if (n != 0) return BufferRead::Fits(n);
        if (sys.GetLastError() != win::kErrorInsufficientBuffer || size >= 32768)
          return BufferRead::Failed();
        return BufferRead::TooSmall(std::size_t{size} * 2);
      },
      path);
}

}  // namespace

bool ReadDeviceImagePath(Handle process, std::wstring* devicePath) {
  return ReadImagePath(process, &Platform::GetProcessImageFileName, devicePath);
}

bool ReadKernelImagePath(Handle process, std::wstring* drivePath) {
  return ReadImagePath(process, &Platform::QueryFullProcessImageName, drivePath);
}

}  // namespace vexa
