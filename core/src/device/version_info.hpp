/*
 * Holds the decoded reply to a version request, with the three firmware numbers joined as text
 * such as 0.11.4, and declares its JSON form.
 */
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

struct VersionInfo {
  std::uint8_t protocol_version = 0;
  std::string firmware;
  std::uint8_t hardware_revision = 0;
  std::string serial;
  std::string model;

  static Result<VersionInfo, DeviceError> decode(ByteView reply);
  bool operator==(const VersionInfo&) const = default;
};

nlohmann::ordered_json to_json(const VersionInfo& v);

}  // namespace korven
