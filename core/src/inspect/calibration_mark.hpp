#pragma once
// The unit's answer to marking a point of its calibration (command 0x23).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven::inspect {

struct CalibrationMark {
  std::uint8_t point = 0;             // 0 low end, 1 centre, 2 high end
  std::uint8_t marked = 0;            // bit P: point P marked so far
  std::vector<std::uint16_t> values;  // the averaged readings for that point, control 1 first

  // The Ok payload: the marked bits, then as many whole little-endian values as follow. An empty payload is
  // the short reply of 0x23.
  static Result<CalibrationMark, DeviceError> decode(std::uint8_t point, ByteView payload);
  bool operator==(const CalibrationMark&) const = default;
};

nlohmann::ordered_json to_json(const CalibrationMark& m);

}  // namespace korven::inspect
