#pragma once
// The error of reading or writing config.toml.
#include <cstdint>
#include <string>
#include <string_view>

namespace korven::config {

struct ConfigError {
  enum class Kind : std::uint8_t { Parse, Serialize, UnsupportedVersion, MissingVersion };
  static constexpr std::uint32_t kSupportedVersion = 1;

  Kind kind = Kind::Parse;
  // Parse and Serialize: the reader's or writer's description, each line ending in a line feed.
  std::string description;
  // UnsupportedVersion: the integer read, and the one version understood.
  std::int64_t found = 0;
  std::uint32_t expected = kSupportedVersion;

  static ConfigError parse(std::string description) { return {Kind::Parse, std::move(description), 0, kSupportedVersion}; }
  // A refusal of our own: the message, without position or key path.
  static ConfigError parse_message(std::string_view message) {
    return parse(std::string(message) + "\n");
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
