#include "stop/rules/belonging.h"

#include "platform/platform.h"
#include "procinfo/install_dir_match.h"

namespace vexa {

Belonging BelongsToInstallDir(const std::wstring& exePath, const std::wstring& commandLine,
                              const std::wstring& installDir) {
  if (ContainsInstallDir(exePath, installDir, MatchIn::kPath)) return Belonging::kExePath;
  if (ContainsInstallDir(commandLine, installDir, MatchIn::kCommandLine))
    return Belonging::kCommandLine;
  return Belonging::kNone;
}

bool FileInInstallDir(const std::wstring& path, const std::wstring& installDir) {
  return BelongsToInstallDir(path, std::wstring(), installDir) == Belonging::kExePath;
}

bool ServiceInInstallDir(const ServiceFacts& service, const std::wstring& installDir) {
  return service.configRead && (FileInInstallDir(service.program, installDir) ||
                                FileInInstallDir(service.serviceDll, installDir));
}

}  // namespace vexa
