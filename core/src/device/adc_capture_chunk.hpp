/*
 * Holds one decoded piece of an ADC capture and declares its decoder, which returns an error for a
 * short payload.
 */
#pragma once
#include <cstdint>
#include <vector>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

struct AdcCaptureChunk {
  std::uint8_t active = 0;
  std::uint8_t restarts = 0;
  std::uint16_t total = 0;
  std::uint16_t captured = 0;
  std::uint16_t offset = 0;
  // For example, 0x2801 is input 2 with reading 2049.
  std::vector<std::uint16_t> samples;  // top 4 bits the input, low 12 bits the reading

  bool operator==(const AdcCaptureChunk&) const = default;
};

Result<AdcCaptureChunk, DeviceError> decode_adc_chunk(ByteView payload);

}  // namespace korven
