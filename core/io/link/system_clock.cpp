/*
 * Implements Clock on the steady clock, so its times never run backwards, and shares one instance
 * among all callers.
 */
#include "link/system_clock.hpp"

#include <chrono>
#include <thread>

namespace korven {
namespace {

class SystemClock : public Clock {
 public:
  std::uint64_t now_us() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void sleep_us(std::uint64_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // Made on the first call; a static local is initialised thread-safely, so callers on several
  // threads get the same object.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace korven
