#pragma once
// Reads the unit's stored config.toml in chunks, one exchange per step.
#include <cstdint>
#include <string>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

class Client;

// Largest document a unit stores when it does not say.
inline constexpr std::uint32_t kDefaultConfigMaxBytes = 130816;

struct ConfigRead {
  Bytes data;
  std::uint32_t length = 0;
  std::uint32_t crc = 0;

  // Reserves room for the announced length, but never more than max_bytes (0: the default maximum),
  // so a corrupt length cannot exhaust memory up front.
  static Result<ConfigRead, DeviceError> begin(Client& client, std::uint32_t max_bytes = 0);
  // Whether all bytes are in.
  Result<bool, DeviceError> step(Client& client);
  Result<std::string, DeviceError> finish() const;
};

}  // namespace korven
