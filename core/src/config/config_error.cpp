#include "config/config_error.hpp"

#include "util/str_cat.hpp"

namespace korven::config {

std::string ConfigError::text() const {
  switch (kind) {
    case Kind::Parse:
      return str_cat({"config.toml could not be parsed: ", description});
    case Kind::Serialize:
      return str_cat({"config.toml could not be serialised: ", description});
    case Kind::UnsupportedVersion:
      return str_cat({"schema_version ", std::to_string(found), " is not supported (expected ",
                      std::to_string(expected), ")"});
    case Kind::MissingVersion:
      return "config.toml has no schema_version";
  }
  return {};
}

std::string ConfigError::debug() const {
  switch (kind) {
    case Kind::Parse:
      return "Parse";
    case Kind::Serialize:
      return "Serialize";
    case Kind::UnsupportedVersion:
      return str_cat({"UnsupportedVersion { found: ", std::to_string(found), ", expected: ", std::to_string(expected),
                      " }"});
    case Kind::MissingVersion:
      return "MissingVersion";
  }
  return {};
}

}  // namespace korven::config
