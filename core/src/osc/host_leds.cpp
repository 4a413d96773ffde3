/*
 * Keeps the colours set for the keys and hands out, through take, the writes that bring the unit
 * up to date. The setters just mark changed slots in dirty_; take turns the marks into a full
 * frame or a list of keys, clears them and notes the time for the next refresh.
 */
#include "osc/host_leds.hpp"

#include <algorithm>

namespace korven::osc {

void HostLeds::set_key(std::size_t index, config::Rgb color) {
  if (index >= kSlots) return;
  if (slots_[index] == color) return;
  slots_[index] = color;
  dirty_ |= 1u << index;
}

void HostLeds::set_all(config::Rgb color) {
  for (std::size_t i = 0; i < kSlots; ++i) set_key(i, color);
}

void HostLeds::set_frame_at(const std::vector<config::Rgb>& colors, Instant at) {
  for (std::size_t i = 0; i < std::min(colors.size(), kSlots); ++i) set_key(i, colors[i]);
  // An older instant can't shorten the life of a newer frame.
  if (!frame_at_ || at > *frame_at_) frame_at_ = at;
}

bool HostLeds::frame_expired(Instant now, Nanos timeout) const {
  return frame_at_ && since(*frame_at_, now) >= timeout;
}

void HostLeds::release() {
  *this = HostLeds{};
}

bool HostLeds::holds_any() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s.has_value(); });
}

void HostLeds::mark_all_changed() {
  for (std::size_t i = 0; i < kSlots; ++i)
    if (slots_[i]) dirty_ |= 1u << i;
}

HostLedWrite HostLeds::take(Instant now, bool frame_ok, std::uint32_t hold_ms) {
  if (!holds_any()) {
    dirty_ = 0;
    return {};
  }
  // Held colours are written again after a third of the hold time, kept within 20 to 500 ms: 300
  // gives 100 and 3000 gives 500. A hold time of 0 turns this off.
  const auto interval = std::chrono::milliseconds(std::clamp<std::uint32_t>(hold_ms / 3, 20, 500));
  const bool refresh = hold_ms != 0 && last_write_ && since(*last_write_, now) >= interval;
  if (dirty_ == 0 && !refresh) return {};

  HostLedWrite out;
  const bool all_held =
      std::all_of(slots_.begin(), slots_.end(), [](const auto& s) { return s.has_value(); });
  if (all_held && frame_ok) {
    HostLedWrite::Frame f;
    for (std::size_t i = 0; i < kSlots; ++i) {
      f.rgb[3 * i] = slots_[i]->red;
      f.rgb[3 * i + 1] = slots_[i]->green;
      f.rgb[3 * i + 2] = slots_[i]->blue;
    }
    out.write = f;
  } else {
    // A refresh lists every held key, otherwise just the changed ones.
    HostLedWrite::Keys k;
    for (std::size_t i = 0; i < kSlots; ++i)
      if (slots_[i] && (refresh || (dirty_ & (1u << i))))
        k.keys.push_back({static_cast<std::uint8_t>(i), *slots_[i]});
    out.write = std::move(k);
  }
  dirty_ = 0;
  last_write_ = now;
  return out;
}

}  // namespace korven::osc
