/*
 * Writes the settings of a run to the debug log, then a framed warning unless the install dir's
 * text occurs in the executable's folder. It reads the shared settings, so Run calls it after the
 * command line is parsed and the install dir resolved.
 */
#include "main/run_header.h"

#include <string>

#include "log/log_stream.h"
#include "platform/environment.h"
#include "state/run_settings.h"

namespace vexa {

namespace {
std::wstring ReadUserName() {
  wchar_t buffer[257] = {};
  uint32_t size = 257;
  Sys().GetUserName(buffer, &size);
  // The buffer starts zeroed, so a failed call that leaves it alone gives an empty name; this last
  // terminator bounds the text even if the buffer was filled.
  buffer[256] = L'\0';
  return buffer;
}
}  // namespace

void LogRunHeader(int argc, const wchar_t* const* argv) {
  if (!debugEnabled) return;
  const std::wstring user = ReadUserName();
  const std::wstring exeFolder = GetExeFolder();
  const RunSettings& settings = Settings();

  LogDebug() << L"Cwd        = " << exeFolder << EndLine;
  LogDebug() << L"User       = " << user << EndLine;
  LogDebug() << L"InstallDir = " << settings.installDir << EndLine;
  LogDebug() << L"Product    = " << settings.productString << EndLine;
  LogDebug() << L"RunMode    = " << RunModeName(settings.runMode) << EndLine;
  std::wstring args;
  for (int i = 0; i < argc; ++i) {
    args += argv[i] ? argv[i] : L"";
    // Separates the arguments with ", " and ends the last with a space, as in "vexa.exe, -ak ".
    args += i + 1 < argc ? L", " : L" ";
  }
  LogDebug() << L"Args       = " << args << EndLine;

  // An empty install dir or an unknown executable folder counts as outside, and then the search is
  // skipped.
  const bool inside = !settings.installDir.empty() && !exeFolder.empty() &&
                      Sys().StrStrI(exeFolder, settings.installDir);
  if (!inside) {
    WriteSeparator(LogDebug()) << EndLine;
    LogDebug() << L"WARNING: Vexa was run outside of the target install dir or the wrong install "
                  L"dir was used:"
               << EndLine;
    LogDebug() << L"" << EndLine;
    LogDebug() << L" Source Dir : " << exeFolder << EndLine;
    LogDebug() << L" Target Dir : " << settings.installDir << EndLine;
    WriteSeparator(LogDebug()) << EndLine;
  }
  LogDebug() << L"" << EndLine;
}

}  // namespace vexa
