/*
 * Counts OSC activity per unit and keeps a ring of 100 ms slots for the recent rate. The clock
 * starts with the first call of unit(), which also moves that unit's ring forward; view() does the
 * same on copies and sums the slots.
 */
#include "state/osc_stats.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace korven::app {
namespace {

// Clears the slots after `c.last_tick` up to `tick`, at most the whole ring.
void bring_up(OscCounters& c, std::uint64_t tick) {
  // An instant at or before the last one clears nothing. Going from tick 7 to 9 clears the slots
  // of 8 and 9, and a long gap clears each slot once.
  if (tick <= c.last_tick) return;
  const std::uint64_t n = std::min<std::uint64_t>(tick - c.last_tick, c.buckets.size());
  for (std::uint64_t i = 1; i <= n; ++i) c.buckets[(c.last_tick + i) % c.buckets.size()] = 0;
  c.last_tick = tick;
}

// The first `n` characters of a UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  // Continuation bytes (10xxxxxx) are not counted, so the cut falls before a whole character: with
  // n = 1, "éa" gives "é", which is two bytes.
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
  return s;
}

}  // namespace

std::uint64_t OscStats::slot_of(osc::Instant at) const {
  if (!started_) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(osc::since(*started_, at)).count();
  // 250 ms after the start falls in slot 2.
  return static_cast<std::uint64_t>(ms) / 100;
}

OscCounters& OscStats::unit(std::string_view key, std::string_view label, osc::Instant at) {
  if (!started_) started_ = at;
  auto it = units_.find(key);
  if (it == units_.end()) it = units_.emplace(std::string(key), OscCounters{}).first;
  OscCounters& c = it->second;
  // An empty label keeps the one already stored.
  if (!label.empty()) {
    // Names as written in OSC addresses may be any bytes; the page gets them as JSON.
    const std::string_view cut = first_chars(label, kLabelChars);
    if (cut != c.label) c.label = utf8_repaired(cut);
  }
  bring_up(c, slot_of(at));
  return c;
}

OscStatsView OscStats::view(osc::Instant now, std::uint32_t rebinds) const {
  OscStatsView out;
  out.rebinds = rebinds;
  const std::uint64_t tick = slot_of(now);
  for (const auto& [key, stored] : units_) {
    // A copy, so the slots can age to now without changing the stored counters.
    OscCounters c = stored;
    bring_up(c, tick);
    std::uint32_t per_second = 0;
    for (std::uint32_t b : c.buckets) per_second += b;
    out.units.push_back(OscUnitStats{key, c.label.empty() ? key : c.label, per_second, c.messages, c.frames,
                                     c.shown, c.coalesced, c.failed, c.discarded, c.timeouts});
  }
  if (started_) out.seconds = std::chrono::duration<double>(osc::since(*started_, now)).count();
  return out;
}

void OscStats::reset() {
  units_.clear();
  // Both go together: counters left with a high last_tick would ignore the small ticks of a
  // restarted clock.
  started_.reset();
}

}  // namespace korven::app
