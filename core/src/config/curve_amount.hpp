#pragma once
// A response-curve amount: 0 is linear, the unit takes -100 to 100. Documents may name a curve;
// the name is only a way of writing its number and is never written back.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korven::config {

using CurveAmount = std::int32_t;

// The amount a curve name stands for; exact, case-sensitive.
std::optional<CurveAmount> curve_from_name(std::string_view name);

// Large amounts saturate rather than fail: validation reports them with their sign kept.
constexpr CurveAmount saturate_curve(std::int64_t amount) {
  if (amount < INT32_MIN) return INT32_MIN;
  if (amount > INT32_MAX) return INT32_MAX;
  return static_cast<CurveAmount>(amount);
}

}  // namespace korven::config
