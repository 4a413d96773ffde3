#include "device/firmware_reading.hpp"

#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"

namespace korven {

std::string without_show_values(std::string_view text) {
  auto tree = encoding::parse_toml(text);
  if (!tree || !tree->is_table()) return std::string(text);
  encoding::Node* oled = tree->find("oled");
  if (oled == nullptr || !oled->is_table()) return std::string(text);
  const encoding::Node* flag = oled->find("show_values");
  if (flag == nullptr || !flag->is_bool()) return std::string(text);
  oled->remove("show_values");
  return encoding::print_toml(*tree);
}

}  // namespace korven
