/*
 * Says how a unit is reached and whether it is simulated, for Device::description and JSON output.
 */
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace korven {

struct DeviceDescription {
  std::string transport;
  std::string product;
  std::string path;
  bool simulated = false;

  bool operator==(const DeviceDescription&) const = default;
};

nlohmann::ordered_json to_json(const DeviceDescription& d);

}  // namespace korven
