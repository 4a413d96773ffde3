/*
 * Takes the messages the bridge has gathered since the last drain and carries them out on the
 * selected unit and the parked ones. Arrivals are first sorted into two queues plus a list of
 * feedback effects; then the parked units are served, and after them the selected one. LED
 * commands change only the held HostLeds state, and keep_leds sends the result once per unit, so
 * several frames in one pass cost a single write. Device calls go through call_unit, whose
 * back-off instant belongs to the unit and lasts across passes. Outcomes are gathered as text
 * lines in PumpResult and as counts in osc_stats.
 */
#include "live/pump_incoming.hpp"

#include "device/capabilities.hpp"
#include "live/bridge_sync.hpp"
#include "util/str_cat.hpp"
#include "units/unit_id.hpp"

namespace korven::app::pump {
namespace {

using osc::Incoming;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kCannotTakeIt = "this unit's firmware cannot take it; update it";

// One unit as this half of the pass works on it.
struct UnitRef {
  Client* client = nullptr;  // none when no unit is selected
  // The references point into Inner or a ParkedDevice, so LED state and back-off changed through
  // this short-lived view are still there in the next pass. The view must not outlive the object
  // it points into.
  osc::HostLeds& leds;
  std::optional<osc::Instant>& back_off;
  std::uint32_t flags = 0;  // capabilities, 0 when not known
  bool selected = false;
  std::string key;
  std::string label;
};

// Reads the clock afresh instead of taking the pass's now, so a back-off set by an earlier call of
// the same pass is judged against real time.
bool backing_off(const UnitRef& u) {
  return u.back_off && *u.back_off > Clock::now();
}

// A unit call under the back-off rule: none, or the problem text. A time-out leaves the unit alone for 2 s.
template <typename F>
std::optional<std::string> call_unit(UnitRef& u, F&& call) {
  if (backing_off(u)) return std::string(kBackOffText);
  if (!u.client) return AppError::not_connected().display();
  const osc::Instant start = Clock::now();
  Status<DeviceError> done = call(*u.client);
  if (done) return std::nullopt;
  // The pause counts from the start of the call, not from its failure: a call that took 0.5 s to
  // time out leaves 1.5 s of the 2 s. Other errors set no pause, so the next call is tried at
  // once.
  if (done.error().kind == DeviceError::Kind::Timeout) u.back_off = start + kBackOff;
  return done.error().display();
}

// Hands the unit what its held LEDs need now: at most one frame or one set of keys.
std::optional<std::string> keep_leds(UnitRef& u, osc::Instant now, bool frame_ok, std::uint32_t hold_ms) {
  // Tested before take(), so that nothing is taken out of the held state while the unit is being
  // left alone.
  if (backing_off(u)) return std::string(kBackOffText);
  const osc::HostLedWrite w = u.leds.take(now, frame_ok, hold_ms);
  std::optional<std::string> problem;
  if (const auto* frame = std::get_if<osc::HostLedWrite::Frame>(&w.write)) {
    std::array<std::array<std::uint8_t, 3>, 24> colours{};
    // The frame is one flat run of bytes, three per key: key 5 reads positions 15, 16 and 17, and
    // the 24 keys need 72 values.
    for (std::size_t i = 0; i < colours.size(); ++i)
      colours[i] = {frame->rgb[i * 3], frame->rgb[i * 3 + 1], frame->rgb[i * 3 + 2]};
    problem = call_unit(u, [&](Client& c) { return c.led_frame(colours); });
  } else if (const auto* keys = std::get_if<osc::HostLedWrite::Keys>(&w.write)) {
    std::vector<LedEntry> entries;
    for (const auto& k : keys->keys)
      entries.push_back(LedEntry{k.index, k.color.red, k.color.green, k.color.blue});
    problem = call_unit(u, [&](Client& c) { return c.set_leds(entries); });
  }
  if (problem) {
    // The next take hands out everything held again.
    u.leds.mark_all_changed();
    u.leds.forget_last_write();
  }
  return problem;
}

// Books the n frames one unit received in a pass. Only the last state is written, so 5 frames give
// shown +1 and coalesced +4, or failed +1 and coalesced +4 when the write had a problem. Without
// host control all 5 are discarded, with one rejected line. n must be at least 1, because n - 1 is
// unsigned and would wrap at 0.
void frame_stats(OscCounters& c, std::uint64_t n, bool host_control, bool problem, const std::string& label,
                 PumpResult& r) {
  c.frames += n;
  if (!host_control) {
    c.discarded += n;
    r.rejected.push_back(
        str_cat({"LED frame to ", label, "  the unit does not take host colours (led.host_control)"}));
  } else if (!problem) {
    c.shown += 1;
    c.coalesced += n - 1;
  } else {
    c.coalesced += n - 1;
    c.failed += 1;
  }
}

// LedRelease is left out on purpose of the test: it ends a hold instead of starting one.
bool holds_leds(const Incoming& c) {
  return std::holds_alternative<Incoming::Led>(c.command) ||
         std::holds_alternative<Incoming::LedAll>(c.command) ||
         std::holds_alternative<Incoming::LedFrame>(c.command);
}

bool is_frame(const Incoming& c) {
  return std::holds_alternative<Incoming::LedFrame>(c.command);
}

std::vector<std::uint8_t> text_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// One host command on one unit; a refusal becomes a rejected line (the accepted line was written on arrival).
void apply(Inner& inner, UnitRef& u, const Incoming& command, osc::Instant at, const std::string& prefix,
           PumpResult& r) {
  std::optional<std::string> problem;
  std::optional<std::string> missing;  // the capability a command needs, by its address word
  // The colour branches only record what is held and leave problem empty; a failure to send them
  // shows up later, from keep_leds. The other branches talk to the unit or the bridge at once.
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Incoming::Led>) {
          u.leds.set_key(c.key.led_index(), c.color);
        } else if constexpr (std::is_same_v<T, Incoming::LedAll>) {
          u.leds.set_all(c.color);
        } else if constexpr (std::is_same_v<T, Incoming::LedFrame>) {
          // The frame is stored with the instant it arrived, since it may have waited in the
          // bridge before this pass began.
          u.leds.set_frame_at(c.colors, at);
        } else if constexpr (std::is_same_v<T, Incoming::LedRelease>) {
          // The held colours are dropped before the unit is called, so they stay dropped even when
          // that call fails or is held back by the back-off.
          u.leds.release();
          if (u.selected) inner.osc_leds_held = false;
          problem = call_unit(u, [](Client& cl) { return cl.release_leds(); });
        } else if constexpr (std::is_same_v<T, Incoming::Brightness>) {
          // Flags are 0 while the capabilities are not known, so an unknown unit is refused here
          // just like one that lacks the capability, and no call is made.
          if (!(u.flags & cap::led_frame)) {
            missing = "brightness";
          } else {
            problem = call_unit(u, [&](Client& cl) { return cl.led_brightness(c.level); });
          }
        } else if constexpr (std::is_same_v<T, Incoming::OledLine>) {
          problem = call_unit(u, [&](Client& cl) { return cl.oled_text(c.line, 0, 0, text_bytes(c.text)); });
        } else if constexpr (std::is_same_v<T, Incoming::OledSoftkey>) {
          // Softkeys count from 1 in the command and from 0 at the unit, so softkey 3 becomes
          // index 2. Softkey 0 is mapped to index 0 as well, because 0 - 1 would become 255 in a
          // byte.
          const std::uint8_t index = c.softkey == 0 ? 0 : static_cast<std::uint8_t>(c.softkey - 1);
          problem = call_unit(u, [&](Client& cl) { return cl.oled_softkey(index, text_bytes(c.text)); });
        } else if constexpr (std::is_same_v<T, Incoming::OledRelease>) {
          problem = call_unit(u, [](Client& cl) { return cl.oled_release(); });
        } else if constexpr (std::is_same_v<T, Incoming::Preset>) {
          if (!(u.flags & cap::preset_select)) {
            missing = "preset";
          } else {
            problem = call_unit(u, [&](Client& cl) { return cl.select_preset(c.preset); });
          }
        } else {
          // The answer goes to the default destination, not to the sender.
          auto sent = inner.bridge->send_message(osc::Message{prefix + "/pong", {}});
          if (!sent) problem = sent.error().display();
        }
      },
      command.command);
  // A command sets either missing or problem, never both, so it yields at most one rejected line.
  // For the selected unit the line shows the address, such as the prefix followed by /brightness;
  // for a parked unit it shows the described command.
  if (missing) {
    if (u.selected) {
      r.rejected.push_back(str_cat({prefix, "/", *missing, "  ", kCannotTakeIt}));
    } else {
      r.rejected.push_back(str_cat({describe_incoming(command), "  ", kCannotTakeIt}));
    }
  } else if (problem) {
    r.rejected.push_back(str_cat({describe_incoming(command), "  ", *problem}));
  }
}

