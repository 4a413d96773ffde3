#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace korven {

struct FrameError {
  enum class Kind : std::uint8_t { PayloadTooLong, ReportLength, HeaderLength };
  Kind kind = Kind::PayloadTooLong;
  std::size_t value = 0;  // the payload length, the bytes read, or the header's length byte

  static FrameError payload_too_long(std::size_t length) { return {Kind::PayloadTooLong, length}; }
  static FrameError report_length(std::size_t count) { return {Kind::ReportLength, count}; }
  static FrameError header_length(std::size_t length_byte) { return {Kind::HeaderLength, length_byte}; }

  std::string text() const;
  bool operator==(const FrameError&) const = default;
};

}  // namespace korven
