// The simulated unit's LEDs, OLED and firmware update emulation.
#include <algorithm>

#include "device/simulator_device.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "protocol/uf2.hpp"
#include "util/crc32.hpp"

namespace korven {
namespace {

constexpr auto st(ReplyStatus s) {
  return static_cast<std::uint8_t>(s);
}
Frame reply(const Frame& r, std::uint8_t status, Bytes payload = {}) {
  return Frame{r.cmd, r.seq, status, std::move(payload)};
}
Frame ok(const Frame& r, Bytes payload = {}) {
  return reply(r, 0, std::move(payload));
}

}  // namespace

Frame SimulatorDevice::leds(const Frame& r) {
  const Bytes& p = r.payload;
  const std::size_t n = p.size();
  switch (r.cmd) {
    case cmd::LED_SET: {
      // Each entry takes four bytes after the count, so two entries need nine bytes: eight are
      // refused, as 8 <= 4 * 2, and bytes beyond the ninth are ignored.
      if (n == 0 || n <= 4u * p[0]) return reply(r, st(ReplyStatus::BadLength));
      for (std::size_t i = 0; i < p[0]; ++i) {
        const std::size_t at = 1 + 4 * i;
        if (p[at] > 23) return reply(r, st(ReplyStatus::OutOfRange));
        host_leds_[p[at]] = {p[at + 1], p[at + 2], p[at + 3]};
      }
      led_host_ = true;
      return ok(r);
    }
    case cmd::LED_RUN: {
      if (n == 0) return reply(r, st(ReplyStatus::BadLength));
      if (p[0] > 1) return reply(r, st(ReplyStatus::OutOfRange));
      std::size_t led = p[0] == 0 ? 0 : 14;
      // Colours start at byte 2, and byte 1 is not read. The run stops at LED 23: from LED 14
      // there is room for ten colours, so bytes past the 32nd are ignored.
      for (std::size_t at = 2; at + 3 <= n && led < 24; at += 3, ++led)
        host_leds_[led] = {p[at], p[at + 1], p[at + 2]};
      led_host_ = true;
      return ok(r);
    }
    case cmd::LED_RELEASE:
      led_host_ = false;
      // led_frame_ is kept, so a later partial LED_FRAME still builds on the colours staged
      // before.
      host_leds_ = {};
      return ok(r);
    case cmd::LED_FRAME: {
      if (n < 2 || (n - 2) % 3 != 0) return reply(r, st(ReplyStatus::BadLength));
      const std::size_t first = p[1];
      const std::size_t colours = (n - 2) / 3;
      // Four colours from LED 20 end at 24 and fit; five would run past the array. A payload of
      // two bytes holds no colours and can still show what is staged.
      if (first > 23 || first + colours > 24) return reply(r, st(ReplyStatus::OutOfRange));
      for (std::size_t i = 0; i < colours; ++i)
        led_frame_[first + i] = {p[2 + 3 * i], p[3 + 3 * i], p[4 + 3 * i]};
      if (p[0] & 1) {
        host_leds_ = led_frame_;
        led_host_ = true;
      }
      return ok(r);
    }
    default: {  // LED_BRIGHTNESS
      if (n == 0) return reply(r, st(ReplyStatus::BadLength));
      // 255 is accepted but leaves led_host_ as it is, while 0 to 100 hands the LEDs to the host.
      if (p[0] > 100 && p[0] != 255) return reply(r, st(ReplyStatus::OutOfRange));
      if (p[0] != 255) led_host_ = true;
      return ok(r);
    }
  }
}

Frame SimulatorDevice::oled(const Frame& r) {
  const Bytes& p = r.payload;
  const std::size_t n = p.size();
  switch (r.cmd) {
    case cmd::OLED_TEXT: {
      if (n < 3) return reply(r, st(ReplyStatus::BadLength));
      const std::uint8_t line = p[0];
      if (line > 7) return reply(r, st(ReplyStatus::OutOfRange));
      oled_lines_[line] = std::string(p[1], ' ') + utf8_lossy(ByteView(p).subspan(3));
      oled_inverted_[line] = (p[2] & 1) != 0;
      if (p[2] & 2) {
        for (std::size_t l = line + 1u; l < 8; ++l) {
          oled_lines_[l].clear();
          oled_inverted_[l] = false;
        }
      }
      oled_host_ = true;
      return ok(r);
    }
    case cmd::OLED_SOFTKEY:
      if (n == 0) return reply(r, st(ReplyStatus::BadLength));
      if (p[0] > 1) return reply(r, st(ReplyStatus::OutOfRange));
      oled_softkeys_[p[0]] = utf8_lossy(ByteView(p).subspan(1));
      return ok(r);
    case cmd::OLED_RELEASE:
      oled_host_ = false;
      oled_bitmap_shown_ = false;
      oled_lines_ = {};
      oled_inverted_ = {};
      return ok(r);
    default: {  // OLED_BITMAP
      if (n < 3) return reply(r, st(ReplyStatus::BadLength));
      const std::size_t position = get_u16(p, 1);
      const std::size_t data = n - 3;
      if (position > 1024 || position + data > 1024) return reply(r, st(ReplyStatus::OutOfRange));
      // Cleared only once the range is accepted, so a refused piece leaves the bitmap as it was,
      // and before the copy, which would otherwise be wiped.
      if (p[0] & 2) oled_bitmap_ = {};
      std::copy(p.begin() + 3, p.end(), oled_bitmap_.begin() + static_cast<std::ptrdiff_t>(position));
      if (p[0] & 1) {
        oled_frame_ = oled_bitmap_;
        oled_host_ = true;
        oled_bitmap_shown_ = true;
      }
      return ok(r);
    }
  }
}

Frame SimulatorDevice::firmware(const Frame& r) {
  const Bytes& p = r.payload;
  const std::size_t n = p.size();
  switch (r.cmd) {
    case cmd::FW_BEGIN: {
      // An open firmware transfer is not a reason to refuse: the new one replaces it and its bytes
      // are dropped.
      if (transfer_state_ != 0 || calibration_) return reply(r, st(ReplyStatus::Busy));
      if (n < 8) return reply(r, st(ReplyStatus::BadLength));
      const std::uint32_t size = get_u32(p, 0);
      if (size == 0 || size > kSimFirmwareMaxBytes) return reply(r, st(ReplyStatus::OutOfRange));
      firmware_transfer_ = FirmwareTransfer{Bytes(size, 0), 0, get_u32(p, 4)};
      return ok(r, {static_cast<std::uint8_t>(cmd::kChunkData)});
    }
    case cmd::FW_CHUNK: {
      if (!firmware_transfer_) return reply(r, st(ReplyStatus::BadState));
      // The first test makes sure p[4] exists before the second reads it. With p[4] at 10 the
      // payload needs 15 bytes.
      if (n <= 4 || n < p[4] + 5u) return reply(r, st(ReplyStatus::BadLength));
      // 64-bit sum: an offset near 2^32 must not wrap past the size check.
      const std::uint64_t offset = get_u32(p, 0);
      const std::uint64_t k = p[4];
      FirmwareTransfer& t = *firmware_transfer_;
      if (offset + k > t.buffer.size()) return reply(r, st(ReplyStatus::OutOfRange));
      std::copy_n(p.begin() + 5, k, t.buffer.begin() + static_cast<std::ptrdiff_t>(offset));
      // Adds bytes accepted, not distinct bytes: if a 1000-byte image is sent in full with one
      // 50-byte chunk repeated, the total is 1050 and the commit is refused.
      t.received += k;
      Bytes out;
      push_u32(out, static_cast<std::uint32_t>(offset));
      return ok(r, out);
    }
    case cmd::FW_COMMIT: {
      if (!firmware_transfer_) return reply(r, st(ReplyStatus::BadState));
      FirmwareTransfer t = std::move(*firmware_transfer_);
      // The transfer ends here, before the checks, so a failed commit also needs a fresh FW_BEGIN.
      firmware_transfer_.reset();
      if (t.received != t.buffer.size() || crc32(t.buffer) != t.crc)
        return reply(r, st(ReplyStatus::CrcMismatch));
      if (!uf2::is_valid(t.buffer))
        return reply(r, st(ReplyStatus::Validation), validation_payload(0, "F01"));
      // The image itself is dropped on return; what remains is a higher last version number, a
      // zero uptime and a queued event.
      ++firmware_version_[2];
      uptime_ms_ = 0;
      queue_event({5});
      return ok(r, {1});
    }
    case cmd::FW_ABORT:
      firmware_transfer_.reset();
      return ok(r);
    default: {  // FW_STATUS
      // Nine bytes in all: the open flag, then received and total, both zero when no transfer is
      // open.
      Bytes out{static_cast<std::uint8_t>(firmware_transfer_ ? 1 : 0)};
      push_u32(out, firmware_transfer_ ? static_cast<std::uint32_t>(firmware_transfer_->received) : 0);
      push_u32(out, firmware_transfer_ ? static_cast<std::uint32_t>(firmware_transfer_->buffer.size()) : 0);
      return ok(r, out);
    }
  }
}

}  // namespace korven
