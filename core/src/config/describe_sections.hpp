/*
 * Sets out the global sections of a configuration as compile-time tables, one Describe
 * specialisation per record. The helper of an entry decides how a missing key is met: required has
 * no fallback, with_default carries a value, default_from points at one kept elsewhere, and
 * optional leaves the member unset. Where omit_when follows, its value equals the default beside
 * it, so dropping the key on write and filling it in on read give the same record.
 */
#pragma once
// Key tables of the global sections: order, absent values and write rules. Every absent value is
// stated here; the structs' initialisers are the section defaults, which differ for idle brightness.
#include <tuple>

#include "config/sections.hpp"
#include "encoding/describe.hpp"

namespace korven::encoding {

template <>
struct Describe<config::DeviceSection> {
  using R = config::DeviceSection;
  static constexpr std::string_view name = "DeviceSection";
  // The fallback name is kept in default_device_name, so that is the place to change it. The last
  // three settings drop out of a written document while they hold their first enumerator; the
  // entries before them have no such rule. midi_channel falls back to 1, whereas the channel of a
  // fader or pot mapping falls back to 0.
  static constexpr auto fields = std::tuple{
      default_from("name", &R::name, &config::default_device_name),
      with_default("midi_channel", &R::midi_channel, std::uint8_t{1}),
      with_default("active_preset", &R::active_preset, std::uint8_t{1}),
      with_default("held_keys", &R::held_keys, config::HeldKeys::Keep).omit_when(config::HeldKeys::Keep),
      with_default("latched_toggles", &R::latched_toggles, config::LatchedToggles::Keep)
          .omit_when(config::LatchedToggles::Keep),
      with_default("shift_pickup", &R::shift_pickup, config::ShiftPickup::Control)
          .omit_when(config::ShiftPickup::Control)};
};

template <>
struct Describe<config::UsbSection> {
  using R = config::UsbSection;
  static constexpr std::string_view name = "UsbSection";
  // Unlike the device name, this name has no fallback and stays unset when missing. The older
  // midi_thru is not a key here, so fold_renamed must move it to the midi section before the
  // record read, which refuses unknown keys.
  static constexpr auto fields = std::tuple{
      with_default("keyboard_enabled", &R::keyboard_enabled, false),
      with_default("msc_enabled", &R::msc_enabled, true),
      optional("name", &R::name),
      with_default("keyboard_layout", &R::keyboard_layout, config::KeyboardLayout::Us)
          .omit_when(config::KeyboardLayout::Us)};
};

template <>
struct Describe<config::MidiSection> {
  using R = config::MidiSection;
  static constexpr std::string_view name = "MidiSection";
  // usb_to_trs is where fold_renamed puts the older usb.midi_thru. If a document has neither key,
  // the fold adds nothing and the false given here applies.
  static constexpr auto fields = std::tuple{with_default("usb_to_trs", &R::usb_to_trs, false),
                                            with_default("trs_to_usb", &R::trs_to_usb, true),
                                            with_default("trs_thru", &R::trs_thru, false)};
};

template <>
struct Describe<config::PaletteEntry> {
  using R = config::PaletteEntry;
  static constexpr std::string_view name = "PaletteEntry";
  // An entry that lacks its index or its color has no fallback to take.
  static constexpr auto fields = std::tuple{required("index", &R::index), required("color", &R::color)};
};

template <>
struct Describe<config::LedSection> {
  using R = config::LedSection;
  static constexpr std::string_view name = "LedSection";
  // The 60 for brightness is repeated in fold_idle_brightness, which uses it when the key is
  // missing; change both together. Without that fold, a missing idle_brightness becomes
  // kFieldIdleBrightness whatever brightness says, so a document with brightness 100 alone does
  // not get 100 for both.
  static constexpr auto fields = std::tuple{
      with_default("brightness", &R::brightness, std::uint8_t{60}),
      with_default("idle_brightness", &R::idle_brightness, R::kFieldIdleBrightness),
      with_default("current_budget_ma", &R::current_budget_ma, std::uint32_t{350}),
      with_default("host_control", &R::host_control, true),
      with_default("host_timeout_ms", &R::host_timeout_ms, std::uint32_t{2000}),
      with_default("midi_feedback", &R::midi_feedback, true),
      with_default("feedback_timeout_ms", &R::feedback_timeout_ms, std::uint32_t{0}),
      with_default("local_press", &R::local_press, config::LocalPress::Flash),
      with_default("local_press_ms", &R::local_press_ms, std::uint32_t{120}),
      with_default("demo", &R::demo, false).omit_when(false),
      with_default("palette_base", &R::palette_base, config::PaletteBase::Korven)
          .omit_when(config::PaletteBase::Korven),
      with_default("light_channel", &R::light_channel, std::uint8_t{0}).omit_when(std::uint8_t{0}),
      list("palette", &R::palette)};
};

template <>
struct Describe<config::OledSection> {
  using R = config::OledSection;
  static constexpr std::string_view name = "OledSection";
  // The retired softkey, menu and show_values have no entry, so strip_legacy has to take them out
  // of older documents before this table is applied.
  static constexpr auto fields = std::tuple{with_default("contrast", &R::contrast, std::uint8_t{128}),
                                            with_default("timeout_s", &R::timeout_s, std::uint32_t{0}),
                                            with_default("dim_after_s", &R::dim_after_s, std::uint32_t{600}),
                                            with_default("show_midi_in", &R::show_midi_in, false),
                                            with_default("midi_in_channel", &R::midi_in_channel, std::uint8_t{0})};
};

template <>
struct Describe<config::OscSection> {
  using R = config::OscSection;
  static constexpr std::string_view name = "OscSection";
  // A section holding just enabled = true gets ports 9000 and 9001 and a rate of 60 from the
  // literals here, while host and prefix come from default_osc_host and default_prefix.
  static constexpr auto fields = std::tuple{
      with_default("enabled", &R::enabled, false),
      default_from("host", &R::host, &config::default_osc_host),
      with_default("send_port", &R::send_port, std::uint16_t{9000}),
      with_default("recv_port", &R::recv_port, std::uint16_t{9001}),
      default_from("prefix", &R::prefix, &config::default_prefix),
      with_default("send_rate_hz", &R::send_rate_hz, std::uint16_t{60})};
};

}  // namespace korven::encoding
