/*
 * Carries the unit's answer to one calibration poll: Client::cal_poll passes the reply payload to
 * decode, and to_json gives the snapshot as ordered JSON.
 */
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

// Value type with defaulted equality, so two polls compare field by field, vectors included.
struct CalibrationSnapshot {
  std::uint8_t target = 0;
  std::uint8_t mask = 0;
  std::uint8_t samples_ok = 0;
  std::uint8_t marked = 0;
  std::vector<std::uint16_t> raw;
  std::vector<std::uint16_t> observed_min;
  std::vector<std::uint16_t> observed_max;

  static Result<CalibrationSnapshot, DeviceError> decode(ByteView reply);
  bool operator==(const CalibrationSnapshot&) const = default;
};

nlohmann::ordered_json to_json(const CalibrationSnapshot& c);

}  // namespace korven
