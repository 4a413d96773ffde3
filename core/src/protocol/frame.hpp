#pragma once
// One protocol message and its 64-byte report form.
#include <array>
#include <cstdint>

#include "kp_protocol.h"
#include "protocol/bytes.hpp"
#include "protocol/frame_error.hpp"
#include "util/result.hpp"

namespace korven {

inline constexpr std::size_t kMaxPayload = KP_PAYLOAD_MAX;
inline constexpr std::size_t kReportSize = KP_REPORT_SIZE;
inline constexpr std::size_t kHidWriteSize = KP_REPORT_SIZE + 1;
inline constexpr std::uint8_t kEventSeq = KP_EVENT_SEQ;

using Report = std::array<std::uint8_t, kReportSize>;

struct Frame {
  std::uint8_t cmd = 0;
  std::uint8_t seq = 0;
  std::uint8_t status = 0;
  Bytes payload;

  // Status 0; refuses a payload over 60 bytes.
  static Result<Frame, FrameError> make(std::uint8_t cmd, std::uint8_t seq, ByteView payload);

  Result<Report, FrameError> to_report() const;
  // Report id 0, then the report.
  Result<std::array<std::uint8_t, kHidWriteSize>, FrameError> to_hid_write_buffer() const;
  // A report read from a transport: exactly 64 bytes with a length byte of at most 60.
  static Result<Frame, FrameError> from_report(ByteView bytes);

  bool operator==(const Frame&) const = default;
};

}  // namespace korven
