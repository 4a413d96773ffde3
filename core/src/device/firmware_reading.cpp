/*
 * Reads a document in two steps, dropping a boolean show_values and then parsing strictly, and
 * maps a parse failure to the line and rule code of a refusal.
 */
#include "device/firmware_reading.hpp"

#include <algorithm>

#include "config/config_text.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"

namespace korven {

std::string without_show_values(std::string_view text) {
  auto tree = encoding::parse_toml(text);
  if (!tree || !tree->is_table()) return std::string(text);
  encoding::Node* oled = tree->find("oled");
  if (oled == nullptr || !oled->is_table()) return std::string(text);
  // A show_values of another type stays in, so the strict parser gets to judge it.
  const encoding::Node* flag = oled->find("show_values");
  if (flag == nullptr || !flag->is_bool()) return std::string(text);
  oled->remove("show_values");
  return encoding::print_toml(*tree);
}

Result<config::Config, config::ConfigError> parse_like_firmware(std::string_view text) {
  return config::parse_strict(without_show_values(text));
}

DocumentRefusal classify_parse_error(const config::ConfigError& error) {
  using Kind = config::ConfigError::Kind;
  if (error.kind == Kind::UnsupportedVersion || error.kind == Kind::MissingVersion) return {0, "E01"};
  if (error.kind == Kind::Serialize) return {0, "E02"};
  const auto line = static_cast<std::uint16_t>(std::min<std::uint32_t>(error.line, 0xFFFF));
  switch (error.cause) {
    case config::ConfigError::Cause::UnknownField: return {line, "E03"};
    case config::ConfigError::Cause::UnknownVariant:
    case config::ConfigError::Cause::ShiftWithoutPreset: return {line, "E04"};
    case config::ConfigError::Cause::Other: break;
  }
  return {line, "E02"};
}

}  // namespace korven
