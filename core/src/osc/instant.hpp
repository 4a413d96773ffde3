#pragma once
// The core reads no clock: time-driven calls take the caller's monotonic "now".
#include <chrono>

namespace korven::osc {

using Instant = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

// Time from `then` to `now`; 0 when the clock reads earlier.
inline Nanos since(Instant then, Instant now) {
  return now > then ? now - then : Nanos(0);
}

}  // namespace korven::osc
