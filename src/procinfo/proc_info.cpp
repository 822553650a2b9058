#include "procinfo/proc_info.h"

namespace vexa {
int32_t useNtProcInfo = 1;
void SelectProvider() {}
int32_t GetProcessList(std::vector<uint32_t>&, std::unique_ptr<IProcInfo>&) { return -2; }
}  // namespace vexa
