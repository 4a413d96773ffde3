/*
 * Turns a reader's refusal into a ConfigError, and a ConfigError into words. The cause and the
 * line are worked out once, while the error is built, so a caller can branch on them without
 * taking the message apart. Both text forms choose by kind; the found and expected numbers appear
 * for an unsupported version alone.
 */
#include "config/config_error.hpp"

#include <algorithm>

#include "util/str_cat.hpp"

namespace korven::config {

ConfigError ConfigError::read(const encoding::ReadError& error, std::string_view text) {
  using Fault = encoding::ReadError::Fault;
  // Faults other than these two become Other. ShiftWithoutPreset doesn't arise here; parse_strict
  // passes it itself.
  const Cause cause = error.fault == Fault::UnknownField     ? Cause::UnknownField
                      : error.fault == Fault::UnknownVariant ? Cause::UnknownVariant
                                                             : Cause::Other;
  std::uint32_t line = 0;
  if (error.span.known()) {
    const std::size_t end = std::min<std::size_t>(error.span.begin, text.size());
    line = 1;
    for (std::size_t i = 0; i < end; ++i) line += text[i] == '\n' ? 1u : 0u;
  }
  return parse(error.show(text), cause, line);
}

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
