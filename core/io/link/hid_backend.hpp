#pragma once
// The few HID calls the transport makes, behind a seam so tests can script them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

struct HidInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial;  // absent when the interface reports none or it is not text
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
};

class HidHandle {
 public:
  virtual ~HidHandle() = default;
  // Bytes written, or -1.
  virtual int write(ByteView buffer) = 0;
  // Bytes read (0 when nothing arrived in time), or -1.
  virtual int read_timeout(std::uint8_t* buffer, std::size_t length, int milliseconds) = 0;
  virtual std::string error() = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every HID interface of the system; the failure is the library's text.
  virtual Result<std::vector<HidInfo>, std::string> enumerate() = 0;
  // Opened in non-blocking mode.
  virtual Result<std::unique_ptr<HidHandle>, std::string> open(const std::string& path) = 0;
};

// The backend over hidapi.
HidBackend& hidapi_backend();

}  // namespace korven
