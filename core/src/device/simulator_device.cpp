/*
 * Simulates a unit in memory: transact passes each request to handle, which dispatches it by
 * command to a method that returns the reply frame. stored_toml_ is the saved document, and
 * preview_text_ takes its place as the effective one while it is set. Writes and previews arrive
 * as a begin, chunks, then a commit or apply that checks CRC, UTF-8 and content before anything
 * takes effect. transfer_state_ and calibration_ decide which requests get BadState. Events queue
 * until poll_event takes them, and service expires stalled work on both paths.
 */
#include "device/simulator_device.hpp"

#include <algorithm>

#include "config/device_limits.hpp"
#include "config/key_id.hpp"
#include "config/validate.hpp"
#include "device/capabilities.hpp"
#include "osc/full_scale.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "protocol/uf2.hpp"
#include "util/crc32.hpp"

namespace korven {
namespace {

constexpr std::uint8_t kOk = 0;
constexpr auto st(ReplyStatus s) {
  return static_cast<std::uint8_t>(s);
}

Frame reply(const Frame& r, std::uint8_t status, Bytes payload = {}) {
  return Frame{r.cmd, r.seq, status, std::move(payload)};
}
Frame ok(const Frame& r, Bytes payload = {}) {
  return reply(r, kOk, std::move(payload));
}

// Preset numbers count from 1, and 0 also selects the first. A number past the end gives null, so
// callers must check.
const config::Preset* active_preset(const config::Config& c) {
  const std::size_t at = c.device.active_preset == 0 ? 0 : c.device.active_preset - 1u;
  return at < c.preset.size() ? &c.preset[at] : nullptr;
}

// The full scale of a fader's or knob's MIDI value in the playing preset; keys report 127.
std::uint16_t control_full_scale(const config::Config& c, std::uint8_t kind, std::uint8_t index) {
  if (kind > 1) return 127;
  return osc::control_full_scale(c, kind == 0 ? osc::Source::Kind::Fader : osc::Source::Kind::Pot, index);
}

// Finds the control's entry in the active preset. A missing entry, or one with channel 0, falls
// back to the device channel: with device channel 5, an entry of 0 gives 5 and an entry of 3 gives
// 3. A result of 0 means no channel, as for key indices from 24 up.
std::uint8_t control_channel(const config::Config& c, std::uint8_t kind, std::uint8_t index) {
  const std::uint8_t device = c.device.midi_channel;
  const bool mapped_kind = kind <= 1 || (kind == 2 && index < 24);
  const config::Preset* p = active_preset(c);
  if (p == nullptr) return mapped_kind ? device : 0;
  const auto pick = [device](std::uint8_t ch) { return ch != 0 ? ch : device; };
  if (kind == 0) {
    for (const auto& f : p->fader)
      if (f.index == index) return pick(f.channel);
    return device;
  }
  if (kind == 1) {
    for (const auto& k : p->pot)
      if (k.index == index) return pick(k.channel);
    return device;
  }
  if (kind == 2 && index < 24) {
    for (const auto& key : p->key) {
      // Keys are stored by a text id, so each is parsed and matched by its LED index; an id that
      // does not parse is passed over.
      auto id = config::KeyId::parse(key.id);
      if (id && id->led_index() == index) return pick(key.channel);
    }
    return device;
  }
  return 0;
}

}  // namespace

// The rule always takes four bytes, cut or padded with zeros: "E02" becomes its three characters
// and a zero byte.
Bytes validation_payload(std::uint16_t line, std::string_view rule) {
  Bytes out;
  push_u16(out, line);
  for (std::size_t i = 0; i < 4; ++i) out.push_back(i < rule.size() ? static_cast<std::uint8_t>(rule[i]) : 0);
  return out;
}

// created_us_ is read through clock_, so the class must declare clock_ first, and the clock must
// not be null.
SimulatorDevice::SimulatorDevice(std::shared_ptr<Clock> clock, UnitDocuments documents, std::string serial)
    : clock_(std::move(clock)),
      docs_(std::move(documents)),
      created_us_(clock_->now_us()),
      serial_(std::move(serial)) {
  if (docs_.factory_document) stored_toml_ = docs_.factory_document();
}

// Clock time since construction, held at 0 if the clock reads earlier than that. The timeouts use
// this, not uptime_ms_, which advances by 5 for each request.
std::uint64_t SimulatorDevice::now_ms() const {
  const std::uint64_t now = clock_->now_us();
  return now > created_us_ ? (now - created_us_) / 1000 : 0;
}

// Returns a reference to a member, so it must not be kept across a call that ends the preview or
// replaces the stored text.
const std::string& SimulatorDevice::effective_document() const {
  return preview_text_ ? *preview_text_ : stored_toml_;
}

void SimulatorDevice::queue_event(Bytes payload) {
  events_.push_back(Frame{cmd::EVENT, kEventSeq, 0, std::move(payload)});
}

// Drops the write in progress. The size and CRC may stay behind, since chunk and commit are
// refused until the next begin sets them again. The lock is released only if its owner is 1, the
// value a write sets.
void SimulatorDevice::reset_write() {
  transfer_state_ = 0;
  write_buffer_.clear();
  write_received_ = 0;
  if (lock_owner_ == 1) lock_owner_ = 0;
}

// Expires whatever the host has left idle. A write lapses 5000 ms after its last accepted chunk,
// even while other requests keep arriving; a read lapses after 5000 ms and a preview after 3000 ms
// without any request.
void SimulatorDevice::service() {
  const std::uint64_t now = now_ms();
  // The comparison before the subtraction keeps the unsigned difference from wrapping when now is
  // not later.
  if (lock_owner_ == 1 && (now > last_write_ms_ ? now - last_write_ms_ : 0) > 4999) {
    transfer_state_ = 0;
    write_buffer_.clear();
    write_received_ = 0;
    lock_owner_ = 0;
  }
  const std::uint64_t idle = now > last_request_ms_ ? now - last_request_ms_ : 0;
  if (transfer_state_ == 1 && idle > 4999) transfer_state_ = 0;
  if (preview_text_ && idle >= 3000) {
    preview_text_.reset();
    // The second byte tells why the preview ended: 1 for idle time here, 0 for PREVIEW_END and 3
    // for a commit.
    queue_event({6, 1});
  }
}

// Both directions are held to kMaxPayload. An oversized request is refused before handle sees it,
// so it changes no state and does not restart the idle timers.
Result<Frame, DeviceError> SimulatorDevice::transact(const Frame& request) {
  if (request.payload.size() > kMaxPayload)
    return Err{DeviceError::frame_error(FrameError::payload_too_long(request.payload.size()))};
  Frame answer = handle(request);
  if (answer.payload.size() > kMaxPayload)
    return Err{DeviceError::frame_error(FrameError::payload_too_long(answer.payload.size()))};
  return answer;
}

Frame SimulatorDevice::handle(const Frame& r) {
  uptime_ms_ += 5;
  // Must run before last_request_ms_ is updated; otherwise the idle time would be about 0 and a
  // read or preview would not expire here.
  service();
  last_request_ms_ = now_ms();
  switch (r.cmd) {
    case cmd::GET_VERSION:
    case cmd::GET_CAPABILITIES:
    case cmd::GET_STATUS:
    case cmd::PRESET_SELECT:
    case cmd::PING:
    case cmd::REBOOT:
      return identity(r);
    case cmd::CONFIG_READ_BEGIN:
    case cmd::CONFIG_READ_CHUNK:
      return config_read(r);
    case cmd::CONFIG_WRITE_BEGIN:
    case cmd::CONFIG_WRITE_CHUNK:
    case cmd::CONFIG_ABORT:
      return config_write(r);
    case cmd::CONFIG_COMMIT:
      return commit(r);
    case cmd::PREVIEW_BEGIN:
    case cmd::PREVIEW_CHUNK:
    case cmd::PREVIEW_APPLY:
    case cmd::PREVIEW_END:
      return preview(r);
    case cmd::LED_SET:
    case cmd::LED_RUN:
    case cmd::LED_RELEASE:
    case cmd::LED_FRAME:
    case cmd::LED_BRIGHTNESS:
      return leds(r);
    case cmd::OLED_TEXT:
    case cmd::OLED_SOFTKEY:
    case cmd::OLED_RELEASE:
    case cmd::OLED_BITMAP:
      return oled(r);
    case cmd::FW_BEGIN:
    case cmd::FW_CHUNK:
    case cmd::FW_COMMIT:
    case cmd::FW_ABORT:
    case cmd::FW_STATUS:
      return firmware(r);
    case cmd::CAL_START:
    case cmd::CAL_POLL:
    case cmd::CAL_MARK:
    case cmd::CAL_STOP:
      return calibration(r);
    default:
      return reply(r, st(ReplyStatus::UnknownCmd));
  }
}

Frame SimulatorDevice::identity(const Frame& r) {
  const Bytes& p = r.payload;
  switch (r.cmd) {
    case cmd::GET_VERSION: {
      Bytes out{2, firmware_version_[0], firmware_version_[1], firmware_version_[2], 0, 0};
      // Serial and model take 16 bytes each, cut or padded with zeros, so the fields keep their
      // places.
      for (std::size_t i = 0; i < 16; ++i)
        out.push_back(i < serial_.size() ? static_cast<std::uint8_t>(serial_[i]) : 0);
      const std::string_view model = "OSWK-0002";
      for (std::size_t i = 0; i < 16; ++i)
        out.push_back(i < model.size() ? static_cast<std::uint8_t>(model[i]) : 0);
      return ok(r, out);
    }
    case cmd::GET_CAPABILITIES: {
      Bytes out{4, 4, 24, 24, 8, 128, 64, 2};
      push_u16(out, 4095);
      push_u16(out, 0xFFFF);
      std::uint32_t flags = cap::cc14 | cap::calibration | cap::oled_host | cap::bootsel | cap::fw_update |
                            cap::usb_cc | cap::config_max32 | cap::oled_bitmap | cap::preview | cap::led_frame |
                            cap::preset_select;
      // The keyboard flag follows the stored document, not a running preview. Without a reader, or
      // if the text does not parse, it stays clear.
      if (docs_.read_lenient) {
        auto stored = docs_.read_lenient(stored_toml_);
        if (stored && stored->usb.keyboard_enabled) flags |= cap::keyboard;
      }
      push_u32(out, flags);
      push_u32(out, kSimFirmwareMaxBytes);
      push_u32(out, kSimConfigMaxBytes);
      return ok(r, out);
    }
    case cmd::GET_STATUS: {
      std::uint8_t preset = 1;
      if (preview_text_) {
        preset = preview_preset_;
      } else if (docs_.read_lenient) {
        if (auto stored = docs_.read_lenient(stored_toml_)) preset = stored->device.active_preset;
      }
      // Starts from 350, takes the effective document's value if it can be read, then caps it at
      // 800 for codes 2 and 3 or at 300 otherwise. A configured 500 with code 1 is reported as
      // 300.
      std::uint32_t budget = 350;
      if (docs_.read_lenient) {
        if (auto effective = docs_.read_lenient(effective_document()))
          budget = effective->led.current_budget_ma;
      }
      budget = std::min<std::uint32_t>(budget, usb_cc_ == 2 || usb_cc_ == 3 ? 800 : 300);
      // This layout matches DeviceStatus::decode: four single bytes, the fourth unused, then CRC,
      // length and uptime, then the two trailing fields. A running calibration is reported as
      // state 3 although transfer_state_ itself stays 0.
      Bytes out{preset, calibration_ ? std::uint8_t{3} : transfer_state_, lock_owner_, 0};
      push_u32(out, crc32(stored_toml_));
      push_u32(out, static_cast<std::uint32_t>(stored_toml_.size()));
      push_u32(out, uptime_ms_);
      out.push_back(usb_cc_);
      push_u16(out, static_cast<std::uint16_t>(budget));
      return ok(r, out);
    }
    case cmd::PRESET_SELECT:
      if (p.empty()) return reply(r, st(ReplyStatus::BadLength));
      if (p[0] < 1 || p[0] > 8) return reply(r, st(ReplyStatus::OutOfRange));
      queue_event({2, p[0]});
      return ok(r);
    case cmd::PING:
      return ok(r, p);
    default:  // REBOOT
      uptime_ms_ = 0;
      return ok(r);
  }
}

Frame SimulatorDevice::config_read(const Frame& r) {
  const std::uint64_t length = stored_toml_.size();
  if (r.cmd == cmd::CONFIG_READ_BEGIN) {
    // The reading state is entered only from idle. An empty document has no chunks to fetch, so it
    // leaves the state alone.
    if (!calibration_ && transfer_state_ == 0 && length > 0) transfer_state_ = 1;
    Bytes out;
    push_u32(out, static_cast<std::uint32_t>(length));
    push_u32(out, crc32(stored_toml_));
    return ok(r, out);
  }
  if (r.payload.size() < 4) return reply(r, st(ReplyStatus::BadLength));
  const std::uint64_t offset = get_u32(r.payload, 0);
  if (offset > length) return reply(r, st(ReplyStatus::OutOfRange));
  // The last chunk is shorter, and an offset equal to the length gives an empty one. Checking the
  // offset first keeps this subtraction from going below zero.
  const std::uint64_t k = std::min<std::uint64_t>(cmd::kChunkData, length - offset);
  Bytes out;
  push_u32(out, static_cast<std::uint32_t>(offset));
  out.push_back(static_cast<std::uint8_t>(k));
  out.insert(out.end(), stored_toml_.begin() + static_cast<std::ptrdiff_t>(offset),
             stored_toml_.begin() + static_cast<std::ptrdiff_t>(offset + k));
  if (offset + k >= length) transfer_state_ = 0;
  return ok(r, out);
}

Frame SimulatorDevice::config_write(const Frame& r) {
  const Bytes& p = r.payload;
  if (r.cmd == cmd::CONFIG_ABORT) {
    reset_write();
    return ok(r);
  }
  if (r.cmd == cmd::CONFIG_WRITE_BEGIN) {
    if (calibration_) return reply(r, st(ReplyStatus::BadState));
    if (p.size() < 8) return reply(r, st(ReplyStatus::BadLength));
    const std::uint32_t length = get_u32(p, 0);
    if (length == 0 || length > kSimConfigMaxBytes) return reply(r, st(ReplyStatus::OutOfRange));
    // A begin during a running write starts over with a zeroed buffer of the announced length, so
    // chunks can be copied in without growing it.
    write_buffer_.assign(length, 0);
    write_received_ = 0;
    write_size_ = length;
    write_crc_ = get_u32(p, 4);
    transfer_state_ = 2;
    lock_owner_ = 1;
    last_write_ms_ = now_ms();
    return ok(r);
  }
  // CONFIG_WRITE_CHUNK; offsets are 32-bit on the wire, so their sums are taken in 64 bits.
  if (transfer_state_ != 2) return reply(r, st(ReplyStatus::BadState));
  // The size test comes first because p[4], the chunk's data length, exists only from five bytes
  // up.
  if (p.size() <= 4 || p[4] > cmd::kChunkData || p.size() < p[4] + 5u)
    return reply(r, st(ReplyStatus::BadLength));
  const std::uint64_t offset = get_u32(p, 0);
  const std::uint64_t k = p[4];
  if (offset + k > write_size_) return reply(r, st(ReplyStatus::OutOfRange));
  // Chunks must arrive in order, but one already received in full may be repeated. With 100 bytes
  // received, offset 50 with 50 bytes is acknowledged without copying, while offset 60 with 50
  // bytes or offset 150 is refused.
  if (offset != write_received_ && write_received_ < offset + k) return reply(r, st(ReplyStatus::OutOfRange));
  if (offset == write_received_) {
    std::copy_n(p.begin() + 5, k, write_buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    write_received_ = offset + k;
  }
  last_write_ms_ = now_ms();
  Bytes out;
  push_u32(out, static_cast<std::uint32_t>(offset));
  return ok(r, out);
}

// Checks the buffer and makes it the stored document. Once a write is open, every refusal also
// resets it, so the host has to begin again; the stored text stays untouched until all checks have
// passed.
Frame SimulatorDevice::commit(const Frame& r) {
  if (transfer_state_ != 2) return reply(r, st(ReplyStatus::BadState));
  if (write_received_ != write_size_ || crc32(write_buffer_) != write_crc_) {
    reset_write();
    return reply(r, st(ReplyStatus::CrcMismatch));
  }
  const auto refuse = [&](std::uint16_t line, std::string_view rule) {
    reset_write();
    return reply(r, st(ReplyStatus::Validation), validation_payload(line, rule));
  };
  if (utf8_error(write_buffer_)) return refuse(0, "E02");
  const std::string text(write_buffer_.begin(), write_buffer_.end());
  if (!docs_.read_like_firmware) return refuse(0, "E02");
  auto parsed = docs_.read_like_firmware(text);
  if (!parsed) return refuse(parsed.error().line, parsed.error().rule);
  const config::Report report = config::validate_with(*parsed, config::DeviceLimits{});
  if (!report.errors.empty()) return refuse(0, report.errors.front().rule);

  // Must be read before stored_toml_ is replaced, as the comparison below needs the old USB
  // settings. If there are none, defaults stand in.
  std::optional<config::UsbSection> old_usb = docs_.read_usb ? docs_.read_usb(stored_toml_) : std::nullopt;
  const config::UsbSection before = old_usb.value_or(config::UsbSection{});
  const config::UsbSection& after = parsed->usb;
  stored_toml_ = text;
  reset_write();
  if (preview_text_) {
    preview_text_.reset();
    queue_event({6, 3});
  }
  // A missing name counts as "KORVEN", so adding that same name explicitly is no change. A real
  // change queues event 5 and sets the reply byte to 1.
  const bool changed = before.keyboard_enabled != after.keyboard_enabled ||
                       before.name.value_or("KORVEN") != after.name.value_or("KORVEN");
  if (changed) queue_event({5});
  return ok(r, {static_cast<std::uint8_t>(changed ? 1 : 0)});
}

Frame SimulatorDevice::preview(const Frame& r) {
  const Bytes& p = r.payload;
  switch (r.cmd) {
    case cmd::PREVIEW_BEGIN: {
      if (transfer_state_ != 0 || calibration_) return reply(r, st(ReplyStatus::BadState));
      if (p.size() < 8) return reply(r, st(ReplyStatus::BadLength));
      const std::uint32_t total = get_u32(p, 0);
      if (total == 0 || total > kSimPreviewMaxBytes) return reply(r, st(ReplyStatus::OutOfRange));
      // The shared lengths are optional and default to 0, which means the whole document will be
      // sent. They are held in 64 bits so that their sum cannot wrap.
      const std::uint64_t prefix = p.size() >= 12 ? get_u32(p, 8) : 0;
      const std::uint64_t suffix = p.size() >= 16 ? get_u32(p, 12) : 0;
      const Bytes base = preview_base_.value_or(Bytes{});
      // The base is given up even if the next check refuses the request. A second difference then
      // finds nothing to build on, and the host has to send the whole document.
      preview_base_.reset();
      if (prefix + suffix > std::min<std::uint64_t>(total, base.size()))
        return reply(r, st(ReplyStatus::OutOfRange));
      // Both shared ends are filled from the base, and chunks supply the middle. With total 100,
      // prefix 40 and suffix 30, received starts at 40 and body_end is 70, so 30 bytes are still
      // to come.
      PreviewTransfer t{Bytes(total, 0), prefix, total, get_u32(p, 4), total - suffix};
      std::copy_n(base.begin(), prefix, t.buffer.begin());
      std::copy_n(base.end() - static_cast<std::ptrdiff_t>(suffix), suffix,
                  t.buffer.end() - static_cast<std::ptrdiff_t>(suffix));
      preview_transfer_ = std::move(t);
      return ok(r);
    }
    case cmd::PREVIEW_CHUNK: {
      if (!preview_transfer_) return reply(r, st(ReplyStatus::BadState));
      if (p.size() <= 4) return reply(r, st(ReplyStatus::BadLength));
      const std::uint64_t offset = get_u32(p, 0);
      const std::uint64_t k = p[4];
      PreviewTransfer& t = *preview_transfer_;
      // A chunk may overlap bytes already received, but it may not leave a gap or run into the
      // suffix.
      if (p.size() < k + 5 || offset + k > t.body_end || offset > t.received)
        return reply(r, st(ReplyStatus::OutOfRange));
      std::copy_n(p.begin() + 5, k, t.buffer.begin() + static_cast<std::ptrdiff_t>(offset));
      t.received = std::max(t.received, offset + k);
      Bytes out;
      push_u32(out, static_cast<std::uint32_t>(offset));
      return ok(r, out);
    }
    case cmd::PREVIEW_APPLY: {
      if (!preview_transfer_ || calibration_ || transfer_state_ != 0)
        return reply(r, st(ReplyStatus::BadState));
      const std::uint64_t t0 = clock_->now_us();
      // The transfer is taken out before it is checked, so a failed apply needs a new
      // PREVIEW_BEGIN.
      PreviewTransfer t = std::move(*preview_transfer_);
      preview_transfer_.reset();
      if (t.received != t.body_end || t.buffer.size() != t.total || crc32(t.buffer) != t.crc)
        return reply(r, st(ReplyStatus::CrcMismatch));
      const std::uint64_t t1 = clock_->now_us();
      // Kept before the content checks: a document refused for its content has still arrived
      // intact, so the next difference can build on it.
      preview_base_ = t.buffer;
      const auto refuse = [&](std::uint16_t line, std::string_view rule) {
        return reply(r, st(ReplyStatus::Validation), validation_payload(line, rule));
      };
      if (utf8_error(t.buffer)) return refuse(0, "E02");
      std::string text(t.buffer.begin(), t.buffer.end());
      if (!docs_.read_like_firmware) return refuse(0, "E02");
      auto parsed = docs_.read_like_firmware(text);
      if (!parsed) return refuse(parsed.error().line, parsed.error().rule);
      const config::Report report = config::validate_with(*parsed, config::DeviceLimits{});
      if (!report.errors.empty()) return refuse(0, report.errors.front().rule);
      const std::uint64_t t2 = clock_->now_us();
      // A payload byte from 1 to 8 selects the preset to show; a missing or other value falls back
      // to the document's own active_preset.
      preview_preset_ = !p.empty() && p[0] >= 1 && p[0] <= 8 ? p[0] : parsed->device.active_preset;
      preview_text_ = std::move(text);
      // Restarts the idle time after parsing, so that slow checks do not use up part of the
      // preview's 3000 ms.
      last_request_ms_ = now_ms();
      const std::uint64_t t3 = clock_->now_us();
      Bytes out;
      // Reports the time in microseconds for the CRC check, the content checks and the
      // switch-over, each capped to fit 32 bits.
      for (std::uint64_t d : {t1 - t0, t2 - t1, t3 - t2})
        push_u32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(d, 0xFFFFFFFF)));
      return ok(r, out);
    }
    default:  // PREVIEW_END
      preview_transfer_.reset();
      // The event is queued only if a preview was showing; otherwise the request just drops an
      // unfinished transfer.
      if (preview_text_) {
        preview_text_.reset();
        queue_event({6, 0});
      }
      return ok(r);
  }
}

