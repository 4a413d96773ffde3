/*
 * Converts a Frame to and from its fixed-size report: command, sequence, status and payload length
 * in four bytes, then the payload. Both directions check the length before copying, and failures
 * return a FrameError whose text is made on request.
 */
#include "protocol/frame.hpp"

#include <algorithm>

namespace korven {

std::string FrameError::text() const {
  const std::string v = std::to_string(value);
  switch (kind) {
    case Kind::PayloadTooLong:
      return "payload is " + v + " bytes; at most " + std::to_string(kMaxPayload) + " fit in a report";
    case Kind::ReportLength:
      return "report is " + v + " bytes; expected " + std::to_string(kReportSize);
    case Kind::HeaderLength:
      return "header says " + v + " payload bytes; at most " + std::to_string(kMaxPayload) +
             " fit in a report";
  }
  return {};
}

Result<Frame, FrameError> Frame::make(std::uint8_t cmd, std::uint8_t seq, ByteView payload) {
  if (payload.size() > kMaxPayload) return Err{FrameError::payload_too_long(payload.size())};
  return Frame{cmd, seq, 0, Bytes(payload.begin(), payload.end())};
}

Result<Report, FrameError> Frame::to_report() const {
  // Checked again although make already refuses long payloads, because the fields are public and a
  // frame can be filled without it.
  if (payload.size() > kMaxPayload) return Err{FrameError::payload_too_long(payload.size())};
  // Starts from zeros, so the bytes behind a short payload are defined: with 3 payload bytes,
  // bytes 7 to 63 stay 0.
  Report r{};
  r[0] = cmd;
  r[1] = seq;
  r[2] = status;
  r[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), r.begin() + 4);
  return r;
}

Result<std::array<std::uint8_t, kHidWriteSize>, FrameError> Frame::to_hid_write_buffer() const {
  auto report = to_report();
  if (!report) return Err{report.error()};
  std::array<std::uint8_t, kHidWriteSize> out{};
  // The shift by one leaves the zero at the front as the report id.
  std::copy(report->begin(), report->end(), out.begin() + 1);
  return out;
}

Result<Frame, FrameError> Frame::from_report(ByteView bytes) {
  if (bytes.size() != kReportSize) return Err{FrameError::report_length(bytes.size())};
  const std::size_t length = bytes[3];
  // Must come before the copy: the four header bytes and a longer payload would reach past the end
  // of the report. Bytes behind the stated length are ignored.
  if (length > kMaxPayload) return Err{FrameError::header_length(length)};
  return Frame{bytes[0], bytes[1], bytes[2], Bytes(bytes.begin() + 4, bytes.begin() + 4 + length)};
}

}  // namespace korven
