// Work beside the caller's thread on the real platform.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace vexa::win32 {

/// Platform::StartBeside: `work` on a thread of its own, or on the caller's thread, before this
/// returns, when no thread can be started.
std::unique_ptr<BesideWork> StartBesideThread(std::function<void()> work);

/// Platform::StartAbandonable: `work` on a thread that owns it; null when no thread can start.
std::unique_ptr<AbandonableWork> StartAbandonableThread(std::function<void()> work);

}  // namespace vexa::win32
