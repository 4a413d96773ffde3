/*
 * Turns the HID candidates a backend enumerates into the page's rows, in the order they were
 * found, and passes an enumeration failure on as a device error.
 */
#include "units/hid_list.hpp"

#include <cstdio>

#include "link/hid_device.hpp"
#include "protocol/bytes.hpp"

namespace korven::app::commands {
namespace {

std::string hex4(std::uint16_t v) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

}  // namespace

Result<std::vector<HidEntry>, AppError> hid_list_from(HidBackend& backend) {
  auto found = enumerate(backend);
  if (!found) return Err{AppError::device(std::move(found).error())};
  std::vector<HidEntry> out;
  out.reserve(found->size());
  for (const HidCandidate& c : *found) {
    // A nameless interface shows its ids at fixed width: vendor 0x2E8A and product 0x000A give
    // "2E8A:000A".
    std::string product = c.product.empty() ? hex4(c.vendor_id) + ":" + hex4(c.product_id) : c.product;
    out.push_back({utf8_lossy(as_bytes(c.path)), std::move(product), c.serial});
  }
  return out;
}

Result<std::vector<HidEntry>, AppError> hid_list() {
  return hid_list_from(hidapi_backend());
}

}  // namespace korven::app::commands
