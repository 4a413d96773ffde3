/*
 * Gives Config's two JSON readers plain, non-template functions, so callers needn't instantiate
 * the record reader themselves.
 */
#include "config/config_json.hpp"

namespace korven::config {

JsonRead<Config> read_config_json_arg(const nlohmann::json& value) { return deserialize_json_arg<Config>(value); }

JsonRead<Config> read_config_json_value(nlohmann::json&& value) {
  return deserialize_json_value<Config>(std::move(value));
}

}  // namespace korven::config
