#pragma once
// Speaks the report protocol with one unit: numbers requests, matches replies, applies the status rule.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "device/calibration_snapshot.hpp"
#include "device/capabilities.hpp"
#include "device/confirm_status.hpp"
#include "device/device.hpp"
#include "device/device_status.hpp"
#include "device/version_info.hpp"

namespace korven {

struct LedEntry {
  std::uint8_t index = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const LedEntry&) const = default;
};

// Percent byte of LED_BRIGHTNESS: 255 for none, else the level clamped to 0..1 (NaN as 0) in percent.
std::uint8_t brightness_percent(std::optional<float> level);

class Client {
 public:
  explicit Client(std::unique_ptr<Device> device) : device_(std::move(device)), link_(next_link()) {}

  Device& device() { return *device_; }
  const Device& device() const { return *device_; }
  // Tells this connection apart from every other one of the process, a later one to the same unit and
  // path included; moves with the client.
  std::uint64_t link() const { return link_; }
  bool lost() const { return lost_; }
  std::uint8_t seq() const { return seq_; }

  // The reply with its status unexamined.
  Result<Frame, DeviceError> call_within_raw(std::uint8_t cmd, ByteView payload, bool slow);
  // The reply when its status is Ok, else the Status error.
  static Result<Frame, DeviceError> check(std::uint8_t cmd, Frame reply);
  // call_within_raw, then check.
  Result<Frame, DeviceError> call(std::uint8_t cmd, ByteView payload, bool slow = false);

  Result<VersionInfo, DeviceError> version();
  Result<Capabilities, DeviceError> capabilities();
  Result<DeviceStatus, DeviceError> status();
  Result<std::string, DeviceError> read_config();
  Status<DeviceError> set_leds(std::span<const LedEntry> entries);
  Status<DeviceError> led_frame(const std::array<std::array<std::uint8_t, 3>, 24>& colours);
  Status<DeviceError> release_leds();
  Status<DeviceError> led_brightness(std::optional<float> level);
  Status<DeviceError> select_preset(std::uint8_t preset);
  Status<DeviceError> oled_text(std::uint8_t line, std::uint8_t column, std::uint8_t flags, ByteView text);
  Status<DeviceError> oled_softkey(std::uint8_t index, ByteView text);
  Status<DeviceError> oled_release();
  Result<bool, DeviceError> reboot_request(std::uint8_t mode);
  Result<ConfirmStatus, DeviceError> confirm_op(std::uint8_t op);
  Status<DeviceError> cal_start(std::uint8_t target, std::uint8_t mask);
  Status<DeviceError> cal_start_clearing(std::uint8_t target, std::uint8_t mask);
  Result<CalibrationSnapshot, DeviceError> cal_poll();
  Result<std::uint8_t, DeviceError> cal_stop(bool save);
  Status<DeviceError> fw_begin(std::uint32_t size, std::uint32_t crc);
  Status<DeviceError> fw_chunk(std::uint32_t offset, ByteView data);
  Result<bool, DeviceError> fw_commit();
  Status<DeviceError> fw_abort();
  Result<bool, DeviceError> set_control_events(bool on);
  Status<DeviceError> preview_end();

 private:
  std::uint8_t next_seq();
  static std::uint64_t next_link();
  Status<DeviceError> simple(std::uint8_t cmd, ByteView payload);

  std::unique_ptr<Device> device_;
  std::uint64_t link_;
  bool lost_ = false;
  std::uint8_t seq_ = 0;
};

}  // namespace korven
