#pragma once
// Why the OSC bridge could not do something. The texts reach the bridge log, the send records and the page;
// none of them ever carries a target's passcode.
#include <cstdint>
#include <string>

namespace korven::osc {

struct OscBridgeError {
  enum class Kind : std::uint8_t {
    Bind,
    NotFound,
    StillLooking,
    Ipv6,
    NoDestination,
    NoSuchTarget,
    Io,
    Encode
  };

  Kind kind = Kind::Io;
  std::string subject;  // the address, host or target name the text names
  std::string os_text;  // the system's (or the encoder's) own text
  int os_error = 0;     // errno of Bind and Io

  static OscBridgeError bind(std::string address, int os_error, std::string os_text) {
    return {Kind::Bind, std::move(address), std::move(os_text), os_error};
  }
  static OscBridgeError not_found(std::string host) { return {Kind::NotFound, std::move(host), {}, 0}; }
  static OscBridgeError still_looking(std::string host) {
    return {Kind::StillLooking, std::move(host), {}, 0};
  }
  static OscBridgeError ipv6(std::string host) { return {Kind::Ipv6, std::move(host), {}, 0}; }
  static OscBridgeError no_destination() { return {Kind::NoDestination, {}, {}, 0}; }
  static OscBridgeError no_such_target(std::string name) {
    return {Kind::NoSuchTarget, std::move(name), {}, 0};
  }
  static OscBridgeError io(int os_error, std::string os_text) {
    return {Kind::Io, {}, std::move(os_text), os_error};
  }
  static OscBridgeError encode(std::string text) { return {Kind::Encode, {}, std::move(text), 0}; }

  std::string display() const;
  bool operator==(const OscBridgeError&) const = default;
};

}  // namespace korven::osc
