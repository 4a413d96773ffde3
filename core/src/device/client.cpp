/*
 * Turns host requests into framed exchanges with one unit and the replies into typed results. Most
 * methods go through call, which numbers and sends the frame, checks that the reply names the same
 * command and makes a non-zero status an error; simple then drops the payload. LED frames use the
 * device's send instead, and a reboot request looks at the raw status first. The sequence counter
 * and the lost_ flag are shared by these paths without a lock, so calls on one client must not
 * overlap.
 */
#include "device/client.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "device/config_read.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"

namespace korven {

nlohmann::ordered_json to_json(const ConfirmStatus& c) {
  nlohmann::ordered_json j;
  j["state"] = c.state;
  j["action"] = c.action;
  j["remaining_ms"] = c.remaining_ms;
  j["result"] = c.result;
  j["reenumerates"] = c.reenumerates;
  return j;
}

std::uint8_t brightness_percent(std::optional<float> level) {
  if (!level) return 255;
  float v = *level;
  // Must come before the clamp: std::clamp lets NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  // Rounded, not cut: 0.126 becomes 12.6 and is sent as 13, while 1.7 is clamped and sent as 100.
  v = std::clamp(v, 0.0f, 1.0f) * 100.0f;
  return static_cast<std::uint8_t>(std::round(v));
}

std::uint64_t Client::next_link() {
  // One counter for the whole process, atomic because clients may be created on different threads.
  // The first link is 1, so 0 is never handed out before wraparound.
  static std::atomic<std::uint64_t> links{0};
  return ++links;
}

std::uint8_t Client::next_seq() {
  // Runs 1 to 254, then 0, 1 and so on, so 255 is never used as a sequence number.
  seq_ = seq_ == 254 ? 0 : static_cast<std::uint8_t>(seq_ + 1);
  return seq_;
}

// The number is taken before the frame is built, so a payload that Frame::make rejects still uses
// one up.
Result<Frame, DeviceError> Client::call_within_raw(std::uint8_t cmd, ByteView payload, bool slow) {
  auto frame = Frame::make(cmd, next_seq(), payload);
  if (!frame) return Err{DeviceError::frame_error(frame.error())};
  auto reply = slow ? device_->transact_slow(*frame) : device_->transact(*frame);
  if (!reply) {
    // Only a transport failure marks the connection as lost; a timeout does not. Nothing here
    // clears the flag again.
    if (reply.error().kind == DeviceError::Kind::Transport) lost_ = true;
    return reply;
  }
  // Tested before the status, so that the status of another command is not taken for this one's.
  if (reply->cmd != cmd) return Err{DeviceError::wrong_reply(cmd, reply->cmd)};
  return reply;
}

Result<Frame, DeviceError> Client::check(std::uint8_t cmd, Frame reply) {
  // Any non-zero status is an error here, Pending included. Callers that expect Pending must
  // examine the raw reply before calling this.
  if (reply.status == 0) return reply;
  const std::uint8_t status = normalize_status(reply.status);
  return Err{DeviceError::status(cmd, status, detail_for(status, reply.payload))};
}

Result<Frame, DeviceError> Client::call(std::uint8_t cmd, ByteView payload, bool slow) {
  auto reply = call_within_raw(cmd, payload, slow);
  if (!reply) return reply;
  return check(cmd, std::move(reply).value());
}

Status<DeviceError> Client::simple(std::uint8_t cmd, ByteView payload) {
  auto reply = call(cmd, payload);
  if (!reply) return Err{std::move(reply).error()};
  return Unit{};
}

Result<VersionInfo, DeviceError> Client::version() {
  auto reply = call(cmd::GET_VERSION, {});
  if (!reply) return Err{std::move(reply).error()};
  return VersionInfo::decode(reply->payload);
}

Result<Capabilities, DeviceError> Client::capabilities() {
  auto reply = call(cmd::GET_CAPABILITIES, {});
  if (!reply) return Err{std::move(reply).error()};
  return Capabilities::decode(reply->payload);
}

Result<DeviceStatus, DeviceError> Client::status() {
  auto reply = call(cmd::GET_STATUS, {});
  if (!reply) return Err{std::move(reply).error()};
  return DeviceStatus::decode(reply->payload);
}

// Runs the whole transfer in one blocking loop. Each step adds at least one byte or fails, so the
// loop ends; finish then checks the text.
Result<std::string, DeviceError> Client::read_config() {
  auto read = ConfigRead::begin(*this);
  if (!read) return Err{std::move(read).error()};
  while (true) {
    auto done = read->step(*this);
    if (!done) return Err{std::move(done).error()};
    if (*done) break;
  }
  return read->finish();
}

Status<DeviceError> Client::set_leds(std::span<const LedEntry> entries) {
  // A full batch is 1 + 14 * 4 = 57 payload bytes. Twenty entries go out as 14 and then 6; an
  // empty span sends nothing and succeeds.
  constexpr std::size_t kBatch = 14;
  for (std::size_t at = 0; at < entries.size(); at += kBatch) {
    const std::size_t count = std::min(kBatch, entries.size() - at);
    Bytes payload{static_cast<std::uint8_t>(count)};
    for (const LedEntry& e : entries.subspan(at, count))
      payload.insert(payload.end(), {e.index, e.r, e.g, e.b});
    // Stops at the first failure, by which time earlier batches have already been accepted by the
    // unit.
    auto done = simple(cmd::LED_SET, payload);
    if (!done) return done;
  }
  return Unit{};
}

Status<DeviceError> Client::led_frame(const std::array<std::array<std::uint8_t, 3>, 24>& colours) {
  // 24 colours need two frames: 19 colours in 2 + 57 = 59 bytes, then 5 colours in 2 + 15 = 17
  // bytes.
  constexpr std::size_t kChunk = 19;
  for (std::size_t first = 0; first < colours.size(); first += kChunk) {
    const std::size_t count = std::min(kChunk, colours.size() - first);
    const bool last = first + count == colours.size();
    // The first byte is 2, or 3 on the last chunk; the second is the index of the first colour.
    // The two frames therefore start with 2, 0 and 3, 19.
    Bytes payload{static_cast<std::uint8_t>(2 | (last ? 1 : 0)), static_cast<std::uint8_t>(first)};
    for (std::size_t i = first; i < first + count; ++i)
      payload.insert(payload.end(), colours[i].begin(), colours[i].end());
    auto frame = Frame::make(cmd::LED_FRAME, next_seq(), payload);
    if (!frame) return Err{DeviceError::frame_error(frame.error())};
    // Bypasses call, so the loss of the connection has to be recorded here as well.
    auto sent = device_->send(*frame);
    if (!sent) {
      if (sent.error().kind == DeviceError::Kind::Transport) lost_ = true;
      return sent;
    }
  }
  return Unit{};
}

Status<DeviceError> Client::release_leds() {
  return simple(cmd::LED_RELEASE, {});
}

Status<DeviceError> Client::led_brightness(std::optional<float> level) {
  const std::uint8_t percent = brightness_percent(level);
  return simple(cmd::LED_BRIGHTNESS, ByteView(&percent, 1));
}

Status<DeviceError> Client::select_preset(std::uint8_t preset) {
  return simple(cmd::PRESET_SELECT, ByteView(&preset, 1));
}

Status<DeviceError> Client::oled_text(std::uint8_t line, std::uint8_t column, std::uint8_t flags,
                                      ByteView text) {
  Bytes payload{line, column, flags};
  payload.insert(payload.end(), text.begin(), text.end());
  // Text that does not fit in one frame is cut off without an error. The min keeps a short payload
  // from being padded with zeros.
  payload.resize(std::min(payload.size(), kMaxPayload));
  return simple(cmd::OLED_TEXT, payload);
}

Status<DeviceError> Client::oled_softkey(std::uint8_t index, ByteView text) {
  Bytes payload{index};
  payload.insert(payload.end(), text.begin(), text.end());
  payload.resize(std::min(payload.size(), kMaxPayload));
  return simple(cmd::OLED_SOFTKEY, payload);
}

Status<DeviceError> Client::oled_release() {
  return simple(cmd::OLED_RELEASE, {});
}

// True means the unit has put the request to the user and the answer is still to come through
// confirm_op; false means it accepted at once.
Result<bool, DeviceError> Client::reboot_request(std::uint8_t mode) {
  auto reply = call_within_raw(cmd::REBOOT, ByteView(&mode, 1), false);
  if (!reply) return Err{std::move(reply).error()};
  // Has to precede check, which would turn Pending into an error.
  if (reply->status == static_cast<std::uint8_t>(ReplyStatus::Pending)) return true;
  auto checked = check(cmd::REBOOT, std::move(reply).value());
  if (!checked) return Err{std::move(checked).error()};
  return false;
}

Result<ConfirmStatus, DeviceError> Client::confirm_op(std::uint8_t op) {
  auto reply = call(cmd::CONFIRM, ByteView(&op, 1));
  if (!reply) return Err{std::move(reply).error()};
  const Bytes& p = reply->payload;
  // Byte 5 is the last one read below, so six bytes are the least that will do.
  if (p.size() < 6) return Err{DeviceError::short_reply(cmd::CONFIRM)};
  return ConfirmStatus{p[0], p[1], get_u16(p, 2), p[4], p[5] == 1};
}

Status<DeviceError> Client::cal_start(std::uint8_t target, std::uint8_t mask) {
  const std::uint8_t payload[] = {target, mask};
  return simple(cmd::CAL_START, payload);
}

// Starts calibration, and if the unit refuses with BadState, ends the transfer or calibration in
// its way and tries exactly once more. Success and other errors are returned unchanged.
Status<DeviceError> Client::cal_start_clearing(std::uint8_t target, std::uint8_t mask) {
  auto first = cal_start(target, mask);
  if (first || first.error().kind != DeviceError::Kind::Status ||
      first.error().value != static_cast<std::uint8_t>(ReplyStatus::BadState))
    return first;
  auto st = status();
  if (!st) return Err{std::move(st).error()};
  // Only these two states are cleared; the results are ignored because the second cal_start
  // reports whether the unit is still busy. A running calibration is stopped without saving.
  if (st->state == TransferState::ConfigRead) {
    (void)call(cmd::CONFIG_ABORT, {});
  } else if (st->state == TransferState::Calibrating) {
    (void)cal_stop(false);
  }
  return cal_start(target, mask);
}

Result<CalibrationSnapshot, DeviceError> Client::cal_poll() {
  auto reply = call(cmd::CAL_POLL, {});
  if (!reply) return Err{std::move(reply).error()};
  return CalibrationSnapshot::decode(reply->payload);
}

Result<std::uint8_t, DeviceError> Client::cal_stop(bool save) {
  const std::uint8_t flag = save ? 1 : 0;
  // Saving uses the slow exchange, meant for requests that may write flash; discarding uses the
  // normal one.
  auto reply = call(cmd::CAL_STOP, ByteView(&flag, 1), save);
  if (!reply) return Err{std::move(reply).error()};
  // An empty payload counts as 0 and not as an error.
  return reply->payload.empty() ? std::uint8_t{0} : reply->payload[0];
}

Status<DeviceError> Client::fw_begin(std::uint32_t size, std::uint32_t crc) {
  Bytes payload;
  push_u32(payload, size);
  push_u32(payload, crc);
  return simple(cmd::FW_BEGIN, payload);
}

Status<DeviceError> Client::fw_chunk(std::uint32_t offset, ByteView data) {
  Bytes payload;
  // Offset first, then a one-byte length and the data, as in ConfigWrite's chunks.
  push_u32(payload, offset);
  payload.push_back(static_cast<std::uint8_t>(data.size()));
  payload.insert(payload.end(), data.begin(), data.end());
  return simple(cmd::FW_CHUNK, payload);
}

Result<bool, DeviceError> Client::fw_commit() {
  auto reply = call(cmd::FW_COMMIT, {});
  if (!reply) return Err{std::move(reply).error()};
  return !reply->payload.empty() && reply->payload[0] == 1;
}

Status<DeviceError> Client::fw_abort() {
  return simple(cmd::FW_ABORT, {});
}

Result<bool, DeviceError> Client::set_control_events(bool on) {
  const auto payload = control_events_payload(on);
  auto reply = call(cmd::PING, payload);
  if (!reply) return Err{std::move(reply).error()};
  // True only if the unit echoes the payload exactly, length included. Any other successful reply
  // gives false, not an error.
  return std::equal(reply->payload.begin(), reply->payload.end(), payload.begin(), payload.end());
}

Status<DeviceError> Client::preview_end() {
  return simple(cmd::PREVIEW_END, {});
}

}  // namespace korven
