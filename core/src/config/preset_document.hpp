#pragma once
// Presets-only documents (one or several presets, with their OSC bindings) and the size finding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_error.hpp"
#include "config/preset.hpp"
#include "config/preset_file.hpp"
#include "config/report.hpp"
#include "util/result.hpp"

namespace korven::config {

// The number of presets when the text is a presets-only document, else none.
std::optional<std::size_t> preset_document(std::string_view text);

// Why the text may not go into a single preset slot; none when it may (or does not parse at all).
std::optional<std::string> preset_slot_refusal(std::string_view text);

// The document compacted like config.toml: inside each preset, what equals its default goes.
Result<std::string, ConfigError> presets_document_to_toml(const PresetFile& file, const std::vector<Preset>& presets);

// The unit keeps this much of its capacity for its own calibration and panel changes.
inline constexpr std::uint64_t kDeviceReserveBytes = 1024;

// H02 when a document of `length` bytes leaves the unit less than its reserve; none while the capacity
// is unknown (0).
std::optional<Issue> size_issue(std::uint64_t length, std::uint64_t capacity);

}  // namespace korven::config
