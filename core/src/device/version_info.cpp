/*
 * Turns the payload of a version reply into a VersionInfo, and that into JSON whose keys keep the
 * order written here.
 */
#include "device/version_info.hpp"

#include "protocol/commands.hpp"

namespace korven {

Result<VersionInfo, DeviceError> VersionInfo::decode(ByteView p) {
  // The last field starts at 22 and is 16 long, so 38 bytes cover every read below; the two
  // dereferences rely on it.
  if (p.size() < 38) return Err{DeviceError::short_reply(cmd::GET_VERSION)};
  VersionInfo v;
  v.protocol_version = p[0];
  v.firmware = std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
  v.hardware_revision = p[4];
  v.serial = *read_fixed_str(p, 6, 16);
  v.model = *read_fixed_str(p, 22, 16);
  return v;
}

nlohmann::ordered_json to_json(const VersionInfo& v) {
  nlohmann::ordered_json j;
  j["protocol_version"] = v.protocol_version;
  j["firmware"] = v.firmware;
  j["hardware_revision"] = v.hardware_revision;
  j["serial"] = v.serial;
  j["model"] = v.model;
  return j;
}

}  // namespace korven
