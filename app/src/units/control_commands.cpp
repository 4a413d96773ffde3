/*
 * Carries out direct commands on the selected unit: LEDs, OLED text and pictures, simulated
 * controls and restarts. Apart from a restart, each call talks to the unit under a single hold of
 * the state lock, several of them through on_selected. A restart may have to wait for a
 * confirmation, so reboot_in lets go of the state lock between polls, keeps the unit-operation
 * lock throughout, and looks the unit up again after each wait.
 */
#include "units/control_commands.hpp"

#include <algorithm>

#include "dispatch/command_entry.hpp"
#include "live/bridge_sync.hpp"
#include "protocol/commands.hpp"
#include "units/connection.hpp"
#include "units/unit_ref.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

// The first two are sent with confirm_op, the next two are states read from its reply, and the
// last is reported from here when the wait runs out. So 1 means withdraw when sent and still
// waiting when received.
constexpr std::uint8_t kConfirmQuery = 0;
constexpr std::uint8_t kConfirmWithdraw = 1;
constexpr std::uint8_t kConfirmWaiting = 1;
constexpr std::uint8_t kConfirmYes = 2;
constexpr std::uint8_t kConfirmNoAnswer = 4;

// Runs one operation on the selected unit's client under the state lock.
template <typename F>
Result<Unit, AppError> on_selected(const AppState& state, F&& op) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  Status<DeviceError> done = op(*inner->client);
  if (!done) return Err{AppError::device(std::move(done).error())};
  return Unit{};
}

// Rounds down: 1500 ns becomes 1. A negative duration would wrap to a huge number.
std::uint64_t micros(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

Status<AppError> reboot_in(const AppState& state, bool bootsel) {
  auto unit_op = state.lock_unit_op();
  // The unit this restart is for: should the selection move meanwhile (the unit unplugged, another one taken
  // up, the same one opened again), polling or closing would hit the wrong unit.
  std::optional<UnitRef> unit;
  bool asks_first = false;
  {
    auto inner = state.lock();
    unit = selected_unit(*inner);
    if (!unit) return Err{AppError::not_connected()};
    auto asked = inner->client->reboot_request(bootsel ? 1 : 0);
    if (!asked) return Err{AppError::device(std::move(asked).error())};
    asks_first = *asked;
  }

  if (asks_first) {
    Clock& clock = *state.clock;
    const std::uint64_t began = clock.now_us();
    while (true) {
      // Sleeps before the first query too, with the state lock free, so other commands can use the
      // unit meanwhile.
      clock.sleep_us(micros(kRebootPollEvery));
      std::uint8_t answer = 0;
      {
        auto inner = state.lock();
        Client* client = bound_client(*inner, *unit);
        if (!client) return Err{AppError::not_connected()};
        auto polled = client->confirm_op(kConfirmQuery);
        if (!polled) return Err{AppError::device(std::move(polled).error())};
        answer = polled->state;
      }
      if (answer == kConfirmYes) break;
      if (answer != kConfirmWaiting) return Err{AppError::device(DeviceError::confirm(answer))};
      // Looked at only after a poll that still says waiting, so a yes that comes with the last
      // poll counts even past the limit.
      if (clock.now_us() - began < micros(kRebootConfirmWait)) continue;
      auto inner = state.lock();
      Client* client = bound_client(*inner, *unit);
      if (!client) return Err{AppError::not_connected()};
      (void)client->confirm_op(kConfirmWithdraw);
      return Err{AppError::device(DeviceError::confirm(kConfirmNoAnswer))};
    }
  }

  // Reached at once when the unit asked for no confirmation, otherwise only after a yes.
  auto inner = state.lock();
  if (!bound_client(*inner, *unit)) return Err{AppError::not_connected()};
  inner->disconnect();  // the USB watch takes the unit up again when it returns
  (void)sync_bridge(*inner);
  return Unit{};
}

namespace commands {

Result<Unit, AppError> led_set(const AppState& state, std::vector<config::LedCommand> leds) {
  std::vector<LedEntry> entries;
  entries.reserve(leds.size());
  for (const config::LedCommand& l : leds) entries.push_back({l.index, l.r, l.g, l.b});
  return on_selected(state, [&](Client& c) { return c.set_leds(entries); });
}

Result<Unit, AppError> led_release(const AppState& state) {
  auto inner = state.lock();
  // The host's own record goes first, so it is forgotten even when the unit cannot be reached.
  inner->leds.release();
  inner->osc_leds_held = false;
  if (!inner->client) return Err{AppError::not_connected()};
  auto done = inner->client->release_leds();
  if (!done) return Err{AppError::device(std::move(done).error())};
  return Unit{};
}

// An empty optional is a successful answer: the stored configuration or the needed status fields
// are missing, so no budget can be worked out.
Result<std::optional<LedBudget>, AppError> led_budget_get(const AppState& state) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  auto status = inner->client->status();
  if (!status) return Err{AppError::device(std::move(status).error())};
  return led_budget_of(inner->stored, *status);
}

Result<Unit, AppError> oled_text(const AppState& state, std::uint8_t line, std::uint8_t col,
                                 std::uint8_t flags, std::string text) {
  return on_selected(state, [&](Client& c) { return c.oled_text(line, col, flags, as_bytes(text)); });
}

Result<Unit, AppError> oled_softkey(const AppState& state, std::uint8_t index, std::string text) {
  return on_selected(state, [&](Client& c) { return c.oled_softkey(index, as_bytes(text)); });
}

Result<Unit, AppError> simulate_control(const AppState& state, std::uint8_t kind, std::uint8_t index,
                                        std::uint16_t value) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  if (!inner->client->device().inject_control(kind, index, value))
    return Err{AppError::message("Controls can only be simulated on the simulator; move the real ones.")};
  return Unit{};
}

