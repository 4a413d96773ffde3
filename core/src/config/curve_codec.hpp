#pragma once
// The codec of `curve` and `curve_left`: an integer (saturated to 32 bits) or a curve name, written
// back always as the number. The same in TOML and JSON.
#include "config/curve_amount.hpp"
#include "encoding/node.hpp"
#include "encoding/reader.hpp"

namespace korven::config {

struct CurveCodec {
  using value_type = CurveAmount;
  bool read(const encoding::Node& n, CurveAmount& out, encoding::ReadCtx& cx) const;
  encoding::Node write(CurveAmount v) const { return encoding::Node::integer(v); }
};

}  // namespace korven::config
