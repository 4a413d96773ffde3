/*
 * Gives the configuration records named readers by fixing the type and the mode of one template.
 * prune_typed in compact.hpp reads with the same kConfigToml, so compaction judges a candidate
 * table by the rules the loader uses. The readers share no state and can be called in any order,
 * on a whole document or on one inner table.
 */
#include "config/config_toml.hpp"

namespace korven::config {

namespace {

// Holds the mode in one place; a named reader that bypassed this could come to differ from
// compaction's.
template <typename R>
TomlRead<R> read_toml(const Node& n) {
  return encoding::read<R>(n, encoding::kConfigToml);
}

}  // namespace

// Takes the document root. Both parsers call fold_renamed on the tree before it gets here.
TomlRead<Config> read_config_toml(const Node& n) { return read_toml<Config>(n); }

TomlRead<DeviceSection> read_device_section_toml(const Node& n) { return read_toml<DeviceSection>(n); }
TomlRead<UsbSection> read_usb_section_toml(const Node& n) { return read_toml<UsbSection>(n); }
TomlRead<MidiSection> read_midi_section_toml(const Node& n) { return read_toml<MidiSection>(n); }
// An empty table needn't read as LedSection's own default, so a missing section and an empty one
// aren't interchangeable.
TomlRead<LedSection> read_led_section_toml(const Node& n) { return read_toml<LedSection>(n); }
TomlRead<OledSection> read_oled_section_toml(const Node& n) { return read_toml<OledSection>(n); }
TomlRead<OscSection> read_osc_section_toml(const Node& n) { return read_toml<OscSection>(n); }
TomlRead<CalibrationSection> read_calibration_section_toml(const Node& n) {
  return read_toml<CalibrationSection>(n);
}

TomlRead<PaletteEntry> read_palette_entry_toml(const Node& n) { return read_toml<PaletteEntry>(n); }
// Both kinds of calibration row require index, so an empty table is refused.
TomlRead<FaderCalibration> read_fader_calibration_toml(const Node& n) { return read_toml<FaderCalibration>(n); }
TomlRead<PotCalibration> read_pot_calibration_toml(const Node& n) { return read_toml<PotCalibration>(n); }

TomlRead<Preset> read_preset_toml(const Node& n) { return read_toml<Preset>(n); }
TomlRead<FaderMap> read_fader_map_toml(const Node& n) { return read_toml<FaderMap>(n); }
TomlRead<PotMap> read_pot_map_toml(const Node& n) { return read_toml<PotMap>(n); }
TomlRead<ContinuousExtra> read_continuous_extra_toml(const Node& n) { return read_toml<ContinuousExtra>(n); }
// A shift key without shift_preset isn't refused by this key table; parse_strict looks for it
// beforehand.
TomlRead<KeyMap> read_key_map_toml(const Node& n) { return read_toml<KeyMap>(n); }
TomlRead<KeyLed> read_key_led_toml(const Node& n) { return read_toml<KeyLed>(n); }
TomlRead<KeyFeedback> read_key_feedback_toml(const Node& n) { return read_toml<KeyFeedback>(n); }
TomlRead<KeyExtra> read_key_extra_toml(const Node& n) { return read_toml<KeyExtra>(n); }
TomlRead<Effect> read_effect_toml(const Node& n) { return read_toml<Effect>(n); }
TomlRead<Ambient> read_ambient_toml(const Node& n) { return read_toml<Ambient>(n); }
// A step without kind reads as Wave, while read_ambient_toml gives None.
TomlRead<Scene> read_scene_toml(const Node& n) { return read_toml<Scene>(n); }

TomlRead<PresetFile> read_preset_file_toml(const Node& n) { return read_toml<PresetFile>(n); }

}  // namespace korven::config
