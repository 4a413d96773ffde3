// TOML text with dotted keys and table headers, as a damaged data file or a picked file may hold it: the
// reader builds one table per part, so every part is a level the nesting bound must count; what reads is
// walked again by the printer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korven;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = encoding::parse_toml(text);
  if (!root) {
    (void)root.error().show(text);
    return 0;
  }
  (void)encoding::print_toml(*root);
  return 0;
}
