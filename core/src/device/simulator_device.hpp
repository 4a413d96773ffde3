/*
 * Declares a device that keeps a whole unit's state in memory and changes it as request frames
 * come in. The LED, OLED and firmware handlers each take one request, check its payload, update
 * the members below and return a reply, so state carries over from one request to the next.
 * Host-sent LED colours and OLED content sit beside flags that say whether the host has taken
 * over. Firmware arrives in steps, begin, chunks, then commit or abort, and a non-zero
 * transfer_state_ or a running calibration keeps a new transfer from starting.
 */
#pragma once
// A unit that lives inside the app and answers the whole command table itself.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "device/clock.hpp"
#include "device/device.hpp"
#include "device/unit_documents.hpp"

namespace korven {

inline constexpr std::uint32_t kSimConfigMaxBytes = 0x1FF00;
inline constexpr std::uint32_t kSimPreviewMaxBytes = 0x18000;
// An image of exactly this size is accepted; one byte more is refused before its buffer is
// allocated.
inline constexpr std::uint32_t kSimFirmwareMaxBytes = 0x200000;

// [line u16][the rule's first 4 bytes, NUL-padded]: the payload of a Validation reply.
Bytes validation_payload(std::uint16_t line, std::string_view rule);

class SimulatorDevice : public Device {
 public:
  // The clock drives the unit's own time-outs; tests pass one that moves only when told.
  explicit SimulatorDevice(std::shared_ptr<Clock> clock, UnitDocuments documents = default_unit_documents(),
                           std::string serial = "SIM0000000000001");

  Result<Frame, DeviceError> transact(const Frame& request) override;
  std::optional<Frame> poll_event() override;
  DeviceDescription description() const override;
  bool inject_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) override;
  bool inject_raw(std::uint8_t row, std::uint8_t index, std::uint16_t value) override;
  bool inject_firmware(ByteView image) override;
  std::optional<DisplayState> display_state() override;

  // Milliseconds since the unit was created.
  std::uint64_t now_ms() const;
  const std::string& stored_toml() const { return stored_toml_; }

 private:
  struct PreviewTransfer {
    Bytes buffer;
    std::uint64_t received = 0;
    std::uint32_t total = 0;
    std::uint32_t crc = 0;
    std::uint64_t body_end = 0;
  };
  // The buffer takes the announced size at begin, so buffer.size() is the expected total and needs
  // no field of its own.
  struct FirmwareTransfer {
    Bytes buffer;
    std::uint64_t received = 0;
    std::uint32_t crc = 0;
  };
  struct CalState {
    std::uint8_t target = 0;
    std::uint8_t mask = 0;
    std::array<std::uint16_t, 4> raw{};
    // Starts at the top of the range, and observed_max at the bottom, so that the first reading
    // can replace both.
    std::array<std::uint16_t, 4> observed_min{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::array<std::uint16_t, 4> observed_max{};
    std::array<std::array<std::uint16_t, 4>, 3> marks{};
    std::uint8_t marked = 0;
    std::uint32_t polls = 0;
  };
  using Colours = std::array<std::array<std::uint8_t, 3>, 24>;

  Frame handle(const Frame& request);
  void service();
  void queue_event(Bytes payload);
  void reset_write();
  const std::string& effective_document() const;
  void emit_control_moved(std::uint8_t kind, std::uint8_t index, std::uint16_t value);

  Frame identity(const Frame& r);
  Frame config_read(const Frame& r);
  Frame config_write(const Frame& r);
  Frame commit(const Frame& r);
  Frame preview(const Frame& r);
  Frame leds(const Frame& r);
  Frame oled(const Frame& r);
  Frame firmware(const Frame& r);
  Frame calibration(const Frame& r);
  void cal_sample();
  Frame cal_stop(const Frame& r);

  std::shared_ptr<Clock> clock_;
  UnitDocuments docs_;
  std::uint64_t created_us_;

  std::string serial_;
  std::string stored_toml_;
  std::uint8_t transfer_state_ = 0;
  std::uint8_t lock_owner_ = 0;
  Bytes write_buffer_;
  std::uint64_t write_received_ = 0;
  std::uint32_t write_size_ = 0;
  std::uint32_t write_crc_ = 0;
  std::uint64_t last_write_ms_ = 0;
  std::uint64_t last_request_ms_ = 0;
  std::uint32_t uptime_ms_ = 0;
  std::array<std::uint8_t, 3> firmware_version_{0, 11, 4};
  std::uint8_t usb_cc_ = 1;  // default USB power, as a computer's port gives
  std::optional<PreviewTransfer> preview_transfer_;
  std::optional<Bytes> preview_base_;
  std::optional<std::string> preview_text_;
  std::uint8_t preview_preset_ = 0;
  // Holds a value from an accepted FW_BEGIN until a commit or abort; its presence is what lets
  // chunks in.
  std::optional<FirmwareTransfer> firmware_transfer_;
  std::optional<CalState> calibration_;
  Colours host_leds_{};
  // Staging copy for LED_FRAME: pieces gather here and reach host_leds_ only when a request asks
  // to show them.
  Colours led_frame_{};
  bool led_host_ = false;
  std::array<std::string, 8> oled_lines_{};
  std::array<bool, 8> oled_inverted_{};
  std::array<std::string, 2> oled_softkeys_{"MENU", "PRESET"};
  // Drawn into piece by piece; oled_frame_ gets a whole copy when a request asks to show it.
  std::array<std::uint8_t, 1024> oled_bitmap_{};
  std::array<std::uint8_t, 1024> oled_frame_{};
  bool oled_host_ = false;
  bool oled_bitmap_shown_ = false;
  std::deque<Frame> events_;
  std::array<std::optional<std::uint16_t>, 4> injected_faders_{};
  std::array<std::optional<std::uint16_t>, 4> injected_pots_{};
};

}  // namespace korven
