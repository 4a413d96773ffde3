/*
 * Sends a configuration document to the unit and commits it, one small action per call of step so
 * that the caller keeps control. begin announces size and CRC, then steps send chunks, request the
 * commit and, if the unit answers Pending, poll for the user's decision. Which phase is next
 * follows from sent and confirm_polled alone. The caller repeats step until it reports finished or
 * an error.
 */
#include "device/config_write.hpp"

#include <algorithm>

#include "device/client.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "util/crc32.hpp"

namespace korven {

Result<ConfigWrite, DeviceError> ConfigWrite::begin(Client& client, ByteView document) {
  ConfigWrite write;
  write.crc = crc32(document);
  Bytes request;
  push_u32(request, static_cast<std::uint32_t>(document.size()));
  push_u32(request, write.crc);
  auto reply = client.call(cmd::CONFIG_WRITE_BEGIN, request, true);
  if (!reply) return Err{std::move(reply).error()};
  write.data.assign(document.begin(), document.end());
  return write;
}

void ConfigWrite::abort(Client& client, std::uint32_t length, std::uint32_t crc) {
  Bytes request;
  push_u32(request, length);
  push_u32(request, crc);
  (void)client.call_within_raw(cmd::CONFIG_ABORT, request, false);
}

Result<WriteStep, DeviceError> ConfigWrite::step(Client& client, Clock& clock) {
  const auto length = static_cast<std::uint32_t>(data.size());
  if (sent < data.size()) {
    // With 100 bytes left and room for 56 per chunk, for example, n would be 56 and then 44.
    const std::size_t n = std::min(data.size() - sent, cmd::kChunkData);
    Bytes request;
    push_u32(request, static_cast<std::uint32_t>(sent));
    request.push_back(static_cast<std::uint8_t>(n));
    request.insert(request.end(), data.begin() + static_cast<std::ptrdiff_t>(sent),
                   data.begin() + static_cast<std::ptrdiff_t>(sent + n));
    auto reply = client.call(cmd::CONFIG_WRITE_CHUNK, request);
    if (!reply) {
      abort(client, length, crc);
      return Err{std::move(reply).error()};
    }
    // Advanced only after the unit has accepted the chunk, so sent is also the next offset.
    sent += n;
    return WriteStep{};
  }

  if (!confirm_polled) {
    // Raw call, because check would report Pending as an error.
    auto reply = client.call_within_raw(cmd::CONFIG_COMMIT, {}, true);
    if (reply && reply->status == static_cast<std::uint8_t>(ReplyStatus::Pending)) {
      // Both marks start at the same moment, so the first query waits a full poll interval.
      confirm_polled = confirm_started = clock.now_us();
      return WriteStep{};
    }
    if (reply) reply = Client::check(cmd::CONFIG_COMMIT, std::move(reply).value());
    if (!reply) {
      abort(client, length, crc);
      return Err{std::move(reply).error()};
    }
    return WriteStep{true, !reply->payload.empty() && reply->payload[0] == 1};
  }

  const std::uint64_t now = clock.now_us();
  // Measured from the Pending answer and not from the last query, so repeated "waiting" answers
  // cannot extend it. State 4 is reported as no answer.
  if (now - *confirm_started >= kConfirmDeadlineUs) {
    confirm_polled.reset();
    confirm_started.reset();
    return Err{DeviceError::confirm(4)};
  }
  // Too early to ask again: sleep 10 ms so that a caller looping on step does not spin.
  if (now - *confirm_polled < KP_CONFIRM_POLL_MS * 1000ull) {
    clock.sleep_us(10'000);
    return WriteStep{};
  }
  // Set before the query, so a failed one is also followed by a full interval if the caller steps
  // again.
  confirm_polled = now;
  auto answer = client.confirm_op(0);
  if (!answer) return Err{std::move(answer).error()};
  if (answer->state == 1) return WriteStep{};
  confirm_polled.reset();
  confirm_started.reset();
  // The question is settled by now. Yes (2) goes on to the result of the commit; other states
  // become a Confirm error.
  if (answer->state != 2) return Err{DeviceError::confirm(answer->state)};
  if (answer->result == 0) return WriteStep{true, answer->reenumerates};
  // A known status keeps its own meaning; a higher value is reported as FlashError below.
  if (answer->result <= kLastStatus)
    return Err{
        DeviceError::status(cmd::CONFIG_COMMIT, answer->result, std::string(status_detail(answer->result)))};
  const auto flash = static_cast<std::uint8_t>(ReplyStatus::FlashError);
  return Err{DeviceError::status(cmd::CONFIG_COMMIT, flash, std::string(status_detail(flash)))};
}

}  // namespace korven
