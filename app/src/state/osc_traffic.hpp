#pragma once
// Incoming OSC traffic collected since the last collection, as the pump hands it over and `osc_poll` answers
// it.
#include <string>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"

namespace korven::app {

struct OscTraffic {
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;

  bool operator==(const OscTraffic&) const = default;
};

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::OscTraffic> {
  using R = app::OscTraffic;
  static constexpr std::string_view name = "OscTraffic";
  static constexpr auto fields = std::tuple{list("accepted", &R::accepted).write_always(),
                                            list("rejected", &R::rejected).write_always()};
};

}  // namespace korven::encoding
