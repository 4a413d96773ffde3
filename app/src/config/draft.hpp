#pragma once
// The draft the page edits, as every configuration command answers it, and the helpers that replace it.
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "config/config.hpp"
#include "config/config_json.hpp"
#include "config/describe_report.hpp"
#include "config/device_limits.hpp"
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
  bool dirty = false;
  std::vector<std::uint8_t> changed_presets;
  bool changed_global = false;
  OscState osc;
  bool operator==(const Draft&) const = default;
};

struct FollowStored {
  Draft draft;
  std::optional<config::Config> before;
  config::Config after;
  bool operator==(const FollowStored&) const = default;
};

// The limits a unit's configuration is checked against; 0, or no capabilities at all, means the default.
config::DeviceLimits limits_of(const std::optional<Capabilities>& caps);

// The answer of every configuration command, computed afresh from the selected unit's editing state.
// NotConnected without a draft. The caller holds the state lock.
Result<Draft, AppError> draft_of(const Inner& inner);

// A preset number from the page as a slot: 0 counts as 1, above 8 as 8.
std::uint8_t slot_of(std::uint8_t n);

// The config's presets, or the factory default's eight when it has none.
std::vector<config::Preset> eight_presets(const config::Config& config);

// Makes a configuration read from elsewhere the draft, keeping the unit's own calibration. Runs the
// selection check first. The caller holds the state lock.
Result<Draft, AppError> take_as_settings(Inner& inner, config::Config config,
                                         std::vector<config::Issue> notices);

// The "too_large" refusal when `length` bytes do not fit the unit; none at capacity 0.
std::optional<AppError> size_refusal(std::size_t length, std::uint32_t capacity);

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
                                            list("changed_presets", &R::changed_presets).write_always(),
                                            required("changed_global", &R::changed_global),
                                            required("osc", &R::osc)};
};

template <>
struct Describe<app::FollowStored> {
  using R = app::FollowStored;
  static constexpr std::string_view name = "FollowStored";
  static constexpr auto fields =
      std::tuple{required("draft", &R::draft), nullable("before", &R::before), required("after", &R::after)};
};

}  // namespace korven::encoding
