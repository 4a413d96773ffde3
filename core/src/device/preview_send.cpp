/*
 * Sends a preview document as begin, chunks and apply, one request for each call of step. make
 * finds the bytes shared with the last document at both ends, and step sends what lies between.
 * Progress moves on only after a successful reply, so calling step again after a timeout repeats
 * the same request.
 */
#include "device/preview_send.hpp"

#include <algorithm>

#include "device/client.hpp"
#include "protocol/commands.hpp"
#include "util/crc32.hpp"

namespace korven {

PreviewSend PreviewSend::make(ByteView text, std::optional<ByteView> last, bool with_preset,
                              std::uint8_t preset) {
  PreviewSend p;
  p.text.assign(text.begin(), text.end());
  p.with_preset = with_preset;
  p.preset = preset;
  if (last) {
    const std::size_t m = std::min(text.size(), last->size());
    while (p.prefix < m && text[p.prefix] == (*last)[p.prefix]) ++p.prefix;
    // The suffix may use only what the prefix left of the shorter text, so the two cannot overlap.
    // From "aa" to "aaa" the prefix is 2 and the suffix 0, which leaves one byte to send.
    while (p.suffix < m - p.prefix &&
           text[text.size() - 1 - p.suffix] == (*last)[last->size() - 1 - p.suffix])
      ++p.suffix;
  }
  return p;
}

Result<PreviewStep, DeviceError> PreviewSend::step(Client& client) {
  const std::size_t length = text.size();
  Result<Frame, DeviceError> reply = Err{DeviceError::timeout()};
  if (!begun) {
    Bytes request;
    push_u32(request, static_cast<std::uint32_t>(length));
    push_u32(request, crc32(text));
    if (prefix + suffix > 0) {
      push_u32(request, static_cast<std::uint32_t>(prefix));
      push_u32(request, static_cast<std::uint32_t>(suffix));
    }
    reply = client.call(cmd::PREVIEW_BEGIN, request);
    if (reply) {
      begun = true;
      offset = prefix;
      return PreviewStep{};
    }
  } else if (offset < length - suffix) {
    const std::size_t n = std::min(length - suffix - offset, cmd::kChunkData);
    Bytes request;
    push_u32(request, static_cast<std::uint32_t>(offset));
    request.push_back(static_cast<std::uint8_t>(n));
    request.insert(request.end(), text.begin() + static_cast<std::ptrdiff_t>(offset),
                   text.begin() + static_cast<std::ptrdiff_t>(offset + n));
    reply = client.call(cmd::PREVIEW_CHUNK, request);
    if (reply) {
      offset += n;
      return PreviewStep{};
    }
  } else if (!applied) {
    reply = client.call(cmd::PREVIEW_APPLY, with_preset ? Bytes{preset} : Bytes{});
    if (reply) {
      applied = true;
      return PreviewStep{true, length - prefix - suffix};
    }
  } else {
    // A finished send repeats its result without contacting the unit.
    return PreviewStep{true, length - prefix - suffix};
  }
  // A unit that lost the previous document refuses the difference: send the whole document instead.
  if (reply.error().kind == DeviceError::Kind::Status && prefix + suffix > 0) {
    prefix = suffix = 0;
    begun = false;
    return PreviewStep{};
  }
  return Err{std::move(reply).error()};
}

}  // namespace korven
