#pragma once
// Transports that take in a unit's input on a thread of their own can wake whoever waits to read it.
#include <memory>

#include "device/device.hpp"
#include "sync/wake.hpp"

namespace korven {

class WakesOnInput {
 public:
  // Raised whenever the transport takes in events or MIDI by itself, so a waiting reader wakes at once.
  virtual void set_input_wake(std::shared_ptr<Wake> wake) = 0;

 protected:
  ~WakesOnInput() = default;
};

// Hands the wake to a transport that takes in input by itself; the others are read only when asked.
inline void set_input_wake(Device& device, std::shared_ptr<Wake> wake) {
  if (auto* wakes = dynamic_cast<WakesOnInput*>(&device)) wakes->set_input_wake(std::move(wake));
}

}  // namespace korven
