/*
 * Decodes a calibration mark reply and writes it as JSON.
 */
#include "inspect/calibration_mark.hpp"

#include "protocol/commands.hpp"

namespace korven::inspect {

Result<CalibrationMark, DeviceError> CalibrationMark::decode(std::uint8_t point, ByteView p) {
  if (p.empty()) return Err{DeviceError::short_reply(cmd::CAL_MARK)};
  CalibrationMark m;
  m.point = point;
  m.marked = p[0];
  // An incomplete last value is passed over: a payload of 6 bytes gives two values, from bytes 1-2
  // and 3-4.
  for (std::size_t at = 1; at + 2 <= p.size(); at += 2) m.values.push_back(get_u16(p, at));
  return m;
}

nlohmann::ordered_json to_json(const CalibrationMark& m) {
  nlohmann::ordered_json j;
  j["point"] = m.point;
  j["marked"] = m.marked;
  j["values"] = m.values;
  return j;
}

}  // namespace korven::inspect
