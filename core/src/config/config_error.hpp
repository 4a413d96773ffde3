#pragma once
// The error of reading or writing config.toml.
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/read_error.hpp"

namespace korven::config {

struct ConfigError {
  enum class Kind : std::uint8_t { Parse, Serialize, UnsupportedVersion, MissingVersion };
  // Parse: what was refused, for those who answer with a rule code rather than the text.
  enum class Cause : std::uint8_t { Other, UnknownField, UnknownVariant, ShiftWithoutPreset };
  static constexpr std::uint32_t kSupportedVersion = 1;

  Kind kind = Kind::Parse;
  // Parse and Serialize: the reader's or writer's description, each line ending in a line feed.
  std::string description;
  // UnsupportedVersion: the integer read, and the one version understood.
  std::int64_t found = 0;
  std::uint32_t expected = kSupportedVersion;
  Cause cause = Cause::Other;
  // Parse: the document line (from 1) where the refused text begins; 0 without a position.
  std::uint32_t line = 0;

  static ConfigError parse(std::string description, Cause cause = Cause::Other, std::uint32_t line = 0) {
    return {Kind::Parse, std::move(description), 0, kSupportedVersion, cause, line};
  }
  // The reader's refusal of the document text: its positioned display, kind and line.
  static ConfigError read(const encoding::ReadError& error, std::string_view text);
  // A refusal of our own: the message, without position or key path.
  static ConfigError parse_message(std::string_view message, Cause cause = Cause::Other) {
    return parse(std::string(message) + "\n", cause);
  }
  static ConfigError serialize(std::string description) {
    return {Kind::Serialize, std::move(description), 0, kSupportedVersion};
  }
  static ConfigError unsupported(std::int64_t found) {
    return {Kind::UnsupportedVersion, {}, found, kSupportedVersion};
  }
  static ConfigError missing() { return {Kind::MissingVersion, {}, 0, kSupportedVersion}; }

  // What the user reads.
  std::string text() const;
  // The variant's name, with its fields for UnsupportedVersion.
  std::string debug() const;

  bool operator==(const ConfigError&) const = default;
};

}  // namespace korven::config
