/*
 * Reads the unit's capability reply at fixed byte offsets and writes the result out as JSON. The
 * first 16 bytes are required; later fields are optional, so shorter replies still decode.
 */
#include "device/capabilities.hpp"

#include "protocol/commands.hpp"

namespace korven {

Result<Capabilities, DeviceError> Capabilities::decode(ByteView p) {
  if (p.size() < 16) return Err{DeviceError::short_reply(cmd::GET_CAPABILITIES)};
  Capabilities c;
  c.faders = p[0];
  c.pots = p[1];
  c.keys = p[2];
  c.leds = p[3];
  c.presets = p[4];
  c.oled_width = p[5];
  c.oled_height = p[6];
  c.oled_softkeys = p[7];
  c.adc_max = get_u16(p, 8);
  c.flags = get_u32(p, 12);
  // With the 32-bit form announced, bytes 10-11 hold a capped value and are not used.
  if (c.flags & cap::config_max32) {
    // The wide limit takes bytes 20 to 23. A reply of 20 bytes with this flag gives 0, which
    // ConfigRead::begin reads as the default maximum.
    c.config_max_bytes = p.size() >= 24 ? get_u32(p, 20) : 0;
  } else {
    c.config_max_bytes = get_u16(p, 10);
  }
  // Independent of the flags: 16 to 19 bytes give 0.
  c.fw_max_bytes = p.size() >= 20 ? get_u32(p, 16) : 0;
  return c;
}

nlohmann::ordered_json to_json(const Capabilities& c) {
  nlohmann::ordered_json j;
  j["faders"] = c.faders;
  j["pots"] = c.pots;
  j["keys"] = c.keys;
  j["leds"] = c.leds;
  j["presets"] = c.presets;
  j["oled_width"] = c.oled_width;
  j["oled_height"] = c.oled_height;
  j["oled_softkeys"] = c.oled_softkeys;
  j["adc_max"] = c.adc_max;
  j["config_max_bytes"] = c.config_max_bytes;
  j["flags"] = c.flags;
  j["fw_max_bytes"] = c.fw_max_bytes;
  return j;
}

}  // namespace korven
