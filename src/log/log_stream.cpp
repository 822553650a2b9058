/*
 * Builds log messages from chained insertions and sends them to the console and a log file, or
 * holds them for later. LogAlways and LogDebug start a message and decide whether the shared
 * stream echoes it; text reaches the console at once but gathers in pendingLine_ until EndLine
 * writes the file line. While a LogCapture::Scope is live on a thread, both starters return the
 * capture's stream instead, and Replay later feeds its items through the same operators. OpenLog
 * attaches the file when the debug switch is on.
 */
#include "log/log_stream.h"

#include <ctime>

#include "log/progress_line.h"
#include "platform/environment.h"
#include "state/process_state.h"

namespace vexa {

// A reference into the process state, so setting it here changes what users of State() see.
bool& debugEnabled = State().debugEnabled;

const char kSeparatorLine[] = "------------------------------------------------------------------";
static_assert(sizeof(kSeparatorLine) == 67, "the separator line is 66 dashes");

LogStream& Log() {
  // The slot is type-erased, so the cast below relies on nothing but a LogStream being stored in
  // it. The shared_ptr still destroys the object as a LogStream, which closes its file.
  std::shared_ptr<void>& slot = State().log;
  if (!slot) {
    auto log = std::make_shared<LogStream>();
    log->processId = Sys().GetCurrentProcessId();
    slot = log;
  }
  return *static_cast<LogStream*>(slot.get());
}

namespace {
// The stream of the capture that holds this thread's messages; null when they are written.
thread_local LogStream* tHeldStream = nullptr;
}  // namespace

LogStream::LogStream() = default;

LogStream::LogStream(std::vector<HeldLogItem>* held) : held_(held) {}

LogStream& LogStream::StartHeldMessage(HeldLogItem::Kind kind) {
  if (held_) held_->push_back({kind, std::wstring(), 0});
  return *this;
}

LogStream::~LogStream() { CloseFile(); }

void LogStream::Reset() {
  CloseFile();
  atLineStart = true;
  consoleEcho = false;
  processId = Sys().GetCurrentProcessId();
  fileFailed_ = false;
  pendingLine_.clear();
  consoleHex_ = false;
  fileHex_ = false;
}

bool LogStream::OpenFile(const std::wstring& path) {
  CloseFile();
  logFile_ = Sys().OpenFile(path, FileMode::kAppendShared);
  fileFailed_ = false;
  pendingLine_.clear();
  return logFile_ != nullptr;
}

void LogStream::CloseFile() {
  if (!logFile_) return;
  // A line not yet ended by EndLine is still written, without a line break; after a failed write
  // it is dropped.
  if (!pendingLine_.empty() && !fileFailed_) logFile_->Write(pendingLine_);
  pendingLine_.clear();
  logFile_->Close();
  logFile_.reset();
}

// Digits come out lowest first and are then reversed; the do loop makes zero print as "0". Hex and
// unsigned values are cut to 32 bits, so -1 in hex gives "ffffffff", while signed decimal gives
// "-1".
std::wstring LogStream::FormatInteger(int64_t value, bool hex, bool asUnsigned) const {
  uint64_t magnitude;
  bool negative = false;
  if (hex || asUnsigned) {
    // Like a stream in hexadecimal mode, a negative 32-bit value shows as its unsigned form.
    magnitude = static_cast<uint32_t>(value);
  } else if (value < 0) {
    negative = true;
    magnitude = static_cast<uint64_t>(-value);
  } else {
    magnitude = static_cast<uint64_t>(value);
  }
  const unsigned base = hex ? 16 : 10;
  wchar_t digits[24];
  int n = 0;
  do {
    unsigned d = static_cast<unsigned>(magnitude % base);
    digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + (d - 10));
    magnitude /= base;
  } while (magnitude != 0);
  std::wstring text;
  if (negative) text.push_back(L'-');
  while (n > 0) text.push_back(digits[--n]);
  return text;
}