// A command waiting until all arrivals are sorted; each queue keeps arrival order. The position is
// an index into inner.parked, so that list must not change between sorting and applying.
struct Queued {
  std::size_t unit;  // parked position; unused for the selected unit
  Incoming command;
  osc::Instant at;
};

}  // namespace

// inner.bridge must be set on entry, since it is used without a check and stop_bridge leaves it
// empty.
void pump_incoming(Inner& inner, PumpResult& r, osc::Instant now) {
  std::vector<osc::TimedReceived> arrivals = inner.bridge->drain_timed();
  const std::string prefix = inner.bridge->prefix();
  // A client with a stale id does not count as live, while a client without any selected id does.
  // This decides whether queued commands, held LEDs and LED feedback reach the selected unit.
  const bool live = inner.client && !(inner.selected_id && unit_id::is_stale(*inner.selected_id));

  UnitRef selected{inner.client ? &*inner.client : nullptr,
                   inner.leds,
                   inner.back_off_until,
                   inner.capabilities ? inner.capabilities->flags : 0u,
                   true,
                   inner.serial.value_or("selected"),
                   ""};
  // Filled in after construction because the lookup needs the key that was just set.
  selected.label =
      inner.unit_label(selected.key, inner.stored ? std::string_view(inner.stored->device.name) : "");
  auto parked_label = [&](const ParkedDevice& p) { return inner.unit_label(p.serial, p.stored.device.name); };

  std::vector<Queued> mine;
  std::vector<Queued> theirs;
  std::vector<osc::FeedbackEffect> effects;
  std::uint64_t my_frames = 0;
  // Runs in step with inner.parked: their_frames[i] counts the frames for parked[i].
  std::vector<std::uint64_t> their_frames(inner.parked.size(), 0);

  for (auto& [at, received] : arrivals) {
    if (auto* c = std::get_if<osc::Received::Command>(&received.kind)) {
      inner.osc_stats.unit(selected.key, selected.label, at).count_message();
      // The text and the frame check must come before the move below, which leaves c->command
      // spent.
      r.accepted.push_back(describe_incoming(c->command));
      if (is_frame(c->command)) ++my_frames;
      mine.push_back(Queued{0, std::move(c->command), at});
    } else if (auto* f = std::get_if<osc::Received::ForUnit>(&received.kind)) {
      const std::optional<UnitPlace> place = inner.unit_named(f->unit);
      if (place && place->selected) {
        inner.osc_stats.unit(selected.key, selected.label, at).count_message();
        r.accepted.push_back(str_cat({"to ", f->unit, ": ", describe_incoming(f->command)}));
        if (holds_leds(f->command)) inner.osc_leds_held = true;
        if (is_frame(f->command)) ++my_frames;
        mine.push_back(Queued{0, std::move(f->command), at});
      } else if (place) {
        const ParkedDevice& p = inner.parked[place->parked];
        inner.osc_stats.unit(p.serial, parked_label(p), at).count_message();
        if (is_frame(f->command)) ++their_frames[place->parked];
        r.accepted.push_back(str_cat({"to ", f->unit, ": ", describe_incoming(f->command)}));
        theirs.push_back(Queued{place->parked, std::move(f->command), at});
      } else {
        // unit_named finds nothing for an unknown name, a name shared by two units, or a stale
        // unit. Such a frame joins no unit's count, so it is booked as received and discarded
        // right here.
        OscCounters& c = inner.osc_stats.unit("?", f->unit, at);
        c.count_message();
        if (is_frame(f->command)) {
          ++c.frames;
          ++c.discarded;
        }
        r.rejected.push_back(
            str_cat({prefix, "/to/", f->unit, "  no one connected unit has this name or serial"}));
      }
    } else {
      auto& rejected = std::get<osc::Received::Rejected>(received.kind);
      // When no message came with the rejection, one with the bare address and no arguments stands
      // in, so the mapping can still be asked about it.
      const osc::Message m = rejected.message ? *rejected.message : osc::Message{rejected.address, {}};
      auto found = ensure_engine(inner).feedback_for(m);
      // A message that is no host command may still be mapped as feedback; then it counts as an
      // effect, possibly several, and not as a rejection.
      if (!found.empty()) {
        effects.insert(effects.end(), found.begin(), found.end());
      } else if (rejected.address.empty()) {
        r.rejected.push_back(rejected.reason);
      } else {
        r.rejected.push_back(str_cat({rejected.address, "  ", rejected.reason}));
      }
    }
  }

  // Runs before the loop over parked units, so colours that arrived in this pass are written in
  // this pass.
  for (const Queued& q : theirs) {
    ParkedDevice& p = inner.parked[q.unit];
    UnitRef u{&p.client, p.leds, p.back_off_until, p.capabilities.flags, false, p.serial, parked_label(p)};
    apply(inner, u, q.command, q.at, prefix, r);
  }

  // One value serves parked and selected units alike; 0 turns the frame expiry off.
  const std::uint32_t frame_timeout = ensure_engine(inner).mapping().receive.frame_timeout_ms;
  const auto timeout = std::chrono::milliseconds(frame_timeout);

  // Visits parked units without arrivals too, because held LEDs may need another write and a frame
  // may expire when nothing new comes in.
  for (std::size_t i = 0; i < inner.parked.size(); ++i) {
    ParkedDevice& p = inner.parked[i];
    const std::uint64_t n = their_frames[i];
    UnitRef u{&p.client, p.leds, p.back_off_until, p.capabilities.flags, false, p.serial, parked_label(p)};
    if (unit_id::is_stale(p.id)) {
      if (n > 0) {
        OscCounters& c = inner.osc_stats.unit(u.key, u.label, now);
        c.frames += n;
        c.discarded += n;
      }
      continue;
    }
    if (frame_timeout != 0 && p.leds.frame_expired(now, timeout)) {
      // Releasing the held state as well as the unit keeps a later pass from sending the expired
      // frame again.
      p.leds.release();
      ++inner.osc_stats.unit(u.key, u.label, now).timeouts;
      auto problem = call_unit(u, [](Client& c) { return c.release_leds(); });
      if (!problem) {
        r.feedback.push_back(str_cat({"LED frames to ", u.label, " stopped: released"}));
      } else {
        r.errors.push_back(str_cat({"LEDs of ", u.label, "  ", *problem}));
      }
      continue;
    }
    auto problem =
        keep_leds(u, now, (p.capabilities.flags & cap::led_frame) != 0, p.stored.led.host_timeout_ms);
    if (problem) r.errors.push_back(str_cat({"LEDs of ", u.label, "  ", *problem}));
    // Comes after keep_leds because the outcome of the write decides between shown and failed.
    if (n > 0)
      frame_stats(inner.osc_stats.unit(u.key, u.label, now), n, p.stored.led.host_control,
                  problem.has_value(), u.label, r);
  }

  // Commands for a selected unit that is not live are not applied; its frames are booked as
  // discarded at the end of the pass.
  if (live)
    for (const Queued& q : mine) apply(inner, selected, q.command, q.at, prefix, r);

  // Checked after the queue has run, so a frame from this pass is already in place when the expiry
  // is judged.
  if (live && frame_timeout != 0 && inner.leds.frame_expired(now, timeout)) {
    inner.leds.release();
    inner.osc_leds_held = false;
    ++inner.osc_stats.unit(selected.key, selected.label, now).timeouts;
    auto problem = call_unit(selected, [](Client& c) { return c.release_leds(); });
    if (!problem) {
      r.feedback.push_back("LED frames stopped: released");
    } else {
      r.errors.push_back("LEDs  " + *problem);
    }
  }

  // Effects follow the host commands, so a feedback colour replaces one a command has just set on
  // the same key. LED effects wait for keep_leds below, while OLED effects go to the unit
  // immediately.
  for (const osc::FeedbackEffect& fx : effects) {
    if (const auto* led = std::get_if<osc::FeedbackEffect::Led>(&fx.effect)) {
      auto color = config::parse_color(led->color);
      if (!color) continue;
      const std::string d = str_cat({led->key.to_string(), " -> ", led->color});
      // Held colours without a live unit would pass to whichever unit is taken up next.
      if (!live) {
        r.errors.push_back(str_cat({d, "  ", AppError::not_connected().display()}));
        continue;
      }
      inner.leds.set_key(led->key.led_index(), color.value());
      r.feedback.push_back(d);
    } else if (const auto* line = std::get_if<osc::FeedbackEffect::OledLine>(&fx.effect)) {
      const std::string d = str_cat({"OLED line ", std::to_string(line->line), ": ", line->text});
      // No live check is needed for a missing client: call_unit returns the not-connected text,
      // which becomes an error line.
      auto problem = call_unit(
          selected, [&](Client& c) { return c.oled_text(line->line, 0, 0, text_bytes(line->text)); });
      if (problem) {
        r.errors.push_back(str_cat({d, "  ", *problem}));
      } else {
        r.feedback.push_back(d);
      }
    } else if (const auto* soft = std::get_if<osc::FeedbackEffect::OledSoftkey>(&fx.effect)) {
      const std::string d = str_cat({"softkey ", std::to_string(soft->softkey), ": ", soft->text});
      const std::uint8_t index = soft->softkey == 0 ? 0 : static_cast<std::uint8_t>(soft->softkey - 1);
      auto problem =
          call_unit(selected, [&](Client& c) { return c.oled_softkey(index, text_bytes(soft->text)); });
      if (problem) {
        r.errors.push_back(str_cat({d, "  ", *problem}));
      } else {
        r.feedback.push_back(d);
      }
    }
  }

  std::optional<std::string> my_problem;
  if (live) {
    const bool frame_ok = inner.capabilities && (inner.capabilities->flags & cap::led_frame);
    // Without a stored configuration the hold falls back to 2000 ms.
    const std::uint32_t hold_ms = inner.stored ? inner.stored->led.host_timeout_ms : 2000;
    my_problem = keep_leds(selected, now, frame_ok, hold_ms);
    if (my_problem) r.errors.push_back("LEDs  " + *my_problem);
  }

  // Done last, since it needs both live and the result of the write. With 4 frames and no live
  // unit, frames and discarded each grow by 4. A unit without a stored configuration is treated as
  // accepting host colours.
  if (my_frames > 0) {
    OscCounters& c = inner.osc_stats.unit(selected.key, selected.label, now);
    if (!live) {
      c.frames += my_frames;
      c.discarded += my_frames;
    } else {
      frame_stats(c, my_frames, !inner.stored || inner.stored->led.host_control, my_problem.has_value(),
                  selected.label, r);
    }
  }
}

}  // namespace korven::app::pump
