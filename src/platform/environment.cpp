#include "platform/environment.h"

#include "platform/grow_buffer.h"
#include "platform/platform.h"

namespace vexa {

namespace {
// The longest path a Windows call can give back, in characters.
constexpr std::size_t kLongestPath = 32768;
}  // namespace

bool ReadEnvironmentVariable(const std::wstring& name, std::wstring* value) {
  return ReadIntoGrowingBuffer(
      32,
      [&name](wchar_t* buffer, uint32_t size) {
        const uint32_t n = Sys().GetEnvironmentVariable(name, buffer, size);
        if (n == 0) return BufferRead::Failed();
        if (n < size) return BufferRead::Fits(n);
        return BufferRead::TooSmall(std::size_t{n} + 1);
      },
      value);
}

namespace {
// The calls that return the length they copied, or the size they need with the terminator, as
// GetEnvironmentVariable does; a size past the longest path is a failure, not a reason to grow.
template <typename Call>
bool ReadSizedText(Call call, std::wstring* text) {
  return ReadIntoGrowingBuffer(
      261,
      [&call](wchar_t* buffer, uint32_t size) {
        const uint32_t n = call(buffer, size);
        if (n == 0) return BufferRead::Failed();
        if (n < size) return BufferRead::Fits(n);
        if (n > kLongestPath) return BufferRead::Failed();
        return BufferRead::TooSmall(std::size_t{n} + 1);
      },
      text);
}
}  // namespace

bool ReadFullPathName(const std::wstring& path, std::wstring* full) {
  return ReadSizedText(
      [&path](wchar_t* buffer, uint32_t size) { return Sys().GetFullPathName(path, buffer, size); },
      full);
}

bool ReadLongPathName(const std::wstring& path, std::wstring* longPath) {
  return ReadSizedText(
      [&path](wchar_t* buffer, uint32_t size) { return Sys().GetLongPathName(path, buffer, size); },
      longPath);
}

bool ReadWindowsFolder(std::wstring* folder) {
  return ReadSizedText(
      [](wchar_t* buffer, uint32_t size) { return Sys().GetWindowsDirectory(buffer, size); },
      folder);
}

bool IsSwitchOn(const std::wstring& name) {
  std::wstring value;
  return ReadEnvironmentVariable(name, &value) && value == L"1";
}

std::wstring GetExePath() {
  std::wstring path;
  ReadIntoGrowingBuffer(
      261,
      [](wchar_t* buffer, uint32_t size) {
        const uint32_t n = Sys().GetModuleFileName(buffer, size);
        if (n == 0) return BufferRead::Failed();
        if (n < size) return BufferRead::Fits(n);
        // No Windows path is this long; keep what was cut to fit.
        if (size >= kLongestPath * 2) return BufferRead::Fits(n - 1);
        return BufferRead::TooSmall(std::size_t{size} * 2);
      },
      &path);
  return path;
}

std::wstring StripLastComponent(const std::wstring& path) {
  std::size_t pos = path.find_last_of(L"\\/");
  if (pos == std::wstring::npos) return path;
  return path.substr(0, pos);
}

std::wstring GetExeFolder() { return StripLastComponent(GetExePath()); }

}  // namespace vexa
