// What belongs to an installation and what is never stopped, decided in one place each.
#pragma once

#include <cstdint>
#include <string>

#include "services/service_manager.h"
#include "stop/facts/inventory.h"

namespace vexa {

/// A process belongs when its executable path or its command line contains the install dir at a
/// path boundary (ContainsInstallDir), as the other run modes decide; `installDir` is canonical.
Belonging BelongsToInstallDir(const std::wstring& exePath, const std::wstring& commandLine,
                              const std::wstring& installDir);
/// A file (a service's program or DLL, a loaded module) lies in the install dir.
bool FileInInstallDir(const std::wstring& path, const std::wstring& installDir);
/// A service belongs when its configuration was read and its program (the one the service manager
/// would start, ResolveServiceProgram) or its ServiceDll lies in the install dir; one whose program
/// is not known belongs by its ServiceDll alone.
bool ServiceInInstallDir(const ServiceFacts& service, const std::wstring& installDir);

}  // namespace vexa
