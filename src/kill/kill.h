// The kill unit as a whole: the primitives, the critical processes, the protected-process record
// and the run modes.
#pragma once

#include "kill/guarded_termination.h"
#include "kill/kill_primitives.h"
#include "kill/protected_processes.h"
#include "kill/run_modes.h"
#include "procinfo/critical_processes.h"
