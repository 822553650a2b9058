// Reading a text the platform copies into a caller's buffer when its length is not known in
// advance: the buffer grows until the text fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

/// What one call into a buffer of a given size gave.
struct BufferRead {
  enum class Result { kFits, kTooSmall, kFailed };
  Result result = Result::kFailed;
  /// kFits: the characters to keep from the buffer.
  std::size_t length = 0;
  /// kTooSmall: the buffer size to try next.
  std::size_t nextSize = 0;

  static BufferRead Fits(std::size_t length) { return {Result::kFits, length, 0}; }
  static BufferRead TooSmall(std::size_t nextSize) { return {Result::kTooSmall, 0, nextSize}; }
  static BufferRead Failed() { return {}; }
};

/// Calls `read(buffer, size)` with a buffer of `firstSize` characters, then with the size each
/// kTooSmall answer asks for, until it answers kFits (the text is stored, true) or kFailed (false).
///
/// Each caller turns its platform call's own "too small" signal into kTooSmall, and decides how
/// far it grows:
/// - GetEnvironmentVariable returns the size it needs, terminator included, and leaves the buffer
///   alone: ask again with that size, since the value may change in between.
/// - GetModuleFileName returns the full buffer size and stores a path cut to fit: double, and at
///   the longest size a path can have, keep the cut path.
/// - GetProcessImageFileName and QueryFullProcessImageName return 0 with the last error
///   ERROR_INSUFFICIENT_BUFFER: double, up to the longest size a path can have.
template <typename Read>
bool ReadIntoGrowingBuffer(std::size_t firstSize, Read read, std::wstring* text) {
  std::vector<wchar_t> buffer(firstSize, L'\0');
  for (;;) {
    const BufferRead got = read(buffer.data(), static_cast<uint32_t>(buffer.size()));
    switch (got.result) {
      case BufferRead::Result::kFits:
        text->assign(buffer.data(), got.length);
        return true;
      case BufferRead::Result::kFailed:
        return false;
      case BufferRead::Result::kTooSmall:
        buffer.assign(got.nextSize, L'\0');
        break;
    }
  }
}

}  // namespace vexa
