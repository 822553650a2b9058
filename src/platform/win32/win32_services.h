// The service manager, the service registry values and the module lists of other processes, as the
// real platform reaches them. The Win32 platform class forwards its operations of the same names
// here; every contract is the one written beside the operation in platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexa::win32 {

ScHandle OpenServiceManager(uint32_t access);
bool EnumServices(ScHandle scm, uint32_t serviceType, uint32_t serviceState,
                  std::vector<ServiceEntry>* services);
/// EnumServices starting from a buffer of `initialBytes`: a small one makes every call but the
/// last end in ERROR_MORE_DATA, so a test can walk the resume handle on a machine with few
/// services.
bool EnumServices(ScHandle scm, uint32_t serviceType, uint32_t serviceState,
                  std::vector<ServiceEntry>* services, std::size_t initialBytes);
ScHandle OpenOneService(ScHandle scm, const std::wstring& name, uint32_t access);
/// QueryServiceConfigW; when it lists no dependencies and `name` is not empty, the DependOnService
/// and DependOnGroup values of the service's registry key instead (Wine's service manager stores
/// dependencies there but reports none).
bool QueryConfig(ScHandle service, const std::wstring& name, ServiceConfig* config);
/// The DependOnService values of a service's key, then its DependOnGroup values with "+" before
/// each; empty when there are none or they cannot be read.
std::vector<std::wstring> ReadRegistryDependencies(const std::wstring& serviceName);
bool ReadServiceDll(const std::wstring& serviceName, std::wstring* dll);
bool ReadServiceImagePath(const std::wstring& serviceName, std::wstring* imagePath);

/// The pending renames and deletions of the next boot (Platform::ReadPendingFileRenames).
bool ReadPendingRenames(std::vector<std::wstring>* strings);
bool EnumDependents(ScHandle service, uint32_t serviceState, std::vector<ServiceEntry>* dependents);
bool QueryStatus(ScHandle service, ServiceStatus* status);
/// Platform::SendServiceControl: the service opened here, the control sent on a thread that owns
/// the service handle and shares the result with the call it returns.
std::unique_ptr<ServiceControlCall> SendControlBeside(ScHandle scm, const std::wstring& name,
                                                      uint32_t access, uint32_t control);
bool StartOneService(ScHandle service);
bool ChangeStartType(ScHandle service, uint32_t startType);
bool CloseService(ScHandle handle);
bool EnumModulePaths(Handle process, std::vector<std::wstring>* paths);

}  // namespace vexa::win32
