// The OSC mapping document as a user's file may hold it: read, checked, and written back; what was
// written must read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "osc/checks.hpp"
#include "osc/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korven;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mapping = osc::parse(text);
  if (!mapping) {
    (void)mapping.error().show(text);
    return 0;
  }
  (void)osc::validate(*mapping);
  const std::string written = osc::to_toml(*mapping);
  if (!osc::parse(written)) __builtin_trap();
  return 0;
}
