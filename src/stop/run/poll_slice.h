// The wait between two polls of something that must happen before a deadline.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vexa {

/// How long to sleep before the next poll at `now`: the poll interval, cut to what is left until
/// `deadline`, so that the last poll falls on the deadline; 0 once the deadline has come, when
/// polling ends.
inline uint32_t PollSlice(uint64_t now, uint64_t deadline, uint32_t pollMilliseconds) {
  if (now >= deadline) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(pollMilliseconds, deadline - now));
}

}  // namespace vexa
