#pragma once
// Monotonic instants of the app. Threads that wait (the USB watch, reboot) read them from a Clock, so tests
// can run those waits in virtual time.
#include <chrono>
#include <cstdint>

#include "device/clock.hpp"

namespace korven::app {

using Instant = std::chrono::steady_clock::time_point;

// The clock's microseconds as an instant; the system clock counts from the steady clock's origin, so its
// instants compare with steady_clock::now().
inline Instant instant_of(Clock& clock) {
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::microseconds(clock.now_us())));
}

}  // namespace korven::app
