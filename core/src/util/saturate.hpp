#pragma once
// Float-to-integer conversions that cannot reach undefined behaviour: values from peers and documents can be
// NaN or infinite, and a plain cast of those is undefined.
#include <cmath>
#include <concepts>
#include <limits>

namespace korven {

// Nearest integer, halves away from zero; beyond the type's range the nearest end; NaN gives 0.
template <std::integral I, std::floating_point F>
I saturating_round(F x) {
  if (std::isnan(x)) return 0;
  const F r = std::round(x);
  // The limits as F: the maximum may round up (2^63 for int64), so reaching it means "at or beyond".
  if (r <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (r >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}

}  // namespace korven
