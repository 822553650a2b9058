// The diagnostic log: one object that echoes each message to the console and appends it to
// <exe folder>\vexa.log when the log is switched on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa {

/// Ends the current message (see LogStream::EndLine).
struct EndLineTag {};
constexpr EndLineTag EndLine{};

/// Switches integer output of the streams written to base 16.
struct HexTag {};
constexpr HexTag Hex{};

/// A 32-bit status code (HRESULT, NTSTATUS), written like a signed integer.
struct StatusCode {
  int32_t value;
};

/// One item of a message held by a LogCapture.
struct HeldLogItem {
  enum class Kind { kAlways, kDebug, kText, kSigned, kUnsigned, kHex, kEndLine };
  Kind kind;
  std::wstring text;
  int64_t value;
};

/// Echoes items to the console when `consoleEcho` is set and appends them to the log file when it
/// is open, each file line behind the prefix "<pid> <local time> : ".
class LogStream {
 public:
  LogStream();
  /// A stream that writes nothing and keeps every item in `held`, for a LogCapture.
  explicit LogStream(std::vector<HeldLogItem>* held);
  /// For a holding stream: the start of a message of `kind` (kAlways or kDebug).
  LogStream& StartHeldMessage(HeldLogItem::Kind kind);
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  ~LogStream();

  LogStream& operator<<(const wchar_t* text);
  LogStream& operator<<(const std::wstring& text);
  LogStream& operator<<(const char* text);
  LogStream& operator<<(int32_t value);
  LogStream& operator<<(uint32_t value);
  LogStream& operator<<(StatusCode value);
  LogStream& operator<<(HexTag);
  LogStream& operator<<(EndLineTag);

  /// The file is open exactly when a file is attached.
  bool IsFileOpen() const { return logFile_ != nullptr; }
  /// Opens `path` for shared appending; false when it could not be opened.
  bool OpenFile(const std::wstring& path);
  void CloseFile();

  /// Back to the state before the entry point ran (file closed, echo off); for tests.
  void Reset();

  bool atLineStart = true;
  bool consoleEcho = false;
  uint32_t processId = 0;

 private:
  void WriteConsole(const std::wstring& text);
  void WriteFileText(const std::wstring& text);
  void StartFileLine();
  std::wstring FormatInteger(int64_t value, bool hex, bool asUnsigned) const;

  std::vector<HeldLogItem>* held_ = nullptr;
  std::unique_ptr<File> logFile_;
  bool fileFailed_ = false;  // after a failed write the file takes no more output
  std::string pendingLine_;  // the file line being built; written whole at EndLine
  bool consoleHex_ = false;
  bool fileHex_ = false;
};

/// The process-wide log, made on first use after each reset of the process state.
LogStream& Log();
/// On when VEXA_DEBUG is exactly "1"; set by OpenLog. Held in the process state.
extern bool& debugEnabled;

/// Holds the log messages of a thread that works beside the one which writes the log: while a
/// Scope lives on a thread, LogAlways and LogDebug on that thread give a stream that keeps the
/// messages here. Replay then writes them on the calling thread, item by item, as if they were
/// made at that moment. The thread held must not write to the console in other ways.
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  class Scope {
   public:
    explicit Scope(LogCapture& capture);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    LogStream* previous_;
  };

  /// Writes the messages held to the log and forgets them.
  void Replay();

 private:
  std::vector<HeldLogItem> items_;
  LogStream stream_;
};

/// Sets `consoleEcho` for an always-on-console message and returns the log.
LogStream& LogAlways();
/// Sets `consoleEcho` for a debug-only message and returns the log.
LogStream& LogDebug();

/// As ConsoleLine, for a diagnostic: held back while standard output carries a JSON document.
void DiagnosticLine(const std::wstring& text);
/// Writes a direct console message and a line end, flushed; never reaches the log file.
void ConsoleLine(const std::wstring& text);

/// 66 '-' characters.
extern const char kSeparatorLine[];
LogStream& WriteSeparator(LogStream& log);

/// Reads VEXA_DEBUG; when it is exactly "1", switches the debug output on and opens the log file.
void OpenLog();
/// The current local time as "%Y-%m-%d %H:%M:%S".
std::wstring FormatTimestamp();

}  // namespace vexa
