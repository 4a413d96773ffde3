#pragma once
// Time as the device link sees it. The core has no clock of its own: the app passes a real one,
// tests a fake one that moves only when told.
#include <cstdint>

namespace korven {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic microseconds from any fixed origin.
  virtual std::uint64_t now_us() = 0;
  virtual void sleep_us(std::uint64_t us) = 0;
};

}  // namespace korven
