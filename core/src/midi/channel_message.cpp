/*
 * Accepts bytes only as one whole channel message, checking for emptiness, then status, length and
 * data bytes, and returns the first failure as text.
 */
#include "midi/channel_message.hpp"

#include "util/str_cat.hpp"

namespace korven::midi {

Status<std::string> check_channel_message(ByteView bytes) {
  if (bytes.empty()) return Err{std::string("empty")};
  const std::uint8_t status = bytes[0];
  if (status < 0x80 || status > 0xEF) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char digits[] = {kHex[status >> 4], kHex[status & 0xF]};
    return Err{str_cat({"status 0x", std::string_view(digits, 2)})};
  }
  // Relies on the status range check above. Status 0xC5 has high nibble 0xC and needs 2 bytes;
  // 0x90 needs 3.
  const std::size_t needed = (status >> 4) == 0xC || (status >> 4) == 0xD ? 2 : 3;
  if (bytes.size() != needed)
    return Err{
        str_cat({std::to_string(bytes.size()), " bytes where ", std::to_string(needed), " are needed"})};
  for (std::size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i] > 127) return Err{std::string("a data byte above 127")};
  return Unit{};
}

}  // namespace korven::midi
