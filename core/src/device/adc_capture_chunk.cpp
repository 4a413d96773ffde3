/*
 * Decodes an ADC capture reply: a nine-byte header, then the samples.
 */
#include "device/adc_capture_chunk.hpp"

#include "protocol/commands.hpp"

namespace korven {

Result<AdcCaptureChunk, DeviceError> decode_adc_chunk(ByteView p) {
  // p[8] counts the samples and is read only once nine bytes are certain; three samples need 15
  // bytes.
  if (p.size() < 9 || p.size() < 9u + 2u * p[8]) return Err{DeviceError::short_reply(cmd::ADC_CAPTURE)};
  AdcCaptureChunk c{p[0], p[1], get_u16(p, 2), get_u16(p, 4), get_u16(p, 6), {}};
  for (std::size_t i = 0; i < p[8]; ++i) c.samples.push_back(get_u16(p, 9 + 2 * i));
  return c;
}

}  // namespace korven
