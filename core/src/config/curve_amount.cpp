/*
 * Looks a curve name up in a fixed list: "log" gives -50, while "Log" gives nothing, which
 * CurveCodec turns into a refusal.
 */
#include "config/curve_amount.hpp"

#include <array>
#include <utility>

namespace korven::config {

std::optional<CurveAmount> curve_from_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, CurveAmount>, 6> kNames{{
      {"linear", 0}, {"s", 0}, {"log", -50}, {"exp", 50}, {"power", 50}, {"table", 50}}};
  for (const auto& [word, amount] : kNames) {
    if (word == name) return amount;
  }
  return std::nullopt;
}

}  // namespace korven::config
