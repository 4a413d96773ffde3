/*
 * Writes a device description as JSON, with the keys in the order assigned here.
 */
#include "device/device_description.hpp"

namespace korven {

nlohmann::ordered_json to_json(const DeviceDescription& d) {
  nlohmann::ordered_json j;
  j["transport"] = d.transport;
  j["product"] = d.product;
  j["path"] = d.path;
  j["simulated"] = d.simulated;
  return j;
}

}  // namespace korven
