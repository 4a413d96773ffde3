// The simulated unit's calibration: samples are injected readings, or a triangle sweep when none is.
#include <algorithm>

#include "device/simulator_device.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"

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

// Stops at 0 when the limits are reversed. In 16 bits, low 3000 and high 1000 would otherwise wrap
// to 63536 and pass the 2047 test.
std::uint16_t span_of(std::uint16_t low, std::uint16_t high) {
  return high > low ? high - low : 0;
}

}  // namespace

// Takes one reading for each channel in the mask and widens its observed range. It needs a running
// calibration, which callers check first. CAL_POLL and CAL_MARK both call it, so a mark also moves
// the sweep on by a step.
void SimulatorDevice::cal_sample() {
  CalState& c = *calibration_;
  const std::uint32_t n = c.polls++;
  const auto& injected = c.target == 0 ? injected_faders_ : injected_pots_;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(c.mask & (1u << i))) continue;
    std::uint16_t reading;
    if (injected[i]) {
      reading = *injected[i];
    } else {
      // A triangle with a period of 40 samples, shifted by 3 for each channel. For x = 1, t is 1
      // and the reading 20 + 204 = 224; at x = 20 the cap gives 20 + 4055 = 4075, and then the
      // readings fall again.
      const std::uint32_t x = (n + 1 + 3 * static_cast<std::uint32_t>(i)) % 40;
      const std::uint32_t t = x < 20 ? x : 40 - x;
      reading = static_cast<std::uint16_t>(20 + std::min<std::uint32_t>(t * 4095 / 20, 4055));
    }
    c.raw[i] = reading;
    c.observed_min[i] = std::min(c.observed_min[i], reading);
    c.observed_max[i] = std::max(c.observed_max[i], reading);
  }
}

Frame SimulatorDevice::calibration(const Frame& r) {
  const Bytes& p = r.payload;
  switch (r.cmd) {
    case cmd::CAL_START: {
      if (transfer_state_ != 0 || calibration_) return reply(r, st(ReplyStatus::BadState));
      if (p.size() < 2) return reply(r, st(ReplyStatus::BadLength));
      // The target is 0 for faders or 1 for pots. The mask has one bit for each of four channels,
      // so it must lie in 1 to 15.
      if (p[0] > 1 || p[1] == 0 || p[1] > 15) return reply(r, st(ReplyStatus::OutOfRange));
      CalState c;
      c.target = p[0];
      c.mask = p[1];
      calibration_ = c;
      return ok(r);
    }
    case cmd::CAL_POLL: {
      if (!calibration_) return reply(r, st(ReplyStatus::BadState));
      cal_sample();
      const CalState& c = *calibration_;
      // A channel's bit is set once its observed span reaches 2047. The sweep of channel 0 gives
      // 224 at x = 1 and 2272 at x = 11, a span of 2048. A constant injected reading has span 0
      // and does not qualify.
      std::uint8_t samples_ok = 0;
      for (std::size_t i = 0; i < 4; ++i)
        if ((c.mask & (1u << i)) && span_of(c.observed_min[i], c.observed_max[i]) >= 2047)
          samples_ok = static_cast<std::uint8_t>(samples_ok | (1u << i));
      Bytes out{c.target, c.mask, samples_ok, c.marked};
      for (auto v : c.raw) push_u16(out, v);
      // 0xFFFF is the minimum of a channel that has not been sampled, so it goes out as 0.
      for (auto v : c.observed_min) push_u16(out, v == 0xFFFF ? 0 : v);
      for (auto v : c.observed_max) push_u16(out, v);
      return ok(r, out);
    }
    case cmd::CAL_MARK: {
      if (p.empty()) return reply(r, st(ReplyStatus::BadLength));
      if (p[0] > 2) return reply(r, st(ReplyStatus::OutOfRange));
      if (!calibration_) return reply(r, st(ReplyStatus::BadState));
      cal_sample();
      CalState& c = *calibration_;
      // Marks 0, 1 and 2 set bits 1, 2 and 4, which cal_stop reads as low, centre and high.
      // Repeating a mark overwrites its readings.
      c.marked = static_cast<std::uint8_t>(c.marked | (1u << p[0]));
      Bytes out{c.marked};
      for (std::size_t i = 0; i < 4; ++i) {
        const std::uint16_t v = (c.mask & (1u << i)) ? c.raw[i] : 0;
        c.marks[p[0]][i] = v;
        push_u16(out, v);
      }
      return ok(r, out);
    }
    default:
      return cal_stop(r);
  }
}

