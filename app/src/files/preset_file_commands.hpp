#pragma once
// Presets and whole configurations to and from files and texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/draft.hpp"
#include "config/preset_file.hpp"
#include "config/report.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

namespace files {

struct PresetFileRead {
  config::PresetFile file;
  std::vector<config::Issue> notices;
};

struct SettingsRead {
  config::Config config;
  std::vector<config::Issue> notices;
};

// One slot as a preset file, with that preset's OSC bindings when asked.
Result<std::string, AppError> preset_text(const Inner& inner, std::uint8_t n, bool with_osc);
// A preset or presets file, old documents folded first (each change of the retired SHIFT layer a notice).
Result<PresetFileRead, AppError> parse_preset_file(std::string_view text);
// A whole configuration; a presets-only document is refused with where to load it instead.
Result<SettingsRead, AppError> parse_settings(std::string_view text);
// The file's one preset into slot n of the draft; `name` is what the messages call the file.
Result<Draft, AppError> load_preset_text(const AppState& state, std::uint8_t n, std::string_view text,
                                         std::string_view name);
// Makes a configuration the draft, keeping the unit's own calibration.
Result<Draft, AppError> take_as_settings(Inner& inner, config::Config config,
                                         std::vector<config::Issue> notices);
// Fills an empty preset list with the factory presets and a short one up to `slot`.
void ensure_slot(config::Config& config, std::uint8_t slot);

}  // namespace files

namespace commands {

Result<std::string, AppError> preset_save_text(const AppState& state, std::uint8_t n, bool with_osc);
Result<Unit, AppError> preset_save_file(const AppState& state, std::uint8_t n, std::string path,
                                        bool with_osc);
Result<Draft, AppError> preset_load_file(const AppState& state, std::uint8_t n, std::string path);
Result<Draft, AppError> preset_load_text(const AppState& state, std::uint8_t n, std::string text,
                                         std::string name);
Result<std::uint64_t, AppError> preset_apply_all(const AppState& state, std::uint8_t n);
Result<Unit, AppError> presets_save_file(const AppState& state, std::string path, bool with_device,
                                         bool with_osc);
Result<Draft, AppError> presets_load_file(const AppState& state, std::string path);
Result<Unit, AppError> config_save_file(const AppState& state, std::string path);
Result<Draft, AppError> config_load_file(const AppState& state, std::string path);
Result<Draft, AppError> config_load_text(const AppState& state, std::string toml);

}  // namespace commands
}  // namespace korven::app
