#pragma once
// The configuration records as TOML value trees: the named readers that the loader, compaction and
// the preset commands call, and the writers. Readers refuse with the first fault and its key path.
#include "config/config.hpp"
#include "config/describe_config.hpp"
#include "config/describe_preset_file.hpp"
#include "config/preset_file.hpp"
#include "encoding/describe.hpp"
#include "encoding/node.hpp"
#include "encoding/read_error.hpp"
#include "util/result.hpp"

namespace korven::config {

template <typename T>
using TomlRead = Result<T, encoding::ReadError>;
using encoding::Node;

TomlRead<Config> read_config_toml(const Node& n);

TomlRead<DeviceSection> read_device_section_toml(const Node& n);
TomlRead<UsbSection> read_usb_section_toml(const Node& n);
TomlRead<MidiSection> read_midi_section_toml(const Node& n);
TomlRead<LedSection> read_led_section_toml(const Node& n);
TomlRead<OledSection> read_oled_section_toml(const Node& n);
TomlRead<OscSection> read_osc_section_toml(const Node& n);
TomlRead<CalibrationSection> read_calibration_section_toml(const Node& n);

TomlRead<PaletteEntry> read_palette_entry_toml(const Node& n);
TomlRead<FaderCalibration> read_fader_calibration_toml(const Node& n);
TomlRead<PotCalibration> read_pot_calibration_toml(const Node& n);

TomlRead<Preset> read_preset_toml(const Node& n);
TomlRead<FaderMap> read_fader_map_toml(const Node& n);
TomlRead<PotMap> read_pot_map_toml(const Node& n);
TomlRead<ContinuousExtra> read_continuous_extra_toml(const Node& n);
TomlRead<KeyMap> read_key_map_toml(const Node& n);
TomlRead<KeyLed> read_key_led_toml(const Node& n);
TomlRead<KeyFeedback> read_key_feedback_toml(const Node& n);
TomlRead<KeyExtra> read_key_extra_toml(const Node& n);
TomlRead<Effect> read_effect_toml(const Node& n);
TomlRead<Ambient> read_ambient_toml(const Node& n);
TomlRead<Scene> read_scene_toml(const Node& n);

// Root of a preset file: `schema_version` (required), `preset`, `binding`.
TomlRead<PresetFile> read_preset_file_toml(const Node& n);

// An enumeration from its word or one-entry table.
template <WordEnum E>
TomlRead<E> deserialize_toml(const Node& n) {
  return encoding::read_value<encoding::Word<E>>(n, encoding::kConfigToml);
}

// Any configuration record (and PresetFile) as its table: keys in declaration order, absent
// values, empty lists and the listed default values left out. Never fails.
template <encoding::Described R>
Node serialize_toml(const R& record) {
  return encoding::write_node(record);
}

}  // namespace korven::config