// Ends the session and, when the first payload byte is 1, stores the limits of each channel whose
// span is wide enough. The reply is a bit mask of the channels refused for a narrow span.
Frame SimulatorDevice::cal_stop(const Frame& r) {
  if (!calibration_) return reply(r, st(ReplyStatus::BadState));
  const CalState c = *calibration_;
  // The session ends before anything is stored, so a later E02 refusal also discards the samples,
  // and a retry has to start with CAL_START.
  calibration_.reset();
  if (r.payload.empty() || r.payload[0] != 1) return ok(r, {0});

  struct Row {
    std::uint8_t index;
    std::uint16_t low, high;
    std::optional<std::uint16_t> centre;
  };
  std::vector<Row> accepted;
  std::uint8_t refused = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(c.mask & (1u << i))) continue;
    // A mark takes precedence over the observed extreme, each end on its own: with just the low
    // end marked, the high end is still observed_max.
    const std::uint16_t low = (c.marked & 1) ? c.marks[0][i] : c.observed_min[i];
    const std::uint16_t high = (c.marked & 4) ? c.marks[2][i] : c.observed_max[i];
    const std::optional<std::uint16_t> centre =
        (c.marked & 2) ? std::optional<std::uint16_t>(c.marks[1][i]) : std::nullopt;
    if (span_of(low, high) < 2047) {
      refused = static_cast<std::uint8_t>(refused | (1u << i));
    } else {
      accepted.push_back({static_cast<std::uint8_t>(i + 1), low, high, centre});
    }
  }
  // With no channel to store, the document is neither parsed nor rewritten.
  if (accepted.empty()) return ok(r, {refused});

  const auto e02 = [&] { return reply(r, st(ReplyStatus::Validation), validation_payload(0, "E02")); };
  if (!docs_.read_lenient || !docs_.write) return e02();
  auto config = docs_.read_lenient(stored_toml_);
  if (!config) return e02();
  auto& cal = config->calibration;
  for (const Row& row : accepted) {
    if (c.target == 0) {
      auto it = std::find_if(cal.fader.begin(), cal.fader.end(),
                             [&](const auto& f) { return f.index == row.index; });
      if (it != cal.fader.end()) {
        // An existing entry keeps its other fields.
        it->raw_min = row.low;
        it->raw_max = row.high;
      } else {
        cal.fader.push_back({row.index, row.low, row.high, 6});
      }
    } else {
      // Without a centre mark the midpoint is used: 20 and 4075 give 2047, rounded down.
      const std::uint16_t centre = row.centre.value_or(static_cast<std::uint16_t>((row.low + row.high) / 2));
      auto it =
          std::find_if(cal.pot.begin(), cal.pot.end(), [&](const auto& k) { return k.index == row.index; });
      if (it != cal.pot.end()) {
        it->raw_center = centre;
        it->raw_min = row.low;
        it->raw_max = row.high;
      } else {
        cal.pot.push_back({row.index, row.low, row.high, centre, 24});
      }
    }
  }
  std::stable_sort(cal.fader.begin(), cal.fader.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  std::stable_sort(cal.pot.begin(), cal.pot.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  auto text = docs_.write(*config);
  // The stored text is replaced only after the new one has been written, so a failure leaves it as
  // it was.
  if (!text) return e02();
  stored_toml_ = std::move(*text);
  return ok(r, {refused});
}

}  // namespace korven
