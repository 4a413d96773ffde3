#include "config/curve_codec.hpp"

#include <string>

namespace korven::config {

using encoding::Node;

bool CurveCodec::read(const Node& n, CurveAmount& out, encoding::ReadCtx& cx) const {
  // Only signed 64-bit integers count as numbers; JSON integers beyond that range hold Kind::UInt.
  if (n.kind() == Node::Kind::Int) {
    out = saturate_curve(n.as_int());
    return true;
  }
  if (n.is_string()) {
    if (auto amount = curve_from_name(n.text())) {
      out = *amount;
      return true;
    }
    return cx.fail("curve `" + n.text() + "` is not a number or a known name", n);
  }
  return cx.fail("data did not match any variant of untagged enum Raw", n);
}

}  // namespace korven::config
