/*
 * Maps a USB-C advertisement code to milliamps and writes an LedBudget as ordered JSON.
 */
#include "device/led_budget.hpp"

namespace korven {

std::uint16_t usb_cc_supply_ma(std::uint8_t usb_cc) {
  switch (usb_cc) {
    case 1:
      return 500;
    case 2:
      return 1500;
    case 3:
      return 3000;
    default:
      // Code 0 and codes above 3 give 0.
      return 0;
  }
}

nlohmann::ordered_json to_json(const LedBudget& b) {
  nlohmann::ordered_json j;
  j["configured_ma"] = b.configured_ma;
  j["usb_cc"] = b.usb_cc;
  j["supply_ma"] = b.supply_ma;
  j["effective_ma"] = b.effective_ma;
  return j;
}

}  // namespace korven
