#pragma once
// Reading and writing config.toml. The strict reader refuses what the unit's firmware refuses; the
// lenient reader is the app's, folding documents written for older firmware.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/config_error.hpp"
#include "config/report.hpp"
#include "util/result.hpp"

namespace korven::config {

Result<Config, ConfigError> parse_strict(std::string_view text);

struct LenientRead {
  Config config;
  std::vector<Issue> notices;  // H01, one per item of the retired SHIFT layer removed or changed
  bool operator==(const LenientRead&) const = default;
};
Result<LenientRead, ConfigError> parse_lenient(std::string_view text);

// parse_lenient without the notices.
Result<Config, ConfigError> parse(std::string_view text);

// The compact document: only keys that differ from their defaults, every table under its own header.
Result<std::string, ConfigError> to_toml(const Config& config);

}  // namespace korven::config
