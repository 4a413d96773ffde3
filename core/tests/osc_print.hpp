#pragma once
// Readable failures: GoogleTest prints OSC arguments and messages as the traffic log would.
#include <ostream>

#include "osc/address_space.hpp"
#include "osc/packet.hpp"

namespace korven::osc {

inline void PrintTo(const Arg& a, std::ostream* os) {
  *os << debug_text(a);
}
inline void PrintTo(const Message& m, std::ostream* os) {
  *os << m.address << " " << describe_args(m.args);
}

}  // namespace korven::osc
