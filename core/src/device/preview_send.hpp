#pragma once
// Sends a preview document, only the part that changed since the one sent last.
#include <cstdint>
#include <optional>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

class Client;

struct PreviewStep {
  bool finished = false;
  std::size_t bytes_sent = 0;
  bool operator==(const PreviewStep&) const = default;
};

struct PreviewSend {
  Bytes text;
  std::size_t prefix = 0;
  std::size_t suffix = 0;
  bool begun = false;
  std::size_t offset = 0;
  bool with_preset = false;
  std::uint8_t preset = 0;
  bool applied = false;

  static PreviewSend make(ByteView text, std::optional<ByteView> last, bool with_preset, std::uint8_t preset);
  Result<PreviewStep, DeviceError> step(Client& client);
};

}  // namespace korven
