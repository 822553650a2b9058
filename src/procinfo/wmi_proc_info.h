// The WMI provider: process facts from the Win32_Process class of ROOT\CIMV2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "procinfo/proc_info.h"

namespace vexa {

/// The COM error raised while the WMI provider connects. The name is the tool's own, inside its
/// namespace, so that it never meets the platform's class of that name.
class _com_error {
 public:
  explicit _com_error(int32_t hr) : hr_(hr) {}
  int32_t Error() const { return hr_; }
  /// The system's text for the code, or "IDispatch error #%d" / "Unknown error 0x%0lX" when it has
  /// none; null when no memory for a text could be had. Built on first use.
  const wchar_t* MessageText() const;

 private:
  int32_t hr_;
  mutable bool built_ = false;
  mutable bool hasText_ = false;
  mutable std::wstring text_;
};

class ProcInfo : public IProcInfo {
 public:
  ProcInfo() = default;
  ~ProcInfo() override;
  ProcInfo(const ProcInfo&) = delete;
  ProcInfo& operator=(const ProcInfo&) = delete;

  /// 0 on success, otherwise the failing step's HRESULT after its message.
  int32_t Connect();
  /// Releases the services, then the locator, and drops the cache.
  void Disconnect();
  /// 0 and the enumerator, or E_FAIL after "Query for processes failed. ".
  int32_t RunQuery(const std::wstring& queryText, std::unique_ptr<WmiEnumerator>* enumerator);

  int32_t FindProcesses(std::vector<uint32_t>& pidList, const std::wstring& installDir) override;
  int32_t GetProcessInfo(uint32_t pid, std::wstring& exePath, std::wstring& commandLine,
                         int32_t useCached) override;
  const ProcessEntry* Examined(uint32_t pid) const override;

  const std::vector<std::unique_ptr<ProcessEntry>>& CachedEntries() const { return cachedEntries; }

 private:
  std::unique_ptr<WmiServices> services;
  std::unique_ptr<WmiLocator> locator;
  std::vector<std::unique_ptr<ProcessEntry>> cachedEntries;
};

/// Creates a provider and connects it; on failure it is disconnected and a _com_error carrying the
/// failing HRESULT is raised.
std::unique_ptr<ProcInfo> CreateConnectedProcInfo();

/// The WQL query that selects the processes whose executable path or command line contains
/// `installDir`, the folder escaped so that LIKE takes it literally.
std::wstring BuildFindProcessesQuery(const std::wstring& installDir);

}  // namespace vexa
