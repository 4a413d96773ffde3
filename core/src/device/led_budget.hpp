#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>

namespace korven {

struct LedBudget {
  std::uint32_t configured_ma = 0;
  std::uint8_t usb_cc = 0;
  std::uint16_t supply_ma = 0;
  std::uint32_t effective_ma = 0;

  bool operator==(const LedBudget&) const = default;
};

// Current a USB-C source offers by its advertisement code.
std::uint16_t usb_cc_supply_ma(std::uint8_t usb_cc);

nlohmann::ordered_json to_json(const LedBudget& b);

}  // namespace korven