void LogStream::WriteConsole(const std::wstring& text) {
  if (!consoleEcho || State().consoleQuiet) return;
  ClearProgressLine();
  Sys().ConsoleWrite(text);
}

// Adds the prefix but leaves atLineStart set; the calling operator clears it once its output is
// done. Clearing it before WriteFileText would lose the prefix.
void LogStream::StartFileLine() {
  if (!atLineStart) return;
  // The prefix always shows the process ID in decimal, whatever base the message used.
  std::wstring prefix = FormatInteger(processId, false, true);
  prefix += L' ';
  prefix += FormatTimestamp();
  prefix += L" : ";
  for (wchar_t c : prefix) pendingLine_.push_back(static_cast<char>(c));
}

// Only fills pendingLine_. A line feed inside the text does not set atLineStart, so what follows
// it gets no prefix.
void LogStream::WriteFileText(const std::wstring& text) {
  if (!IsFileOpen() || fileFailed_) return;
  StartFileLine();
  for (wchar_t c : text) {
    // Text mode on disk: a line feed becomes CR LF. Characters the single-byte form cannot
    // hold are written as '?' so that the rest of the log stays readable.
    if (c == L'\n') {
      pendingLine_ += "\r\n";
    } else {
      const uint32_t code = static_cast<uint32_t>(c);
      pendingLine_.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    }
  }
}

LogStream& LogStream::operator<<(const wchar_t* text) {
  return *this << std::wstring(text ? text : L"");
}

LogStream& LogStream::operator<<(const std::wstring& text) {
  if (held_) {
    held_->push_back({HeldLogItem::Kind::kText, text, 0});
    return *this;
  }
  WriteConsole(text);
  WriteFileText(text);
  atLineStart = false;
  return *this;
}

// Each byte becomes the character of the same number: 0xE9 turns into U+00E9. Without the unsigned
// step, a signed char would be sign-extended to a different character.
LogStream& LogStream::operator<<(const char* text) {
  std::wstring wide;
  for (const char* p = text ? text : ""; *p; ++p)
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return *this << wide;
}

LogStream& LogStream::operator<<(int32_t value) {
  if (held_) {
    // The number is held unformatted because its base depends on the stream that replays it; the
    // kind preserves its signedness.
    held_->push_back({HeldLogItem::Kind::kSigned, std::wstring(), value});
    return *this;
  }
  WriteConsole(FormatInteger(value, consoleHex_, false));
  WriteFileText(FormatInteger(value, fileHex_, false));
  atLineStart = false;
  return *this;
}

LogStream& LogStream::operator<<(uint32_t value) {
  if (held_) {
    held_->push_back({HeldLogItem::Kind::kUnsigned, std::wstring(), value});
    return *this;
  }
  WriteConsole(FormatInteger(value, consoleHex_, true));
  WriteFileText(FormatInteger(value, fileHex_, true));
  atLineStart = false;
  return *this;
}

LogStream& LogStream::operator<<(StatusCode value) { return *this << value.value; }

LogStream& LogStream::operator<<(HexTag) {
  if (held_) {
    held_->push_back({HeldLogItem::Kind::kHex, std::wstring(), 0});
    return *this;
  }
  // Console and file keep separate bases, so Hex inserted while echo is off affects the file
  // alone. EndLine does not restore decimal; Reset does.
  if (consoleEcho) consoleHex_ = true;
  if (IsFileOpen()) {
    fileHex_ = true;
    // Like every insertion, the manipulator opens the file line: a line it starts keeps its prefix.
    if (!fileFailed_) StartFileLine();
  }
  atLineStart = false;
  return *this;
}

