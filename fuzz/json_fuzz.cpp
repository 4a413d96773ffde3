// JSON text as the page, a file or a peer might hand it over: the value readers of the configuration and
// of the mapping document, and the writers of whatever they accept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_json.hpp"
#include "encoding/json.hpp"
#include "osc/checks.hpp"
#include "osc/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korven;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = encoding::parse_json(text)) {
    (void)encoding::from_json(*value);
    if (auto config = config::read_config_json_arg(*value)) (void)config::serialize_json_text(*config);
  }
  if (auto mapping = osc::read_json_text(text)) {
    (void)osc::to_json_text(*mapping);
    (void)osc::validate(*mapping);
  }
  return 0;
}
