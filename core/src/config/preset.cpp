/*
 * Drops a pot's `curve_left` where it changes nothing, so such mappings compare equal.
 */
#include "config/preset.hpp"

namespace korven::config {

PotMap PotMap::normalised() const {
  PotMap copy = *this;
  if (copy.mode != PotMode::Split || copy.curve_left == copy.curve) copy.curve_left.reset();
  return copy;
}

}  // namespace korven::config
