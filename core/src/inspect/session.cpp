/*
 * Collects what the unit reports during an inspection and turns it into the keys and controls of a
 * record. Key events are tallied per identifier, and progress and result are worked out from the
 * tallies on request. Raw snapshots and marks go into per-control traces, which open_controls must
 * have created first, because readings for a control without a trace are dropped. build_record
 * finally joins these findings with the page's draft and the unit's identity.
 */
#include "inspect/session.hpp"

#include "config/key_id.hpp"
#include "util/str_cat.hpp"

namespace korven::inspect {

Session Session::create(std::uint16_t full_scale, std::uint8_t softkeys) {
  Session s;
  for (const config::KeyId& k : config::KeyId::all()) s.expected.push_back(k.to_string());
  // Goes through key_id so that the expected names match those note_events produces: n = 1 gives
  // index 24, which is "softkey:1".
  for (unsigned n = 1; n <= softkeys; ++n) s.expected.push_back(key_id(static_cast<std::uint8_t>(23 + n)));
  s.limits = TraceLimits::for_full_scale(full_scale);
  return s;
}

std::string Session::key_id(std::uint8_t index) {
  if (index > 23) return str_cat({"softkey:", std::to_string(index - 23)});
  return config::KeyId::from_led_index(index)->to_string();
}

// Tallies key events, which are the control moves of kind 2; a nonzero value is a press and zero a
// release. Press, release, press in one batch marks chatter at once, while the same events spread
// over several batches do so only at the third press. The result therefore depends on how events
// are batched.
void Session::note_events(std::span<const DeviceEvent> batch) {
  // Two presses of one key within one drain are a bounce however few presses it has in all.
  std::map<std::string, std::uint32_t> pressed_now;
  for (const DeviceEvent& e : batch) {
    const auto* moved = std::get_if<event::ControlMoved>(&e.kind);
    if (!moved || moved->kind != 2) continue;
    const std::string id = key_id(moved->index);
    KeyTally& t = tally[id];
    if (moved->value != 0) {
      ++t.presses;
      t.down = true;
      // The increment stands left of the || so that it runs on each press, whatever the total is.
      if (++pressed_now[id] > 1 || t.presses >= 3) t.chatter = true;
    } else {
      ++t.releases;
      t.down = false;
    }
  }
}

// A key is done after at least one press and one release, so one still held since its first press
// is missing. The chatter and held lists walk the tally instead and can name keys that were not
// expected. With no expected keys, complete is true.
KeyProgress Session::key_progress() const {
  KeyProgress p;
  p.expected = expected;
  p.tally = tally;
  for (const std::string& id : expected) {
    auto it = tally.find(id);
    if (it != tally.end() && it->second.presses > 0 && it->second.releases > 0)
      p.done.push_back(id);
    else
      p.missing.push_back(id);
  }
  for (const auto& [id, t] : tally) {
    if (t.chatter) p.chatter.push_back(id);
    if (t.down) p.held.push_back(id);
  }
  p.complete = p.missing.empty();
  return p;
}

// Pressed and released come from the tally, so a key pressed but not yet released appears both in
// pressed and, if expected, in missing.
KeyResult Session::key_result() const {
  KeyProgress p = key_progress();
  KeyResult r;
  for (const auto& [id, t] : tally) {
    if (t.presses > 0) r.pressed.push_back(id);
    if (t.releases > 0) r.released.push_back(id);
  }
  r.missing = std::move(p.missing);
  r.chatter = std::move(p.chatter);
  return r;
}

void Session::open_controls(std::uint8_t target, std::uint8_t mask, std::uint8_t group_size) {
  controls_open = true;
  controls_target = target;
  // The counter is wider than a byte so that the loop also ends for a group of 255. Mask 5 with a
  // group of 4 opens controls 1 and 3; in larger groups control 9 shares the bit of control 1.
  for (unsigned i = 1; i <= group_size; ++i) {
    if (!(mask & (1u << ((i - 1) % 8)))) continue;
    ControlTrace t;
    t.limits = limits;
    t.expects_center = target == 1;
    // Assignment replaces an existing trace, so reopening a control discards its earlier samples
    // and marks.
    traces[{target, static_cast<std::uint8_t>(i)}] = std::move(t);
  }
}

void Session::note_snapshot(const CalibrationSnapshot& snapshot) {
  for (std::size_t k = 0; k < snapshot.raw.size(); ++k) {
    if (!(snapshot.mask & (1u << (k % 8)))) continue;
    // Indexes are kept in a byte; going on would wrap the cast and push readings onto the wrong
    // control.
    if (k + 1 > 255) break;
    auto it = traces.find({snapshot.target, static_cast<std::uint8_t>(k + 1)});
    if (it != traces.end()) it->second.push(snapshot.raw[k]);
  }
}

// Point 0 is the low end, 1 the centre and 2 the high end; other points are ignored. A repeated
// mark overwrites the previous one. There is no mask here, so the values of unopened controls are
// skipped by the lookup.
void Session::note_mark(std::uint8_t kind, const CalibrationMark& mark) {
  if (mark.point > 2) return;
  for (std::size_t k = 0; k < mark.values.size() && k < 255; ++k) {
    auto it = traces.find({kind, static_cast<std::uint8_t>(k + 1)});
    if (it == traces.end()) continue;
    ControlTrace& t = it->second;
    std::optional<std::uint16_t>& slot = mark.point == 0   ? t.low_mark
                                         : mark.point == 1 ? t.center_mark
                                                           : t.high_mark;
    slot = mark.values[k];
  }
}

// The map's key order puts faders before knobs, each by index. Each call judges the traces anew.
std::vector<ControlResult> Session::controls() const {
  std::vector<ControlResult> out;
  out.reserve(traces.size());
  for (const auto& [key, trace] : traces)
    out.push_back(ControlResult{key.first, key.second, trace.verdict()});
  return out;
}

bool Session::target_travelled(std::uint8_t kind) const {
  bool any = false;
  for (const auto& [key, trace] : traces) {
    if (key.first != kind) continue;
    if (!trace.travelled()) return false;
    any = true;
  }
  // Stays false when the kind has no trace, so a step that was never opened does not count as
  // travelled.
  return any;
}

std::uint8_t group_size(const std::optional<Capabilities>& caps, std::uint8_t target) {
  if (!caps) return 4;
  const std::uint8_t n = target == 0 ? caps->faders : caps->pots;
  return n == 0 ? 4 : n;
}

// The draft's verdict goes into claimed_verdict, not verdict. The outputs keep their defaults
// until settle_verdict is called on the returned record.
InspectionRecord build_record(const RecordDraft& draft, const VersionInfo& version,
                              const DeviceDescription& description, const DeviceStatus& status,
                              const Session& session) {
  InspectionRecord r;
  r.serial = version.serial;
  r.model = version.model;
  r.firmware = version.firmware;
  r.hardware_revision = version.hardware_revision;
  r.protocol_version = version.protocol_version;
  r.transport = description.transport;
  r.simulated = description.simulated;
  r.started_at = draft.started_at;
  r.finished_at = draft.finished_at;
  r.seconds = draft.seconds;
  r.usb_cc = status.usb_cc;
  r.led_budget_ma = status.led_budget_ma;
  r.claimed_verdict = draft.verdict;
  r.steps = draft.steps;
  r.keys = session.key_result();
  r.controls = session.controls();
  r.notes = draft.notes;
  return r;
}

std::optional<LedBudget> begin_led_budget(std::optional<std::uint32_t> configured_ma,
                                          const DeviceStatus& status) {
  // Tests presence, not value: a configured budget of 0 still yields a result.
  if (!configured_ma || !status.usb_cc || !status.led_budget_ma) return std::nullopt;
  return LedBudget{*configured_ma, *status.usb_cc, usb_cc_supply_ma(*status.usb_cc), *status.led_budget_ma};
}

}  // namespace korven::inspect
