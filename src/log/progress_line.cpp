#include "log/progress_line.h"

#include "platform/platform.h"

namespace vexa {

namespace {

// The line on the screen now; console output from anywhere blanks it first.
ProgressLine* gShownLine = nullptr;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

ProgressLine::ProgressLine(bool wanted) {
  enabled_ = wanted && Sys().ErrorIsConsole();
  if (enabled_) gShownLine = this;
}

ProgressLine::~ProgressLine() {
  Clear();
  if (gShownLine == this) gShownLine = nullptr;
}

void ProgressLine::Show(const std::wstring& text) {
  if (!enabled_) return;
  uint32_t width = Sys().ErrorConsoleWidth();
  if (width == 0) width = kProgressFallbackWidth;
  std::wstring fit = text.substr(0, width - 1);
  if (fit.size() < text.size() && !fit.empty() && IsHighSurrogate(fit.back())) fit.pop_back();
  const uint64_t now = Sys().TickCount64();
  if (drawn_ && (fit == text_ || now - lastWrite_ < kProgressRewriteMilliseconds)) return;
  // What standard output holds goes first, since both streams may share the one console.
  Sys().ConsoleFlush();
  std::wstring out = L"\r" + fit;
  // A shorter text covers the longer one's tail with blanks.
  if (fit.size() < columns_) out.append(columns_ - fit.size(), L' ');
  Write(out);
  if (!enabled_) return;
  drawn_ = true;
  text_ = fit;
  lastWrite_ = now;
  if (fit.size() > columns_) columns_ = fit.size();
}

void ProgressLine::Clear() {
  if (!enabled_ || !drawn_) return;
  Write(L"\r" + std::wstring(columns_, L' ') + L"\r");
  drawn_ = false;
  columns_ = 0;
  text_.clear();
}

void ProgressLine::Write(const std::wstring& text) {
  // A console that cannot be written to gets no more of the line, not even its clearing.
  if (!Sys().ErrorConsoleWrite(text)) enabled_ = false;
}

void ClearProgressLine() {
  if (gShownLine != nullptr) gShownLine->Clear();
}

std::wstring CountOf(std::size_t count, const wchar_t* noun) {
  std::wstring text = std::to_wstring(count) + L" " + noun;
  if (count != 1) text += L"s";
  return text;
}

}  // namespace vexa
