/*
 * Builds the readable text of a bridge error from its kind, using the subject, the system's text
 * or both, as the kind requires.
 */
#include "osc/osc_bridge_error.hpp"

#include "util/str_cat.hpp"

namespace korven::osc {

std::string OscBridgeError::display() const {
  // There is no default case, so compilers that check enum switches can point out a kind added
  // without a text.
  switch (kind) {
    case Kind::Bind:
      return str_cat({"could not bind the OSC receive address ", subject, ": ", os_text});
    case Kind::NotFound:
      return str_cat({"could not find ", subject});
    case Kind::StillLooking:
      return str_cat({"still looking up ", subject});
    case Kind::Ipv6:
      return str_cat({subject, " is an IPv6 address; use an IPv4 address"});
    case Kind::NoDestination:
      return "no destination is set";
    case Kind::NoSuchTarget:
      return str_cat({"no destination named `", subject, "`"});
    case Kind::Io:
      return str_cat({"OSC I/O failed: ", os_text});
    case Kind::Encode:
      return str_cat({"OSC encoding failed: ", os_text});
  }
  return os_text;
}

}  // namespace korven::osc
