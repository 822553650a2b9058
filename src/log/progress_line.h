// The progress line: one line on standard error that rewrites itself while a run waits, so that an
// operator at a console sees why nothing happens yet. Only a console ever gets it: a redirected
// standard error, the log file and the JSON document never do.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

/// The shortest time between two rewrites of the line: a few a second are enough to read.
constexpr uint64_t kProgressRewriteMilliseconds = 250;
/// The width assumed when the console's own cannot be read.
constexpr uint32_t kProgressFallbackWidth = 80;

class ProgressLine {
 public:
  /// A line that shows nothing at all unless `wanted` and standard error is a console.
  explicit ProgressLine(bool wanted);
  /// Clears the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// Puts `text` on the line, cut to one column less than the console's width (a line that wraps
  /// cannot be rewritten). A rewrite comes no sooner than kProgressRewriteMilliseconds after the
  /// last one, unless the line is blank; the text already shown is not written again.
  void Show(const std::wstring& text);
  /// Blanks the line and leaves the cursor at its start, where the next output begins.
  void Clear();

 private:
  void Write(const std::wstring& text);

  bool enabled_ = false;
  bool drawn_ = false;       // something of the line is on the screen
  std::size_t columns_ = 0;  // how many columns the line covers on the screen
  std::wstring text_;        // what was last written
  uint64_t lastWrite_ = 0;
};

/// Blanks the progress line that is shown, if any, before other console output; the line's next
/// Show draws it again below that output.
void ClearProgressLine();

/// "1 service", "2 services": a count with a noun that takes an "s" for any other number.
std::wstring CountOf(std::size_t count, const wchar_t* noun);

}  // namespace vexa
