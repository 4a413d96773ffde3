#pragma once
#include <memory>

#include "device/clock.hpp"

namespace korven {

// The monotonic clock of the machine; sleeping blocks the calling thread.
std::shared_ptr<Clock> system_clock();

}  // namespace korven
