#pragma once
// The verdict of a whole record, derived from its steps, key tallies and control results.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/record.hpp"

namespace korven::inspect {

// Ordered by severity; combining two keeps the more severe.
enum class Verdict : std::uint8_t { Pass, Incomplete, Fail };

std::string_view verdict_word(Verdict v);
// Exactly "pass" or "fail"; anything else is incomplete.
Verdict verdict_from_word(std::string_view word);
inline Verdict worse(Verdict a, Verdict b) {
  return a > b ? a : b;
}

struct DerivedVerdict {
  Verdict verdict = Verdict::Pass;
  std::vector<std::string> reasons;  // one sentence per finding, in the order found

  bool operator==(const DerivedVerdict&) const = default;
};

DerivedVerdict derive_verdict(std::span<const StepResult> steps, const KeyResult& keys,
                              std::span<const ControlResult> controls, std::uint8_t faders,
                              std::uint8_t pots);

// "fader" for kind 0, "pot" for any other.
std::string_view control_word(std::uint8_t kind);

}  // namespace korven::inspect
