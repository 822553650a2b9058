#include "kill/kill.h"

namespace vexa {
int32_t ElevatePrivileges() { return 1; }
int32_t KillProcess(uint32_t) { return 0; }
KillOutcome KillProcessChecked(uint32_t) { return KillOutcome::kFailed; }
Handle KillProcessNoWait(uint32_t) { return 0; }
int32_t CheckProcessImagePath(Handle, std::wstring, std::wstring*) { return -1; }
void WaitForProcessHandleList(ProcessHandleList) {}
void RecordProtectedProcesses() {}
bool IsProtectedProcess(uint32_t) { return false; }
int32_t ListProcesses() { return 0; }
int32_t KillNamedProcesses(std::vector<std::wstring>) { return 0; }
int32_t KillProcessByName(std::wstring) { return 0; }
int32_t KillTesselProcesses() { return 0; }
int32_t AutoKill() { return 0; }
}  // namespace vexa
