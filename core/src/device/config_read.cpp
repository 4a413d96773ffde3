/*
 * Fetches the stored configuration from the unit and accepts it only if length, checksum and
 * encoding hold. begin learns the length and CRC, step is repeated until it returns true, and
 * finish verifies and returns the text. The bytes collected so far double as the read position, so
 * data must not be altered between steps.
 */
#include "device/config_read.hpp"

#include <algorithm>
#include <string>

#include "device/client.hpp"
#include "protocol/commands.hpp"
#include "util/crc32.hpp"

namespace korven {

Result<ConfigRead, DeviceError> ConfigRead::begin(Client& client, std::uint32_t max_bytes) {
  auto reply = client.call(cmd::CONFIG_READ_BEGIN, {}, true);
  if (!reply) return Err{std::move(reply).error()};
  if (reply->payload.size() < 8) return Err{DeviceError::short_reply(cmd::CONFIG_READ_BEGIN)};
  ConfigRead read;
  read.length = get_u32(reply->payload, 0);
  read.crc = get_u32(reply->payload, 4);
  const std::uint32_t cap = max_bytes == 0 ? kDefaultConfigMaxBytes : max_bytes;
  // A unit cannot store more; reading on would only fill memory with whatever it sends.
  if (read.length > cap)
    return Err{DeviceError::message("the device announced a config.toml of " + std::to_string(read.length) +
                                    " bytes, more than the " + std::to_string(cap) + " it can store")};
  read.data.reserve(read.length);
  return read;
}

Result<bool, DeviceError> ConfigRead::step(Client& client) {
  // An empty document is complete without any chunk request.
  if (data.size() >= length) return true;
  Bytes request;
  push_u32(request, static_cast<std::uint32_t>(data.size()));
  auto reply = client.call(cmd::CONFIG_READ_CHUNK, request);
  if (!reply) return Err{std::move(reply).error()};
  const Bytes& r = reply->payload;
  // A chunk is a 4-byte offset, a count byte and that many bytes: a count of 50 needs at least 55.
  // The size test comes first so that r[4] exists.
  if (r.size() < 5 || r.size() < 5u + r[4]) return Err{DeviceError::short_reply(cmd::CONFIG_READ_CHUNK)};
  const std::uint32_t echoed = get_u32(r, 0), asked = static_cast<std::uint32_t>(data.size());
  if (echoed != asked)
    return Err{DeviceError::message("the device sent the bytes at offset " + std::to_string(echoed) +
                                    " when asked for offset " + std::to_string(asked))};
  // Without this an empty chunk would leave the position unchanged and the caller would loop
  // forever.
  if (r[4] == 0) return Err{DeviceError::message("the device stopped sending before the end of the file")};
  data.insert(data.end(), r.begin() + 5, r.begin() + 5 + r[4]);
  return data.size() >= length;
}

Result<std::string, DeviceError> ConfigRead::finish() const {
  // The unit picks the chunk size, so the last one may run past length; the surplus is left out of
  // the checksum and the result.
  const ByteView bytes = ByteView(data).first(std::min<std::size_t>(length, data.size()));
  if (crc32(bytes) != crc)
    return Err{DeviceError::message("config.toml changed while it was being read; read it again")};
  if (auto fault = utf8_error(bytes)) return Err{DeviceError::message(*fault)};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace korven
