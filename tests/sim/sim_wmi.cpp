#include "sim/sim_wmi.h"

namespace vexa::sim {

int32_t SimWmi::CreateLocator(std::unique_ptr<WmiLocator>* locator) {
  (void)locator;
  return createLocatorHr != 0 ? createLocatorHr : win::kEFail;
}

}  // namespace vexa::sim
