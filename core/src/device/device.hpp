#pragma once
// What every transport to a unit offers: USB HID, the simulator socket, the built-in simulated unit.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/device_description.hpp"
#include "device/device_error.hpp"
#include "device/display_state.hpp"
#include "protocol/frame.hpp"
#include "util/result.hpp"

namespace korven {

class Device {
 public:
  virtual ~Device() = default;

  // The reply with the request's seq; the transport's normal wait and tries.
  virtual Result<Frame, DeviceError> transact(const Frame& request) = 0;
  // For requests the unit may answer only after writing or erasing flash.
  virtual Result<Frame, DeviceError> transact_slow(const Frame& request) { return transact(request); }
  // Waits a few milliseconds at most; never reports an error.
  virtual std::optional<Frame> poll_event() = 0;
  // A request that wants no reply.
  virtual Status<DeviceError> send(const Frame& frame) {
    auto reply = transact(frame);
    if (!reply) return Err{std::move(reply).error()};
    return Unit{};
  }
  virtual DeviceDescription description() const = 0;

  // Simulated input; kind 0 fader, 1 pot, 2 key, 3 button.
  virtual bool inject_control(std::uint8_t /*kind*/, std::uint8_t /*index*/, std::uint16_t /*value*/) {
    return false;
  }
  virtual bool inject_raw(std::uint8_t /*row*/, std::uint8_t /*index*/, std::uint16_t /*value*/) {
    return false;
  }
  virtual bool inject_firmware(ByteView /*image*/) { return false; }
  // USB-MIDI event packets produced since the last call.
  virtual Bytes take_midi() { return {}; }
  virtual std::optional<DisplayState> display_state() { return std::nullopt; }
};

}  // namespace korven
