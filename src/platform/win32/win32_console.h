// Console output of the real platform: the wide and the narrow stream share one buffer that a
// flush hands to the console, or to the file or pipe that standard output was redirected to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/windows_support.h"

namespace vexa::win32 {

/// Appends `text` to `out` as UTF-8 and writes each "\n" as "\r\n", as a text-mode stream would.
/// A lone surrogate becomes U+FFFD. A high surrogate at the end of `text` waits in `*pendingHigh`
/// (0 when none) for the low half that the next piece may bring.
void AppendRedirectedUtf8(std::wstring_view text, wchar_t* pendingHigh, std::string* out);

class Console {
 public:
  /// Looks at the standard handle (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE) once: a console gets
  /// wide text, anything else UTF-8 bytes.
  explicit Console(DWORD standardHandle = STD_OUTPUT_HANDLE);
  /// Emits whatever was not flushed.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Write(std::wstring_view text);
  /// ASCII text of the narrow stream, kept in order with the wide text.
  void WriteNarrow(std::string_view text);
  /// Writes the buffer out and empties it. A failing write loses the buffer, not later output.
  void Flush();

 private:
  void FlushConsole();
  void FlushRedirected();

  HANDLE output_ = nullptr;
  bool isConsole_ = false;
  std::wstring wide_;  // pending text for a console
  std::string bytes_;  // pending bytes for a file or pipe
  wchar_t pendingHigh_ = 0;
};

/// Standard error, looked at on each call: GetConsoleMode succeeds on it.
bool ErrorIsConsole();
/// The columns of standard error's console window; 0 when it is not a console.
uint32_t ErrorConsoleWidth();
/// WriteConsoleW on standard error; false, and nothing written, when it is not a console.
bool ErrorConsoleWrite(std::wstring_view text);

}  // namespace vexa::win32