// Runs service first, so a preview can expire and report its end even when the host sends no
// requests. Events come out oldest first, and an empty queue gives nullopt.
std::optional<Frame> SimulatorDevice::poll_event() {
  service();
  if (events_.empty()) return std::nullopt;
  Frame f = std::move(events_.front());
  events_.pop_front();
  return f;
}

DeviceDescription SimulatorDevice::description() const {
  return {"simulator", "OSWK-0002 KORVEN (simulated)", "sim://korven", true};
}

// Sets the raw reading that calibration samples use instead of the sweep. Row 0 is the faders and
// row 1 the pots; the index counts from 1 to 4, and values above 4095 are capped.
bool SimulatorDevice::inject_raw(std::uint8_t row, std::uint8_t index, std::uint16_t value) {
  if (row > 1 || index == 0 || index > 4) return false;
  auto& target = row == 0 ? injected_faders_ : injected_pots_;
  target[index - 1u] = std::min<std::uint16_t>(value, 4095);
  return true;
}

bool SimulatorDevice::inject_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
  // Kind 3 is an input form only: its indices 0 and 1 are sent as kind 2 with indices 24 and 25,
  // which carry no channel.
  if (kind == 3) {
    if (index > 1) return false;
    kind = 2;
    index = static_cast<std::uint8_t>(24 + index);
  } else if (kind <= 1) {
    if (index < 1 || index > 4) return false;
    std::uint32_t full = 127;
    if (docs_.read_lenient) {
      if (auto c = docs_.read_lenient(effective_document())) full = control_full_scale(*c, kind, index);
    }
    // Scales a raw 0 to 4095 value to the control's full scale, rounding down: 2048 with full
    // scale 127 gives 63. The 32-bit product cannot overflow, even with a 16-bit full scale.
    value = static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 4095) * full / 4095);
  }
  emit_control_moved(kind, index, value);
  return true;
}

