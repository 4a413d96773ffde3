#pragma once
// The global sections of a configuration document. Initialisers are each section's own default
// (the value of a section missing from a document); the value of a key missing from a present
// table is the descriptors' business and differs for `LedSection::idle_brightness`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.hpp"

namespace korven::config {

inline std::string default_device_name() { return "KORVEN"; }
inline std::string default_osc_host() { return "127.0.0.1"; }
inline std::string default_prefix() { return "/korven"; }

struct DeviceSection {
  std::string name = default_device_name();
  std::uint8_t midi_channel = 1;
  std::uint8_t active_preset = 1;
  HeldKeys held_keys = HeldKeys::Keep;
  LatchedToggles latched_toggles = LatchedToggles::Keep;
  ShiftPickup shift_pickup = ShiftPickup::Control;

  bool operator==(const DeviceSection&) const = default;
};

struct UsbSection {
  bool keyboard_enabled = false;
  bool msc_enabled = true;
  std::optional<std::string> name{};  // absent: the unit's built-in port name
  KeyboardLayout keyboard_layout = KeyboardLayout::Us;

  bool operator==(const UsbSection&) const = default;
};

struct MidiSection {
  bool usb_to_trs = false;
  bool trs_to_usb = true;
  bool trs_thru = false;

  bool operator==(const MidiSection&) const = default;
};

struct PaletteEntry {
  std::uint8_t index = 0;
  std::string color{};

  bool operator==(const PaletteEntry&) const = default;
};

struct LedSection {
  // A missing `[led]` table gets 60 here; a present table without the key reads 20.
  static constexpr std::uint8_t kSectionIdleBrightness = 60;
  static constexpr std::uint8_t kFieldIdleBrightness = 20;

  std::uint8_t brightness = 60;
  std::uint8_t idle_brightness = kSectionIdleBrightness;
  std::uint32_t current_budget_ma = 350;
  bool host_control = true;
  std::uint32_t host_timeout_ms = 2000;
  bool midi_feedback = true;
  std::uint32_t feedback_timeout_ms = 0;
  LocalPress local_press = LocalPress::Flash;
  std::uint32_t local_press_ms = 120;
  bool demo = false;
  PaletteBase palette_base = PaletteBase::Korven;
  std::uint8_t light_channel = 0;
  std::vector<PaletteEntry> palette{};

  bool operator==(const LedSection&) const = default;
};

struct OledSection {
  std::uint8_t contrast = 128;
  std::uint32_t timeout_s = 0;
  std::uint32_t dim_after_s = 600;
  bool show_midi_in = false;
  std::uint8_t midi_in_channel = 0;

  bool operator==(const OledSection&) const = default;
};

struct OscSection {
  bool enabled = false;
  std::string host = default_osc_host();
  std::uint16_t send_port = 9000;
  std::uint16_t recv_port = 9001;
  std::string prefix = default_prefix();
  std::uint16_t send_rate_hz = 60;

  bool operator==(const OscSection&) const = default;
};

}  // namespace korven::config