Result<Unit, AppError> oled_bitmap(const AppState& state, Bytes frame) {
  constexpr std::size_t kFrame = KP_OLED_BITMAP_BYTES;
  constexpr std::size_t kChunk = KP_OLED_BITMAP_PART;
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  // Checked before the first request, so a wrong size sends nothing. The loop below reads the
  // frame by fixed offsets and would run past the end of a shorter one.
  if (frame.size() != kFrame)
    return Err{AppError::device(DeviceError::message(str_cat(
        {"an OLED bitmap is ", std::to_string(kFrame), " bytes, not ", std::to_string(frame.size())})))};
  // The state lock stays held across all 18 requests, so no other command's picture interleaves.
  for (std::size_t offset = 0; offset < kFrame; offset += kChunk) {
    // The last part is shorter when the frame is not a multiple of the chunk.
    const std::size_t n = std::min(kChunk, kFrame - offset);
    Bytes payload;
    payload.reserve(3 + n);
    // Three bytes go ahead of the picture data: 1 on the last part and 0 before it, then the
    // offset with its low byte first. An offset of 300 would go out as 44, 1 (300 = 1 * 256 + 44).
    payload.push_back(offset + n == kFrame ? 1 : 0);
    payload.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(offset >> 8));
    payload.insert(payload.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset),
                   frame.begin() + static_cast<std::ptrdiff_t>(offset + n));
    // A failed part ends the transfer at once; the parts before it have already gone out and the
    // rest are not sent.
    if (auto sent = inner->client->call(cmd::OLED_BITMAP, payload); !sent)
      return Err{AppError::device(std::move(sent).error())};
  }
  return Unit{};
}

Result<Unit, AppError> oled_release(const AppState& state) {
  return on_selected(state, [&](Client& c) { return c.oled_release(); });
}

Result<Unit, AppError> reboot(const AppState& state, bool bootsel) {
  return reboot_in(state, bootsel);
}

}  // namespace commands
}  // namespace korven::app