// Adds full scale and channel from the effective document, so a running preview changes them at
// once. If that document cannot be read, 127 and 0 are sent.
void SimulatorDevice::emit_control_moved(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
  std::uint16_t full_scale = 127;
  std::uint8_t channel = 0;
  if (docs_.read_lenient) {
    if (auto c = docs_.read_lenient(effective_document())) {
      full_scale = control_full_scale(*c, kind, index);
      channel = control_channel(*c, kind, index);
    }
  }
  Bytes payload{3, kind, index};
  push_u16(payload, value);
  push_u16(payload, full_scale);
  payload.push_back(channel);
  queue_event(std::move(payload));
}

// Mimics an update by raising the last version number, restarting the uptime and queuing event 5;
// the image itself is not kept. An invalid image changes nothing.
bool SimulatorDevice::inject_firmware(ByteView image) {
  if (!uf2::is_valid(image)) return false;
  ++firmware_version_[2];
  uptime_ms_ = 0;
  queue_event({5});
  return true;
}

// Copies the host-drawn state into a snapshot that later requests do not alter. One flag fills
// both the shown and the host-control field, for LEDs and OLED alike.
std::optional<DisplayState> SimulatorDevice::display_state() {
  DisplayState d;
  d.leds.assign(host_leds_.begin(), host_leds_.end());
  d.leds_shown = d.led_host_control = led_host_;
  d.oled_lines.assign(oled_lines_.begin(), oled_lines_.end());
  d.oled_inverted.assign(oled_inverted_.begin(), oled_inverted_.end());
  d.oled_softkeys.assign(oled_softkeys_.begin(), oled_softkeys_.end());
  d.oled_shown = d.oled_host_control = oled_host_;
  if (oled_bitmap_shown_) d.oled_frame = std::vector<std::uint8_t>(oled_frame_.begin(), oled_frame_.end());
  return d;
}

}  // namespace korven
