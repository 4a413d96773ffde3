#pragma once
// OSC traffic per unit: host commands that arrived and what became of the LED frames among them, with a rate
// over about the last second from a ring of ten 100 ms slots (no record per message).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"
#include "osc/instant.hpp"

namespace korven::app {

struct OscCounters {
  std::string label;  // at most 32 characters; empty until one is given
  std::uint64_t messages = 0;
  std::uint64_t frames = 0;
  std::uint64_t shown = 0;
  std::uint64_t coalesced = 0;
  std::uint64_t failed = 0;
  std::uint64_t discarded = 0;
  std::uint64_t timeouts = 0;
  std::array<std::uint32_t, 10> buckets{};
  std::uint64_t last_tick = 0;

  // Counts one arriving message in the current slot.
  void count_message() {
    ++messages;
    ++buckets[last_tick % buckets.size()];
  }
  bool operator==(const OscCounters&) const = default;
};

struct OscUnitStats {
  std::string key;
  std::string label;
  std::uint32_t per_second = 0;
  std::uint64_t messages = 0;
  std::uint64_t frames = 0;
  std::uint64_t shown = 0;
  std::uint64_t coalesced = 0;
  std::uint64_t failed = 0;
  std::uint64_t discarded = 0;
  std::uint64_t timeouts = 0;
  bool operator==(const OscUnitStats&) const = default;
};

struct OscStatsView {
  std::vector<OscUnitStats> units;
  std::uint32_t rebinds = 0;
  double seconds = 0;
  bool operator==(const OscStatsView&) const = default;
};

class OscStats {
 public:
  static constexpr std::size_t kLabelChars = 32;

  // The unit's counters, its ring brought up to `at`; the first count after start or reset sets `started`.
  OscCounters& unit(std::string_view key, std::string_view label, osc::Instant at);
  OscStatsView view(osc::Instant now, std::uint32_t rebinds) const;
  void reset();

  const std::map<std::string, OscCounters, std::less<>>& units() const { return units_; }
  std::optional<osc::Instant> started() const { return started_; }

 private:
  std::uint64_t slot_of(osc::Instant at) const;

  std::map<std::string, OscCounters, std::less<>> units_;
  std::optional<osc::Instant> started_;
};

}  // namespace korven::app

namespace korven::encoding {

// Seconds with their fraction.
struct F64 {
  using value_type = double;
  bool read(const Node&, value_type&, ReadCtx&) const { return false; }
  Node write(value_type v) const { return Node::floating(v); }
};

template <>
struct Describe<app::OscUnitStats> {
  using R = app::OscUnitStats;
  static constexpr std::string_view name = "OscUnitStats";
  static constexpr auto fields = std::tuple{required("key", &R::key),
                                            required("label", &R::label),
                                            required("per_second", &R::per_second),
                                            required("messages", &R::messages),
                                            required("frames", &R::frames),
                                            required("shown", &R::shown),
                                            required("coalesced", &R::coalesced),
                                            required("failed", &R::failed),
                                            required("discarded", &R::discarded),
                                            required("timeouts", &R::timeouts)};
};

template <>
struct Describe<app::OscStatsView> {
  using R = app::OscStatsView;
  static constexpr std::string_view name = "OscStatsView";
  static constexpr auto fields =
      std::tuple{list("units", &R::units).write_always(), required("rebinds", &R::rebinds),
                 required("seconds", &R::seconds, F64{})};
};

}  // namespace korven::encoding
