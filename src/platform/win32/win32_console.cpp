#include "platform/win32/win32_console.h"

#include <algorithm>
#include <cstdint>

#include "platform/utf8.h"

namespace vexa::win32 {

namespace {

// WriteConsoleW and WriteFile take a DWORD count; older consoles also fail on very large writes,
// so the buffer goes out in pieces of this size.
constexpr std::size_t kChunk = 8192;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

constexpr uint32_t kReplacement = 0xFFFD;

// Settles a high surrogate left waiting: with nothing to pair it, it is a lone one.
void DropPending(wchar_t* pendingHigh, std::string* out) {
  if (*pendingHigh == 0) return;
  AppendUtf8(kReplacement, out);
  *pendingHigh = 0;
}

}  // namespace

void AppendRedirectedUtf8(std::wstring_view text, wchar_t* pendingHigh, std::string* out) {
  for (const wchar_t c : text) {
    if (*pendingHigh != 0) {
      if (IsLowSurrogate(c)) {
        const uint32_t high = static_cast<uint32_t>(*pendingHigh) - 0xD800;
        const uint32_t low = static_cast<uint32_t>(c) - 0xDC00;
        AppendUtf8(0x10000 + (high << 10) + low, out);
        *pendingHigh = 0;
        continue;
      }
      DropPending(pendingHigh, out);
    }
    if (IsHighSurrogate(c)) {
      *pendingHigh = c;
    } else if (IsLowSurrogate(c)) {
      AppendUtf8(kReplacement, out);
    } else if (c == L'\n') {
      out->append("\r\n");
    } else {
      AppendUtf8(static_cast<uint32_t>(c), out);
    }
  }
}

Console::Console(DWORD standardHandle) {
  const DWORD error = ::GetLastError();
  output_ = ::GetStdHandle(standardHandle);
  DWORD mode = 0;
  isConsole_ = output_ != nullptr && output_ != INVALID_HANDLE_VALUE &&
               ::GetConsoleMode(output_, &mode) != FALSE;
  ::SetLastError(error);
}

Console::~Console() { Flush(); }

void Console::Write(std::wstring_view text) {
  if (isConsole_)
    wide_.append(text);
  else
    AppendRedirectedUtf8(text, &pendingHigh_, &bytes_);
}

void Console::WriteNarrow(std::string_view text) {
  if (isConsole_) {
    for (const char c : text) wide_.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return;
  }
  DropPending(&pendingHigh_, &bytes_);
  for (const char c : text) {
    if (c == '\n')
      bytes_.append("\r\n");
    else
      bytes_.push_back(c);
  }
}

void Console::Flush() {
  // Output is a side channel: the caller may still be about to read the error of its last call.
  const DWORD error = ::GetLastError();
  if (isConsole_)
    FlushConsole();
  else
    FlushRedirected();
  ::SetLastError(error);
}

void Console::FlushConsole() {
  std::size_t done = 0;
  while (done < wide_.size()) {
    std::size_t count = std::min(kChunk, wide_.size() - done);
    // Keep a surrogate pair within one call.
    if (count > 1 && done + count < wide_.size() && IsHighSurrogate(wide_[done + count - 1]))
      --count;
    DWORD written = 0;
    if (!::WriteConsoleW(output_, wide_.data() + done, static_cast<DWORD>(count), &written,
                         nullptr) ||
        written == 0)
      break;
    done += written;
  }
  wide_.clear();
}

void Console::FlushRedirected() {
  DropPending(&pendingHigh_, &bytes_);
  if (output_ == nullptr || output_ == INVALID_HANDLE_VALUE) {
    bytes_.clear();
    return;
  }
  std::size_t done = 0;
  while (done < bytes_.size()) {
    const DWORD count = static_cast<DWORD>(std::min(kChunk, bytes_.size() - done));
    DWORD written = 0;
    if (!::WriteFile(output_, bytes_.data() + done, count, &written, nullptr) || written == 0)
      break;
    done += written;
  }
  bytes_.clear();
}

namespace {

// The standard error handle when it is a console, else null; the last error is kept, since this
// side channel runs between a caller's call and its reading of the error.
HANDLE ErrorConsole() {
  const DWORD error = ::GetLastError();
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
    handle = nullptr;
  ::SetLastError(error);
  return handle;
}

}  // namespace

bool ErrorIsConsole() { return ErrorConsole() != nullptr; }

uint32_t ErrorConsoleWidth() {
  HANDLE handle = ErrorConsole();
  if (handle == nullptr) return 0;
  const DWORD error = ::GetLastError();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  uint32_t width = 0;
  if (::GetConsoleScreenBufferInfo(handle, &info) && info.srWindow.Right >= info.srWindow.Left)
    width = static_cast<uint32_t>(info.srWindow.Right - info.srWindow.Left + 1);
  ::SetLastError(error);
  return width;
}

bool ErrorConsoleWrite(std::wstring_view text) {
  HANDLE handle = ErrorConsole();
  if (handle == nullptr) return false;
  const DWORD error = ::GetLastError();
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const DWORD count = static_cast<DWORD>(std::min(kChunk, text.size() - done));
    DWORD written = 0;
    ok = ::WriteConsoleW(handle, text.data() + done, count, &written, nullptr) && written != 0;
    done += written;
  }
  ::SetLastError(error);
  return ok;
}

}  // namespace vexa::win32
