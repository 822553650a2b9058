#include "stop/belonging.h"

#include "kill/critical_processes.h"
#include "platform/platform.h"

namespace vexa {

Belonging BelongsToInstallDir(const std::wstring& exePath, const std::wstring& commandLine,
                              const std::wstring& installDir) {
  if (installDir.empty()) return Belonging::kNone;
  Platform& sys = Sys();
  if (!exePath.empty() && sys.StrStrI(exePath, installDir)) return Belonging::kExePath;
  if (!commandLine.empty() && sys.StrStrI(commandLine, installDir)) return Belonging::kCommandLine;
  return Belonging::kNone;
}

bool FileInInstallDir(const std::wstring& path, const std::wstring& installDir) {
  return BelongsToInstallDir(path, std::wstring(), installDir) == Belonging::kExePath;
}

bool IsCriticalProcess(uint32_t pid) { return IsCriticalProcessId(pid); }

}  // namespace vexa
