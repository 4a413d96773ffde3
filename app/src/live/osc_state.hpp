/*
 * Holds the bridge's condition as plain values and describes them for encoding. Each Describe
 * specialisation pairs a key with a pointer to the member it stands for, so struct and description
 * have to change together.
 */
#pragma once
// What the page is told about the OSC bridge.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"
#include "osc/osc_bridge.hpp"

namespace korven::app {

// A unit whose receive port or prefix the open bridge does not serve.
struct OscMismatch {
  std::string unit;
  std::uint16_t recv_port = 0;
  std::string prefix;
  bool operator==(const OscMismatch&) const = default;
};

struct OscState {
  bool running = false;
  // An optional keeps "no port" apart from a port number, so no number has to serve as a marker.
  std::optional<std::uint16_t> port;
  std::optional<std::string> error;
  std::vector<OscMismatch> mismatched;
  std::optional<std::uint16_t> receive_blocked;
  std::optional<std::string> receive_error;
  std::vector<osc::SendRecord> targets;
  // Compares member by member, the lists in order: the same targets in another order make two
  // states unequal. It also needs osc::SendRecord to be comparable, or the operator is deleted.
  bool operator==(const OscState&) const = default;
};

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::OscMismatch> {
  using R = app::OscMismatch;
  static constexpr std::string_view name = "OscMismatch";
  static constexpr auto fields = std::tuple{required("unit", &R::unit), required("recv_port", &R::recv_port),
                                            required("prefix", &R::prefix)};
};

template <>
struct Describe<app::OscState> {
  using R = app::OscState;
  static constexpr std::string_view name = "OscState";
  // A member added to OscState stays out of the encoding until it is listed here, whereas the
  // defaulted comparison picks it up by itself.
  static constexpr auto fields = std::tuple{required("running", &R::running),
                                            nullable("port", &R::port),
                                            nullable("error", &R::error),
                                            list("mismatched", &R::mismatched).write_always(),
                                            nullable("receive_blocked", &R::receive_blocked),
                                            nullable("receive_error", &R::receive_error),
                                            list("targets", &R::targets).write_always()};
};

}  // namespace korven::encoding
