#pragma once
// Assembling a raw ADC capture from the chunks the unit answers (command 0x24).
#include <cstdint>
#include <string>
#include <vector>

#include "device/adc_capture_chunk.hpp"
#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven::inspect {

// The unit's answer to starting a capture.
struct AdcCaptureStart {
  std::uint16_t count = 0;    // conversion words the capture will hold
  std::uint32_t conv_ns = 0;  // conversion period
  std::uint8_t inputs = 0;

  // At least 8 bytes, else the short reply of 0x24.
  static Result<AdcCaptureStart, DeviceError> decode(ByteView payload);
  bool operator==(const AdcCaptureStart&) const = default;
};

// Request payloads of 0x24.
Bytes adc_start_payload(std::uint16_t count);
Bytes adc_read_payload(std::uint16_t offset);
Bytes adc_stop_payload();

struct CaptureProgress {
  enum class Kind : std::uint8_t {
    More,     // samples were taken or passed over: ask for `next` at once
    Idle,     // the chunk carried no samples: ask for `next` after a pause
    Complete  // the run holds its target count
  };
  Kind kind = Kind::More;
  std::uint16_t next = 0;

  bool operator==(const CaptureProgress&) const = default;
};

struct CaptureRun {
  std::vector<std::uint16_t> words;  // input number in bits 12-15, reading in bits 0-11
  std::uint16_t target_count = 0;
  std::uint8_t restarts = 0;  // the unit's restart count of the words collected

  explicit CaptureRun(std::uint16_t target);

  // Takes one read answer. A unit that restarted its capture starts the run over from offset 0; a chunk
  // that does not continue the run is passed over. Fails with "the capture stopped at N of M conversions"
  // when the unit's capture ended before the run was complete.
  Result<CaptureProgress, std::string> absorb(const AdcCaptureChunk& chunk);
};

}  // namespace korven::inspect
