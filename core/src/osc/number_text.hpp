#pragma once
// How the bridge writes numbers as text: shortest round-trip digits, never an exponent.
#include <string>

namespace korven::osc {

// The shortest decimal that reads back as the same value, in plain notation: 1.0 gives "1", 0.25 "0.25",
// 1e-7 "0.0000001", negative zero "-0"; "NaN", "inf" and "-inf" for the values without digits.
std::string plain_decimal(float v);
std::string plain_decimal(double v);

// A float shown in a message: whole values below 1e9 in magnitude as integers (negative zero as "0"),
// everything else as plain_decimal.
std::string number_text(float v);

}  // namespace korven::osc
