#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>

namespace korven {

struct ConfirmStatus {
  std::uint8_t state = 0;  // 0 none, 1 waiting, 2 yes, 3 cancelled, 4 no answer in 30 s, 5 withdrawn
  std::uint8_t action = 0;
  std::uint16_t remaining_ms = 0;
  std::uint8_t result = 0;
  bool reenumerates = false;

  bool operator==(const ConfirmStatus&) const = default;
};

nlohmann::ordered_json to_json(const ConfirmStatus& c);

}  // namespace korven
