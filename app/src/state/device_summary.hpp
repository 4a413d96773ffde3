/*
 * Holds one unit's listed state as a plain value and, beside it, the table that ties each member
 * to its encoded key. The two are kept in step by hand: a new member joins the comparison by
 * itself but stays out of the table until a row is added.
 */
#pragma once
// One open unit as the page lists it.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"

namespace korven::app {

struct DeviceSummary {
  std::string id;
  std::string serial;
  std::string name;
  std::string transport;
  bool simulated = false;
  std::uint8_t active_preset = 1;
  bool dirty = false;
  std::vector<std::uint8_t> changed_presets;
  bool selected = false;
  std::string tag;

  // Lists compare in order, so changed_presets of {1, 2} and {2, 1} make two summaries unequal.
  bool operator==(const DeviceSummary&) const = default;
};

}  // namespace korven::app

namespace korven::encoding {

// A specialization cannot be declared inside korven::app, hence the second namespace block.
template <>
struct Describe<app::DeviceSummary> {
  using R = app::DeviceSummary;
  static constexpr std::string_view name = "DeviceSummary";
  static constexpr auto fields = std::tuple{required("id", &R::id),
                                            required("serial", &R::serial),
                                            required("name", &R::name),
                                            required("transport", &R::transport),
                                            required("simulated", &R::simulated),
                                            required("active_preset", &R::active_preset),
                                            required("dirty", &R::dirty),
                                            list("changed_presets", &R::changed_presets).write_always(),
                                            required("selected", &R::selected),
                                            required("tag", &R::tag)};
};

}  // namespace korven::encoding
