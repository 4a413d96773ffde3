#pragma once
// Stores a new config.toml in chunks, then commits it, waiting for the user's confirmation when
// the unit asks for one.
#include <cstdint>
#include <optional>

#include "device/clock.hpp"
#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

class Client;

// The unit gives up on its question after 30 s; the host stops asking a little later, so that a unit
// which never stops answering "waiting" cannot hold the app.
inline constexpr std::uint64_t kConfirmDeadlineUs = 35'000'000;

struct WriteStep {
  bool finished = false;
  bool reenumerates = false;
  bool operator==(const WriteStep&) const = default;
};

struct ConfigWrite {
  Bytes data;
  std::uint32_t crc = 0;
  std::size_t sent = 0;
  std::optional<std::uint64_t> confirm_polled;   // µs of the last CONFIRM query or of the Pending answer
  std::optional<std::uint64_t> confirm_started;  // µs of the Pending answer

  static Result<ConfigWrite, DeviceError> begin(Client& client, ByteView document);
  Result<WriteStep, DeviceError> step(Client& client, Clock& clock);
  // Fire and forget: the outcome is ignored.
  static void abort(Client& client, std::uint32_t length, std::uint32_t crc);
};

}  // namespace korven
