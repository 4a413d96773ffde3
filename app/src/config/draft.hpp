#pragma once
// The answer of every command that changes or shows the draft: the draft itself, its TOML, its
// validation and what differs from the unit's stored configuration.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "config/config.hpp"
#include "config/describe_config.hpp"
#include "config/describe_report.hpp"
#include "config/report.hpp"
#include "live/osc_state.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

struct Draft {
  config::Config config;
  std::string toml;
  config::Report report;
  bool dirty = true;
  std::vector<std::uint8_t> changed_presets;
  bool changed_global = true;
  OscState osc;
  bool operator==(const Draft&) const = default;
};

// The caller holds the state lock. NotConnected without a draft.
Result<Draft, AppError> draft_of(const Inner& inner);

// A preset number from the page as a slot: 0 counts as 1, above 8 as 8.
std::uint8_t slot_of(std::uint8_t n);

// The draft's presets, or the factory presets while its list is empty.
std::vector<config::Preset> eight_presets(const config::Config& config);

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::Draft> {
  using R = app::Draft;
  static constexpr std::string_view name = "Draft";
  static constexpr auto fields = std::tuple{required("config", &R::config),
                                            required("toml", &R::toml),
                                            required("report", &R::report),
                                            required("dirty", &R::dirty),
                                            required("changed_presets", &R::changed_presets),
                                            required("changed_global", &R::changed_global),
                                            required("osc", &R::osc)};
};

}  // namespace korven::encoding
