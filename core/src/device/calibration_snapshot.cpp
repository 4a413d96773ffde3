/*
 * Turns a calibration poll reply into a snapshot, and a snapshot into JSON whose keys keep their
 * insertion order.
 */
#include "device/calibration_snapshot.hpp"

#include "protocol/commands.hpp"

namespace korven {

Result<CalibrationSnapshot, DeviceError> CalibrationSnapshot::decode(ByteView p) {
  if (p.size() < 10) return Err{DeviceError::short_reply(cmd::CAL_POLL)};
  CalibrationSnapshot c;
  c.target = p[0];
  c.mask = p[1];
  c.samples_ok = p[2];
  c.marked = p[3];
  // Three arrays of n 16-bit values follow the 4 header bytes, 6 bytes per input: a 28-byte reply
  // gives n = 4, with minima from byte 12 and maxima from byte 20.
  const std::size_t n = (p.size() - 4) / 6;
  for (std::size_t i = 0; i < n; ++i) {
    c.raw.push_back(get_u16(p, 4 + 2 * i));
    c.observed_min.push_back(get_u16(p, 4 + 2 * n + 2 * i));
    c.observed_max.push_back(get_u16(p, 4 + 4 * n + 2 * i));
  }
  return c;
}

nlohmann::ordered_json to_json(const CalibrationSnapshot& c) {
  nlohmann::ordered_json j;
  j["target"] = c.target;
  j["mask"] = c.mask;
  j["samples_ok"] = c.samples_ok;
  j["marked"] = c.marked;
  j["raw"] = c.raw;
  j["observed_min"] = c.observed_min;
  j["observed_max"] = c.observed_max;
  return j;
}

}  // namespace korven
