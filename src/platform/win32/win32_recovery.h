// The failure actions of services, as the real platform reads and changes them. The Win32 platform
// class forwards its service-recovery operations here; every contract is the one written beside
// the operation in platform.h.
#pragma once

#include "platform/platform.h"

namespace vexa::win32 {

bool QueryFailureActions(ScHandle service, ServiceFailureActions* actions);
bool ChangeFailureActions(ScHandle service, const ServiceFailureActions& actions);

}  // namespace vexa::win32
