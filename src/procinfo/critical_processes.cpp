#include "procinfo/critical_processes.h"

#include <string>

#include "log/log_stream.h"
#include "platform/grow_buffer.h"
#include "platform/scoped_handle.h"
#include "procinfo/kernel_image_path.h"

namespace vexa {

namespace {

// The session manager, the client/server runtime, the start-up and logon programs, the service
// manager and the security authority: ending one of them ends the session or the machine.
const wchar_t* const kSystemManagers[] = {
    L"smss.exe", L"csrss.exe", L"wininit.exe", L"winlogon.exe", L"services.exe", L"lsass.exe",
};

bool MarkedCritical(Handle process) {
  uint32_t flag = 0;
  uint32_t returned = 0;
  const int32_t status = Sys().NtQueryInformationProcess(process, win::kProcessBreakOnTermination,
                                                         &flag, sizeof flag, &returned);
  return status >= 0 && flag != 0;
}

bool ReadSystemFolder(std::wstring* folder) {
  Platform& sys = Sys();
  return ReadIntoGrowingBuffer(
      260,
      [&sys](wchar_t* buffer, uint32_t size) {
        const uint32_t n = sys.GetSystemDirectory(buffer, size);
        if (n == 0) return BufferRead::Failed();
        if (n < size) return BufferRead::Fits(n);
        return n > 32768 ? BufferRead::Failed() : BufferRead::TooSmall(n);
      },
      folder);
}

bool NamedAsASystemManager(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L'\\');
  const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
  for (const wchar_t* manager : kSystemManagers)
    if (SameTextIgnoringCase(name, manager)) return true;
  return false;
}

// `imagePath`: the kernel's image path of the process in drive form.
bool IsSystemManagerImage(const std::wstring& imagePath) {
  // Most processes bear none of the names; only one that does is compared with the system folder.
  if (!NamedAsASystemManager(imagePath)) return false;
  std::wstring systemFolder;
  if (!ReadSystemFolder(&systemFolder)) return false;
  while (!systemFolder.empty() && systemFolder.back() == L'\\') systemFolder.pop_back();
  for (const wchar_t* name : kSystemManagers) {
    if (SameTextIgnoringCase(imagePath, systemFolder + L"\\" + name)) return true;
  }
  return false;
}

}  // namespace

bool IsCriticalProcess(Handle process) {
  if (!process) return false;
  if (MarkedCritical(process)) return true;
  std::wstring imagePath;
  return ReadKernelImagePath(process, &imagePath) && IsSystemManagerImage(imagePath);
}

bool IsCriticalProcess(Handle process, const std::wstring& kernelImagePath) {
  if (!process) return false;
  return MarkedCritical(process) || IsSystemManagerImage(kernelImagePath);
}

bool IsMarkedCritical(Handle process) { return process && MarkedCritical(process); }

bool IsCriticalProcessId(uint32_t pid) {
  ScopedHandle process(Sys().OpenProcess(win::kProcessQueryInformation, false, pid));
  return process && IsCriticalProcess(process.get());
}

}  // namespace vexa
