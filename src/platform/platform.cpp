/*
 * Holds the shared platform pointer; SetPlatform must run before Sys.
 */
#include "platform/platform.h"

namespace vexa {

namespace {
Platform* current = nullptr;
}

Platform& Sys() { return *current; }
// Stores the pointer without taking ownership.
void SetPlatform(Platform* platform) { current = platform; }

}  // namespace vexa
