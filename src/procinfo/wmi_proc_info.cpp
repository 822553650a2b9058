#include "procinfo/wmi_proc_info.h"

namespace vexa {
const wchar_t* _com_error::MessageText() const { return L""; }
ProcInfo::~ProcInfo() { Disconnect(); }
int32_t ProcInfo::Connect() { return win::kEFail; }
void ProcInfo::Disconnect() {}
int32_t ProcInfo::RunQuery(const std::wstring&, std::unique_ptr<WmiEnumerator>*) { return win::kEFail; }
int32_t ProcInfo::FindProcesses(std::vector<uint32_t>&, const std::wstring&) { return -1; }
int32_t ProcInfo::GetProcessInfo(uint32_t, std::wstring&, std::wstring&, int32_t) { return 0; }
std::unique_ptr<ProcInfo> CreateConnectedProcInfo() { throw _com_error(win::kEFail); }
std::wstring BuildFindProcessesQuery(const std::wstring&) { return L""; }
}  // namespace vexa
