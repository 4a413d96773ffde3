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

  // Refuses an announced length above max_bytes (0: the default maximum), so a corrupt or hostile length
  // can neither exhaust memory nor keep the read going; otherwise reserves room for it.
  static Result<ConfigRead, DeviceError> begin(Client& client, std::uint32_t max_bytes = 0);
  // Whether all bytes are in. A chunk that echoes another offset than the one asked for is refused.
  Result<bool, DeviceError> step(Client& client);
  Result<std::string, DeviceError> finish() const;
};

}  // namespace korven
