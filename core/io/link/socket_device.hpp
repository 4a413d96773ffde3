#pragma once
// The firmware simulator program, reached over a stream socket with typed messages.
#include <cstdint>
#include <memory>
#include <string>

#include "device/device.hpp"
#include "link/display_buffer.hpp"
#include "link/exchange.hpp"
#include "link/socket_address.hpp"

namespace korven {

namespace msg {
inline constexpr std::uint8_t REPORT_IN = 1;   // app to simulator: a host report
inline constexpr std::uint8_t REPORT_OUT = 2;  // simulator to app: a reply or an event
inline constexpr std::uint8_t MIDI = 3;
inline constexpr std::uint8_t CONSOLE = 4;
inline constexpr std::uint8_t OLED = 6;
inline constexpr std::uint8_t LEDS = 7;
inline constexpr std::size_t kMaxBody = 4096;
}  // namespace msg

class SocketDevice : public Device {
 public:
  // Bounds of what waits for the app: past them the oldest is dropped and counted, so a simulator
  // that floods us while nobody polls cannot grow memory without limit.
  static constexpr std::size_t kMaxPendingEvents = EventQueue::kMaxPending;
  static constexpr std::size_t kMaxMidiBytes = 64 * 1024;

  static Result<std::unique_ptr<SocketDevice>, DeviceError> connect(const SocketAddress& address);
  ~SocketDevice() override;
  SocketDevice(const SocketDevice&) = delete;
  SocketDevice& operator=(const SocketDevice&) = delete;

  Result<std::optional<Frame>, DeviceError> read_frame(std::uint64_t timeout_us);
  Status<DeviceError> send_frame(const Frame& frame);
  Status<DeviceError> control(std::string_view line);
  Result<Frame, DeviceError> transact_within(const Frame& request, std::uint64_t per_try_us, int tries);

  Result<Frame, DeviceError> transact(const Frame& request) override;
  Result<Frame, DeviceError> transact_slow(const Frame& request) override;
  std::optional<Frame> poll_event() override;
  Status<DeviceError> send(const Frame& frame) override;
  DeviceDescription description() const override;
  bool inject_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) override;
  bool inject_raw(std::uint8_t row, std::uint8_t index, std::uint16_t value) override;
  Bytes take_midi() override;
  std::optional<DisplayState> display_state() override;

  const SocketAddress& address() const { return address_; }
  std::uint64_t dropped_events() const { return events_.dropped(); }
  std::uint64_t dropped_midi_bytes() const { return dropped_midi_bytes_; }

 private:
  SocketDevice(int fd, SocketAddress address) : fd_(fd), address_(std::move(address)) {}
  Status<DeviceError> write_message(std::uint8_t type, ByteView body);
  // Whole count of bytes within the time-out: 1 read them all, 0 timed out, or an error.
  Result<bool, DeviceError> read_exact(std::uint8_t* out, std::size_t n, int timeout_ms,
                                       bool first_may_time_out);
  void append_midi(ByteView body);
  DeviceError system_error(int err) const;

  int fd_;
  SocketAddress address_;
  EventQueue events_;
  Bytes midi_;
  DisplayBuffer display_;
  std::uint64_t dropped_midi_bytes_ = 0;
};

}  // namespace korven
