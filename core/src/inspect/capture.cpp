/*
 * Builds the capture requests and joins the answered chunks into one run. Each absorb() result
 * names the offset to ask for next, until the run is complete or fails.
 */
#include "inspect/capture.hpp"

#include <algorithm>

#include "protocol/commands.hpp"
#include "util/str_cat.hpp"

namespace korven::inspect {

Result<AdcCaptureStart, DeviceError> AdcCaptureStart::decode(ByteView p) {
  if (p.size() < 8) return Err{DeviceError::short_reply(cmd::ADC_CAPTURE)};
  return AdcCaptureStart{get_u16(p, 0), get_u32(p, 2), p[6]};
}

Bytes adc_start_payload(std::uint16_t count) {
  // The count follows the leading 0 with its low byte first: 0x1234 becomes 0, 0x34, 0x12.
  return {0, static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8)};
}

Bytes adc_read_payload(std::uint16_t offset) {
  return {1, static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(offset >> 8)};
}

Bytes adc_stop_payload() {
  return {2};
}

CaptureRun::CaptureRun(std::uint16_t target) : target_count(target) {
  words.reserve(target);
}

Result<CaptureProgress, std::string> CaptureRun::absorb(const AdcCaptureChunk& chunk) {
  // Words from before a restart belong to another capture, so they are dropped and reading resumes
  // at offset 0.
  if (chunk.restarts != restarts) {
    restarts = chunk.restarts;
    words.clear();
    if (chunk.offset != 0) return CaptureProgress{CaptureProgress::Kind::More, 0};
  }
  if (chunk.offset == words.size()) words.insert(words.end(), chunk.samples.begin(), chunk.samples.end());
  // Tested before the active flag, so a capture that has ended but delivered enough words still
  // completes. Surplus words are cut off.
  if (words.size() >= target_count) {
    words.resize(target_count);
    return CaptureProgress{CaptureProgress::Kind::Complete, target_count};
  }
  if (chunk.active == 0)
    return Err{str_cat({"the capture stopped at ", std::to_string(chunk.captured), " of ",
                        std::to_string(chunk.total), " conversions"})};
  const auto next = static_cast<std::uint16_t>(words.size());
  return CaptureProgress{chunk.samples.empty() ? CaptureProgress::Kind::Idle : CaptureProgress::Kind::More,
                         next};
}

}  // namespace korven::inspect
