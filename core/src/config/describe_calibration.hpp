/*
 * Ties the calibration keys to their members and sets what a missing key means. Compaction relies
 * on these defaults: it drops a key whose absence reads back the same. Changing one therefore
 * changes the meaning of documents already written without that key.
 */
#pragma once
// Key tables of the calibration section and its rows.
#include <tuple>

#include "config/calibration.hpp"
#include "encoding/describe.hpp"

namespace korven::encoding {

template <>
struct Describe<config::FaderCalibration> {
  using R = config::FaderCalibration;
  static constexpr std::string_view name = "FaderCalibration";
  // A row holding just index reads as 0 to 4095 with deadband 6. Compaction drops deadband = 6 but
  // keeps deadband = 8.
  static constexpr auto fields = std::tuple{required("index", &R::index),
                                            with_default("raw_min", &R::raw_min, std::uint16_t{0}),
                                            with_default("raw_max", &R::raw_max, std::uint16_t{4095}),
                                            with_default("deadband", &R::deadband, std::uint8_t{6})};
};

template <>
struct Describe<config::PotCalibration> {
  using R = config::PotCalibration;
  static constexpr std::string_view name = "PotCalibration";
  // raw_center has no default, so a missing centre stays missing instead of becoming a number.
  static constexpr auto fields = std::tuple{required("index", &R::index),
                                            with_default("raw_min", &R::raw_min, std::uint16_t{0}),
                                            with_default("raw_max", &R::raw_max, std::uint16_t{4095}),
                                            optional("raw_center", &R::raw_center),
                                            with_default("detent_width", &R::detent_width, std::uint16_t{24})};
};

template <>
struct Describe<config::CalibrationSection> {
  using R = config::CalibrationSection;
  static constexpr std::string_view name = "CalibrationSection";
  // Either list may be missing from the document and then reads as empty.
  static constexpr auto fields = std::tuple{list("fader", &R::fader), list("pot", &R::pot)};
};

}  // namespace korven::encoding
