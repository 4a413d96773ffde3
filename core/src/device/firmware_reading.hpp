#pragma once
// Reading a document the way the unit's firmware does.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/config_error.hpp"
#include "device/unit_documents.hpp"
#include "util/result.hpp"

namespace korven {

// The firmware still takes a boolean `oled.show_values`, which the app's records no longer have: the
// document without that key, or the text unchanged when it has none (or does not read as TOML at all).
std::string without_show_values(std::string_view text);

// The strict reading of the document without a boolean `oled.show_values`.
Result<config::Config, config::ConfigError> parse_like_firmware(std::string_view text);

// The line (from 1; 0 when the error has no position) and the rule the unit reports for a refusal.
DocumentRefusal classify_parse_error(const config::ConfigError& error);

}  // namespace korven
