// Named kernel objects of the real platform: a mutex and a section that only administrators and
// SYSTEM may open, and the console control handler.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vexa::win32 {

/// Platform::CreateAdminMutex.
Handle CreateAdminMutex(const std::wstring& name);
/// Platform::CreateAdminSection.
Handle CreateAdminSection(const std::wstring& name, uint32_t size);
/// Platform::ReadSection and Platform::WriteSection.
bool ReadSection(Handle section, void* buffer, uint32_t size);
bool WriteSection(Handle section, const void* bytes, uint32_t size);

/// Platform::WatchConsoleControl, ConsoleControlReceived and EndConsoleControlWatch.
bool WatchConsoleControl();
uint32_t ConsoleControlReceived();
void EndConsoleControlWatch();

}  // namespace vexa::win32
