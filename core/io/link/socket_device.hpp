#pragma once
// The firmware simulator program, reached over a stream socket with typed messages.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/device.hpp"
#include "link/display_buffer.hpp"
#include "link/exchange.hpp"
#include "link/input_wake.hpp"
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

// A reader thread takes in the stream as it arrives: events, MIDI and display frames are collected whoever
// asks, and replies wait for the request that wants them.
class SocketDevice : public Device, public WakesOnInput {
 public:
  // Bounds of what waits for the app: past them the oldest is dropped and counted, so a simulator
  // that floods us while nobody polls cannot grow memory without limit.
  static constexpr std::size_t kMaxPendingEvents = EventQueue::kMaxPending;
  static constexpr std::size_t kMaxMidiBytes = 64 * 1024;
  // Replies nobody asked for any more are dropped by the next request; past this many the oldest go.
  static constexpr std::size_t kMaxReplies = 64;

  static Result<std::unique_ptr<SocketDevice>, DeviceError> connect(const SocketAddress& address);
  ~SocketDevice() override;
  SocketDevice(const SocketDevice&) = delete;
  SocketDevice& operator=(const SocketDevice&) = delete;

  // The next reply (any report that is not an event) within the time-out; none when none came.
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
  void set_input_wake(std::shared_ptr<Wake> wake) override;

  const SocketAddress& address() const { return address_; }
  std::uint64_t dropped_events() const;
  std::uint64_t dropped_midi_bytes() const;

 private:
  SocketDevice(int fd, SocketAddress address) : fd_(fd), address_(std::move(address)) {}
  Status<DeviceError> write_message(std::uint8_t type, ByteView body);
  // Exactly n bytes, waiting as long as it takes; an error when the stream ends or fails.
  Status<DeviceError> read_exact(std::uint8_t* out, std::size_t n);
  // One whole message into the queues; an error ends the stream.
  Status<DeviceError> take_message();
  void read_loop();
  void append_midi(ByteView body);
  DeviceError system_error(int err) const;

  int fd_;
  SocketAddress address_;
  std::thread reader_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable replied_;
  std::deque<Result<Frame, DeviceError>> replies_;
  std::optional<DeviceError> broken_;  // the stream ended or fell out of step; every later read says so
  EventQueue events_;
  Bytes midi_;
  DisplayBuffer display_;
  std::uint64_t dropped_midi_bytes_ = 0;
  std::shared_ptr<Wake> wake_;
};

}  // namespace korven