LogStream& LogStream::operator<<(EndLineTag) {
  if (held_) {
    held_->push_back({HeldLogItem::Kind::kEndLine, std::wstring(), 0});
    return *this;
  }
  // An EndLine with nothing before it gives a blank file line without a prefix, since
  // StartFileLine is not called here.
  atLineStart = true;
  if (IsFileOpen() && !fileFailed_) {
    pendingLine_ += "\r\n";
    // One write per line, so that lines of runs sharing the file never interleave.
    if (!logFile_->Write(pendingLine_)) fileFailed_ = true;
    pendingLine_.clear();
  }
  if (consoleEcho) {
    ClearProgressLine();
    Sys().ConsoleWrite(L"\n");
    Sys().ConsoleFlush();
  }
  return *this;
}

// With --json standard output carries the document alone: every message goes to the log only.
LogStream& LogAlways() {
  if (tHeldStream) return tHeldStream->StartHeldMessage(HeldLogItem::Kind::kAlways);
  // Echo is decided anew for each message because LogDebug may have switched it off on the same
  // stream.
  Log().consoleEcho = !State().consoleQuiet;
  return Log();
}

LogStream& LogDebug() {
  if (tHeldStream) return tHeldStream->StartHeldMessage(HeldLogItem::Kind::kDebug);
  // Debug messages reach the console only while a log file is open.
  Log().consoleEcho = Log().IsFileOpen() && !State().consoleQuiet;
  return Log();
}

// The stream keeps the address of items_, so it must not be used after this capture is gone.
LogCapture::LogCapture() : stream_(&items_) {}

// Saving the previous stream lets scopes nest; they must end in reverse order, on the thread that
// began them.
LogCapture::Scope::Scope(LogCapture& capture) : previous_(tHeldStream) {
  tHeldStream = &capture.stream_;
}

LogCapture::Scope::~Scope() { tHeldStream = previous_; }

// Call this after the capture's own Scope has ended, or the starters would append to items_ during
// the loop. Under another capture's Scope, the messages move into that capture.
void LogCapture::Replay() {
  LogStream* log = &Log();
  for (const HeldLogItem& item : items_) {
    switch (item.kind) {
      case HeldLogItem::Kind::kAlways:
        log = &LogAlways();
        break;
      case HeldLogItem::Kind::kDebug:
        log = &LogDebug();
        break;
      case HeldLogItem::Kind::kText:
        *log << item.text;
        break;
      case HeldLogItem::Kind::kSigned:
        *log << static_cast<int32_t>(item.value);
        break;
      case HeldLogItem::Kind::kUnsigned:
        *log << static_cast<uint32_t>(item.value);
        break;
      case HeldLogItem::Kind::kHex:
        *log << Hex;
        break;
      case HeldLogItem::Kind::kEndLine:
        *log << EndLine;
        break;
    }
  }
  items_.clear();
}

void DiagnosticLine(const std::wstring& text) {
  if (!State().consoleQuiet) ConsoleLine(text);
}

void ConsoleLine(const std::wstring& text) {
  ClearProgressLine();
  Sys().ConsoleWrite(text);
  Sys().ConsoleWrite(L"\n");
  Sys().ConsoleFlush();
}

LogStream& WriteSeparator(LogStream& log) { return log << kSeparatorLine; }

std::wstring FormatTimestamp() {
  std::time_t now = Sys().Now();
  std::tm local{};
#if defined(_WIN32)
  // The two platform functions take their arguments in opposite order.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::wstring(text, text + n);
}

void OpenLog() {
  if (!IsSwitchOn(L"VEXA_DEBUG")) return;
  DiagnosticLine(L"VEXA_DEBUG enabled.");
  // Set before the file is opened, so debug mode stays on even if opening fails.
  debugEnabled = true;
  const std::wstring path = GetExeFolder() + L"\\vexa.log";
  if (!Log().OpenFile(path)) {
    DiagnosticLine(L"Failed to open " + path + L" for writing.");
    return;
  }
  Log().consoleEcho = true;
  WriteSeparator(Log()) << EndLine;
}

}  // namespace vexa
