/*
 * Runs the live bridge in cycles on one thread. A cycle takes the state lock, looks after the
 * preview and the bridge, announces units, and lets pump_once turn queued unit events into OSC
 * batches, send them, forward MIDI and handle arrivals. Outcomes collect in a PumpResult, which
 * record() writes to the bridge log and the traffic. The engines then decide how long the thread
 * may sleep, and the shared wake can cut that sleep short. The functions that take an Inner expect
 * the lock to be held.
 */
#include "live/pump.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "link/input_wake.hpp"
#include "live/bridge_sync.hpp"
#include "live/midi_pump.hpp"
#include "live/pump_incoming.hpp"
#include "protocol/commands.hpp"
#include "state/background_threads.hpp"
#include "state/thread_guard.hpp"
#include "util/str_cat.hpp"
#include "units/unit_id.hpp"

namespace korven::app::pump {
namespace {

// A client without a selected id counts as live; only a stale id rules it out.
bool selected_live(const Inner& inner) {
  return inner.client && !(inner.selected_id && unit_id::is_stale(*inner.selected_id));
}

bool any_live(const Inner& inner) {
  return selected_live(inner) || std::any_of(inner.parked.begin(), inner.parked.end(),
                                             [](const ParkedDevice& p) { return !unit_id::is_stale(p.id); });
}

bool is_panic(const DeviceEvent& e) {
  return std::holds_alternative<event::Panic>(e.kind);
}

std::vector<osc::Outbound> panic_messages(std::string_view prefix) {
  // The messages carry no target of their own, so they go to the destination of the batch they are
  // put in.
  std::vector<osc::Outbound> out;
  for (osc::Message& m : osc::Outgoing{osc::Outgoing::Panic{}}.to_messages(prefix))
    out.push_back(osc::Outbound{std::move(m), std::nullopt, std::nullopt, false});
  return out;
}

template <typename T>
void append(std::vector<T>& to, std::vector<T> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::string hex_byte(std::uint8_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[v >> 4], kDigits[v & 0xF]};
}

std::string hex_color(const config::Rgb& c) {
  // Appended in place: GCC 12 warns (-Wrestrict) about the inlined "#" + std::string.
  std::string out(1, '#');
  out += hex_byte(c.red);
  out += hex_byte(c.green);
  out += hex_byte(c.blue);
  return out;
}

// Where a unit's own messages go: its working `[osc]` destination while its output is on.
struct Destination {
  std::string host;
  std::uint16_t port = 0;
};

// No value means the unit has no configuration or its OSC output is off; its events are still
// processed, but nothing is sent.
std::optional<Destination> destination_of(const config::Config* working) {
  if (!working || !working->osc.enabled) return std::nullopt;
  return Destination{working->osc.host, working->osc.send_port};
}

// One unit's messages in the order produced, and where they go; kept whole so messages are not moved again.
struct Batch {
  std::vector<osc::Outbound> list;
  Destination to;
};

// What a unit's facts are built from, as one number: the serial, the device channel, the active preset and
// its name and channels. Equal numbers mean the facts need not be built again.
std::uint64_t facts_basis(const std::string& serial, const config::Config* stored) {
  // An FNV-1a style hash, mixing whole values instead of single bytes. Whatever set_facts is given
  // in process_notification must be mixed in here too, or a change to it would leave old facts in
  // the engine.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  auto text = [&](std::string_view t) {
    for (char c : t) mix(static_cast<unsigned char>(c));
    // The length closes each text, so "ab" then "c" differs from "a" then "bc". The offset keeps
    // it out of the range of byte values.
    mix(0x100 + t.size());
  };
  text(serial);
  if (!stored) return h;
  // The offsets keep fields apart: channel 1 mixes 0x201 and preset 1 mixes 0x301.
  mix(0x200 + stored->device.midi_channel);
  mix(0x300 + stored->device.active_preset);
  // Presets count from 1 and 0 is treated as 1, so 0 and 1 give index 0 and 3 gives index 2.
  // process_notification uses the same rule.
  const std::size_t at = (stored->device.active_preset == 0 ? 1 : stored->device.active_preset) - 1u;
  if (at >= stored->preset.size()) return h;
  const config::Preset& p = stored->preset[at];
  // Tells a missing name from an empty one, which the text alone would not.
  mix(p.name ? 1 : 2);
  text(p.name.value_or(""));
  // Index and channel share one number: fader 2 on channel 5 gives 0x10000 + 517.
  for (const auto& f : p.fader) mix(0x10000 + f.index * 256u + f.channel);
  for (const auto& f : p.pot) mix(0x20000 + f.index * 256u + f.channel);
  for (const auto& k : p.key) {
    text(k.id);
    mix(0x30000 + k.channel);
  }
  return h | 1;  // never 0, the basis of an engine that has no facts yet
}

}  // namespace

bool PumpResult::empty() const {
  return sent.empty() && feedback.empty() && accepted.empty() && rejected.empty() && errors.empty();
}

void PumpResult::push_send(osc::Outbound out, const osc::Sent& outcome) {
  // The name of a missing target wins over a resolved target, and "default" stands for neither.
  // The names are moved out, so out.target is not to be used for its name after this.
  std::string label = out.missing_target ? std::move(*out.missing_target)
                      : out.target       ? std::move(out.target->name)
                                         : std::string("default");
  if (outcome) {
    sent.push_back(LogLine::sent(std::move(label), outcome.value(), std::move(out.message)));
    return;
  }
  // The message is moved only on success, so its address and arguments are still there for the
  // error line.
  std::string text = out.message.address;
  if (!out.message.args.empty()) text += "  " + osc::describe_args(out.message.args);
  errors.push_back(str_cat({label, " ", text, "  ", outcome.error().display()}));
}

std::vector<std::string> PumpResult::sent_texts() const {
  std::vector<std::string> out;
  for (const LogLine& line : sent) out.push_back(line.str());
  return out;
}

// Works in a fixed order: find the errors that are new, write the log, renew the memory of errors,
// and hand over the traffic last. Time is the result's own instant, not the clock at the moment of
// logging.
void record(Inner& inner, PumpResult result) {
  const osc::Instant now = result.at;
  std::vector<std::pair<std::string, Instant>> previous = std::move(inner.last_errors);
  auto seen_before = [&previous](const std::string& line) {
    return std::any_of(previous.begin(), previous.end(), [&](const auto& e) { return e.first == line; });
  };
  // Points into result.errors, so these lines must be logged before the strings are moved into
  // last_errors below.
  std::vector<const std::string*> new_errors;
  for (const auto& line : result.errors)
    if (!seen_before(line)) new_errors.push_back(&line);
  // Of a flood only the newest lines stay in the log; older ones are not even kept.
  const std::size_t total = result.sent.size() + result.feedback.size() + result.accepted.size() +
                            result.rejected.size() + new_errors.size();
  // With 30 lines too many, the first 30 in log order are passed over, beginning with sent
  // messages. Errors come last and are not skipped.
  std::size_t skip = total > Inner::kLogLines ? total - Inner::kLogLines : 0;
  for (LogLine& line : result.sent) {
    if (skip > 0) {
      --skip;
      continue;
    }
    line.verb = "sent      ";
    inner.push_log(std::move(line));
  }
  auto push = [&](std::string_view verb, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (skip > 0) {
        --skip;
        continue;
      }
      inner.push_log(LogLine{verb, line, std::nullopt, std::nullopt});
    }
  };
  push("feedback  ", result.feedback);
  push("accepted  ", result.accepted);
  push("rejected  ", result.rejected);
  for (const std::string* line : new_errors) inner.push_log("error     " + *line);
  inner.last_errors.clear();
  // An error missing from this result is remembered only within the repeat window of 10 ms. Seen
  // at 0 ms, it is still known to a result at 4 ms, but one at 12 ms without it forgets it, and
  // its next appearance is logged again.
  for (auto& e : previous)
    if (osc::since(e.second, now) < kRepeatWindow &&
        std::find(result.errors.begin(), result.errors.end(), e.first) == result.errors.end())
      inner.last_errors.push_back(std::move(e));
  // Errors of this result get a fresh time, so one that keeps repeating stays known and is not
  // logged again.
  for (std::string& line : result.errors) inner.last_errors.emplace_back(std::move(line), now);
  // Moved only now, because the log lines above were copied from the same lists.
  inner.record_traffic(OscTraffic{std::move(result.accepted), std::move(result.rejected)});
}

// Compares the units that should be known to listeners with those already announced and sends just
// the difference. Calling it again with nothing changed sends nothing, which lets both cycle and
// pump_once call it.
void announce(Inner& inner, PumpResult& result) {
  if (!inner.bridge) return;
  std::map<std::string, Announcement> wanted;
  // The selected unit needs a serial or an id, since one of them becomes its key in the map.
  const bool selected_ok = inner.client && !(inner.selected_id && unit_id::is_stale(*inner.selected_id)) &&
                           (inner.selected_id || inner.serial) && inner.draft && inner.draft->osc.enabled;
  if (selected_ok) {
    const auto& o = inner.draft->osc;
    wanted.insert_or_assign(inner.serial ? *inner.serial : *inner.selected_id,
                            Announcement{o.host, o.send_port, o.prefix});
  }
  // Parked units are entered after the selected one, so with equal serials the parked entry
  // replaces it.
  for (const ParkedDevice& p : inner.parked)
    if (!unit_id::is_stale(p.id) && p.draft.osc.enabled)
      wanted.insert_or_assign(p.serial,
                              Announcement{p.draft.osc.host, p.draft.osc.send_port, p.draft.osc.prefix});
  if (wanted == inner.announced) return;

  auto say = [&](const Announcement& where, std::uint8_t up) {
    for (const osc::Message& m : osc::Outgoing{osc::Outgoing::Connected{up}}.to_messages(where.prefix)) {
      const osc::Outbound out{m, std::nullopt, std::nullopt, false};
      result.push_send(out, inner.bridge->send_message_to(where.host, where.port, m));
    }
  };
  // Departures go first: a unit whose host, port or prefix changed says 0 at the old place, then 1
  // at the new one.
  for (const auto& [key, where] : inner.announced) {
    auto it = wanted.find(key);
    if (it == wanted.end() || it->second != where) say(where, 0);
  }
  for (const auto& [key, where] : wanted) {
    auto it = inner.announced.find(key);
    if (it == inner.announced.end() || it->second != where) say(where, 1);
  }
  // Taken over whatever the sends returned: a failed announcement becomes an error line and is not
  // repeated on the next cycle.
  inner.announced = std::move(wanted);
}

std::vector<osc::Outbound> process_notification(osc::MappingEngine& engine, const std::string& serial,
                                                config::Config* stored, config::Config* working,
                                                const DeviceEvent& event, osc::Instant now) {
  const auto* preset_changed = std::get_if<event::PresetChanged>(&event.kind);
  // The stored preset must move before facts_basis is computed, so that this same event is already
  // mapped with the new preset's name and channels.
  if (preset_changed && stored) {
    const std::uint8_t was = stored->device.active_preset;
    stored->device.active_preset = preset_changed->preset;
    // A working configuration whose active preset the user changed keeps it.
    if (working && working->device.active_preset == was)
      working->device.active_preset = preset_changed->preset;
  }

  // The facts are built again only when what they come from changed, not for every event.
  const std::uint64_t basis = facts_basis(serial, stored);
  // The serial is compared directly as well, so two serials with equal hashes cannot share facts.
  if (basis != engine.facts_basis() || engine.facts().serial != serial) {
    osc::DeviceFacts facts;
    facts.serial = serial;
    if (stored) {
      const std::uint8_t fallback = stored->device.midi_channel;
      facts.preset = stored->device.active_preset;
      // Defaults come first, the device channel for faders and pots and 10 for keys; the active
      // preset's entries then overwrite them. A preset number beyond the list leaves just the
      // defaults.
      for (std::uint8_t n = 1; n <= 4; ++n) {
        facts.channel.set(osc::Source::fader(n), fallback);
        facts.channel.set(osc::Source::pot(n), fallback);
      }
      for (const config::KeyId& k : config::KeyId::all()) facts.channel.set(osc::Source::of_key(k), 10);
      const std::size_t at = (facts.preset == 0 ? 1 : facts.preset) - 1u;
      if (at < stored->preset.size()) {
        const config::Preset& p = stored->preset[at];
        facts.preset_name = p.name.value_or("");
        // Channel 0 in an entry means the device channel: with device channel 3, 0 gives 3 and 7
        // stays 7. This holds for key entries too, although keys without an entry get 10.
        auto channel = [&](std::uint8_t c) { return c == 0 ? fallback : c; };
        for (const auto& f : p.fader) facts.channel.set(osc::Source::fader(f.index), channel(f.channel));
        for (const auto& f : p.pot) facts.channel.set(osc::Source::pot(f.index), channel(f.channel));
        // A key whose id does not parse is passed over and keeps its default.
        for (const auto& k : p.key)
          if (auto id = config::KeyId::parse(k.id)) facts.channel.set(osc::Source::of_key(id.value()), channel(k.channel));
      }
    }
    engine.set_facts(std::move(facts), basis);
  }

  auto control = osc::event_from_notification(event, stored);
  // Events that are not controls produce messages only when they change the preset.
  if (!control) {
    engine.clear_event_channel();
    if (preset_changed) return engine.handle_preset(preset_changed->preset);
    return {};
  }
  // A channel carried by the event is given to the engine for that source. Otherwise the previous
  // event's channel is cleared, or it would apply to this one.
  if (const auto* moved = std::get_if<event::ControlMoved>(&event.kind); moved && moved->channel) {
    engine.set_event_channel(control->source, *moved->channel);
  } else {
    engine.clear_event_channel();
  }
  return engine.handle_at(*control, now);
}

std::string describe_incoming(const osc::Incoming& command) {
  using I = osc::Incoming;
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, I::Led>) {
          return c.key.to_string() + " -> " + hex_color(c.color);
        } else if constexpr (std::is_same_v<T, I::LedAll>) {
          return "all LEDs -> " + hex_color(c.color);
        } else if constexpr (std::is_same_v<T, I::LedFrame>) {
          return "LED frame, " + std::to_string(c.colors.size()) + " keys";
        } else if constexpr (std::is_same_v<T, I::LedRelease>) {
          return "LEDs released to device";
        } else if constexpr (std::is_same_v<T, I::Brightness>) {
          // A NaN level passes the parse; it is shown as such and sent as 0.
          if (std::isnan(c.level)) return "brightness NaN%";
          char buf[32];
          // A level of 0.5 reads "brightness 50%". A huge level is cut to fit the buffer instead
          // of overrunning it.
          std::snprintf(buf, sizeof buf, "brightness %.0f%%", static_cast<double>(c.level) * 100.0);
          return buf;
        } else if constexpr (std::is_same_v<T, I::OledLine>) {
          return "OLED line " + std::to_string(c.line) + ": " + c.text;
        } else if constexpr (std::is_same_v<T, I::OledSoftkey>) {
          return "softkey " + std::to_string(c.softkey) + ": " + c.text;
        } else if constexpr (std::is_same_v<T, I::OledRelease>) {
          return "OLED released to device";
        } else if constexpr (std::is_same_v<T, I::Preset>) {
          return "preset " + std::to_string(c.preset);
        } else {
          // Whatever has no branch above ends up here, so a new kind of command would be logged as
          // a ping until it gets its own branch.
          return "ping";
        }
      },
      command.command);
}

bool drains_selected(const Inner& inner) {
  return inner.bridge && selected_live(inner);
}

// Collects the messages of all units first, then sends, forwards MIDI and handles arrivals.
Result<PumpResult, AppError> pump_once(Inner& inner) {
  PumpResult result;
  if (!inner.bridge) return result;
  // Comes before the check for live units, so a unit that was the last one still gets its
  // departure announced.
  announce(inner, result);
  if (!any_live(inner)) return result;
  const osc::Instant now = std::chrono::steady_clock::now();
  // One instant serves the whole pass: engines measure against it, and record() ages errors by it.
  result.at = now;

  std::vector<Batch> sends;
  const std::optional<Destination> selected_to = destination_of(inner.draft ? &*inner.draft : nullptr);

  // The selected unit.
  {
    const bool live = selected_live(inner);
    if (live) inner.drain_device_events();
    const std::string prefix = inner.draft ? inner.draft->osc.prefix : "/korven";
    const std::string serial = inner.serial.value_or("");
    // Takes the queue and leaves an empty one behind, so no event is processed twice.
    std::deque<DeviceEvent> events = std::exchange(inner.events, {});
    std::vector<osc::Outbound> list;
    // Panic messages lead the list, ahead of what other events of this pass produce, and the LEDs
    // held by the host are let go.
    if (std::any_of(events.begin(), events.end(), is_panic)) {
      inner.leds.release();
      inner.osc_leds_held = false;
      list = panic_messages(prefix);  // once however many panics arrived
    }
    osc::MappingEngine& engine = ensure_engine(inner);
    engine.set_context(prefix, inner.selected_tag());
    for (DeviceEvent& e : events) {
      append(list, process_notification(engine, serial, inner.stored ? &*inner.stored : nullptr,
                                        inner.draft ? &*inner.draft : nullptr, e, now));
      // The queue for the page is bounded: when it is full, the oldest event makes room.
      if (inner.page_events.size() >= Inner::kPageEvents) inner.page_events.pop_front();
      inner.page_events.push_back(std::move(e));
    }
    // The tick follows the events, so values they have just left pending are considered in this
    // pass.
    if (live) append(list, engine.tick(now));
    // Without a destination nothing of this unit is sent.
    if (selected_to && !list.empty()) sends.push_back(Batch{std::move(list), *selected_to});
  }

  // The parked units.
  const std::vector<DeviceSummary> summaries =
      inner.parked.empty() ? std::vector<DeviceSummary>{} : inner.device_summaries();
  for (ParkedDevice& p : inner.parked) {
    if (unit_id::is_stale(p.id)) continue;
    const std::optional<Destination> to = destination_of(&p.draft);
    while (auto report = p.client.device().poll_event()) p.events.push_back(DeviceEvent::decode(*report));
    // Stays empty when no summary has this unit's id.
    std::string tag;
    for (const DeviceSummary& s : summaries)
      if (s.id == p.id) {
        tag = s.tag;
        break;
      }
    p.engine.set_context(p.draft.osc.prefix, tag);
    std::vector<osc::Outbound> list;
    while (!p.events.empty()) {
      const DeviceEvent e = std::move(p.events.front());
      p.events.pop_front();
      // Unlike the selected unit, a parked one sends its panic messages at the place of each panic
      // in the event order.
      if (is_panic(e)) {
        p.leds.release();
        append(list, panic_messages(p.draft.osc.prefix));
      }
      append(list, process_notification(p.engine, p.serial, &p.stored, &p.draft, e, now));
    }
    append(list, p.engine.tick(now));
    if (to && !list.empty()) sends.push_back(Batch{std::move(list), *to});
  }

  for (Batch& b : sends) {
    const std::vector<osc::Sent> outcomes = inner.bridge->send_batch(b.list, b.to.host, b.to.port);
    // Outcomes match messages by index. The messages are moved only now, after send_batch has read
    // them.
    for (std::size_t i = 0; i < b.list.size(); ++i) result.push_send(std::move(b.list[i]), outcomes[i]);
  }

  if (const std::uint64_t lost = inner.bridge->take_dropped(); lost != 0)
    result.errors.push_back(std::to_string(lost) + " incoming packets dropped: more arrived than were read");

  // A MIDI failure becomes an error line, so arrivals are still handled.
  if (auto midi = forward_virtual_midi(inner); !midi) {
    result.errors.push_back("MIDI out  " + midi.error().display());
  } else if (midi.value()) {
    result.sent.push_back(LogLine::plain(std::move(*midi.value())));
  }

  pump_incoming(inner, result, now);
  return result;
}

// The sleep after a pass: the longest one, or less when an engine holds back something that falls due
// sooner (a rate-limited value, a settling one, a held key's repeat), so it leaves on time.
std::chrono::microseconds sleep_after_pass(const Inner& inner, std::chrono::microseconds longest) {
  std::optional<osc::Instant> due;
  auto consider = [&due](const osc::MappingEngine& engine) {
    // Keeps the earliest due time of the live units' engines; an engine with nothing pending has
    // no say.
    if (const auto d = engine.next_due(); d && (!due || *d < *due)) due = d;
  };
  if (inner.engine && selected_live(inner)) consider(*inner.engine);
  for (const ParkedDevice& p : inner.parked)
    if (!unit_id::is_stale(p.id)) consider(p.engine);
  if (!due) return longest;
  // Never a busy loop, even if a due value somehow stayed unsent.
  constexpr auto kShortest = std::chrono::microseconds(100);
  // Rounded up so the thread does not wake just before the value is due. With a longest sleep of
  // 10 ms, 4 ms left gives 4 ms, 50 ms left gives 10 ms, and an overdue value gives 100 µs.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(*due - std::chrono::steady_clock::now());
  return std::clamp<std::chrono::microseconds>(left, kShortest, longest);
}

std::chrono::microseconds cycle(const AppState& state, PumpThread& thread) {
  auto inner = state.lock();
  const osc::Instant now = std::chrono::steady_clock::now();

  // What a unit's transport takes in by itself ends the next sleep.
  if (inner->client) set_input_wake(inner->client->device(), inner->pump_wake);
  for (ParkedDevice& p : inner->parked) set_input_wake(p.client.device(), inner->pump_wake);

  // Keep a preview alive: at most one ping a second; any failure ends it.
  if (inner->preview_live &&
      (!inner->preview_sent_at || osc::since(*inner->preview_sent_at, now) >= kPreviewPing)) {
    // Noted before the call, so the next ping is a second away whatever this one returns.
    inner->preview_sent_at = now;
    if (inner->client) {
      auto reply = inner->client->call_within_raw(cmd::PING, {}, false);
      if (!reply || reply.value().status != KP_OK) inner->preview_live = false;
    }
  }

  // Once the retry time has come, this applies to a bridge that failed to open and to one that is
  // open but not receiving.
  if (inner->receive_retry_at && now >= *inner->receive_retry_at &&
      ((!inner->bridge && inner->bridge_error) || (inner->bridge && !inner->bridge->receiving())))
    (void)sync_bridge(*inner);

  auto log_failure = [&](const AppError& e) {
    std::string text = e.display();
    // The same failure is logged once until a pass succeeds or another text takes its place.
    if (thread.last_error == text) return;
    inner->push_log("error     " + text);
    thread.last_error = std::move(text);
  };

  if (inner->bridge) {
    PumpResult said;
    // Announced apart from the pass because pump_once is skipped when no unit is live. When it
    // does run, its own announce finds nothing left to say.
    announce(*inner, said);
    if (!said.empty()) record(*inner, std::move(said));
    if (inner->bridge && any_live(*inner)) {
      auto pass = pump_once(*inner);
      if (pass) {
        // An empty result is recorded too while errors are remembered; otherwise they would never
        // age out and their return would go unlogged.
        if (!pass.value().empty() || !inner->last_errors.empty()) record(*inner, std::move(pass).value());
        thread.last_error.reset();
      } else {
        log_failure(pass.error());
        return kBusySleep;
      }
      return sleep_after_pass(*inner, kBusySleep);
    }
  }
  // With no unit at all the thread idles at 100 ms instead of 10 ms.
  if (!inner->client && inner->parked.empty()) return kIdleSleep;
  // Without a pass, virtual units' MIDI still reaches the output; the summary is not logged here.
  if (auto midi = forward_virtual_midi(*inner); !midi) log_failure(midi.error());
  return inner->client ? kBusySleep : kIdleSleep;
}

void run(AppState state, std::stop_token stop) {
  run_guarded("osc-pump", [&] {
    // The lock is released at the end of this statement, while the copied pointer keeps the wake
    // alive. It is declared before the stop callback, so the callback is removed first.
    const std::shared_ptr<Wake> wake = state.lock()->pump_wake;
    // Without this a stop request would go unnoticed until the current sleep ends.
    std::stop_callback stop_wakes(stop, [&wake] { wake->raise(); });
    PumpThread thread;
    while (!stop.stop_requested()) {
      // A sleep that ran its full time goes straight to the next cycle.
      if (!wake->wait_for(cycle(state, thread))) continue;
      // Woken early: whoever waits for the lock goes first, so arrivals that keep coming cannot starve them.
      state.inner->let_waiters_in(std::chrono::milliseconds(1));
    }
  });
}

void spawn(AppState state) {
  try {
    // The thread gets its own handle to the state, moved into the closure, so nothing refers to
    // this function's parameter after it returns.
    background_threads().start("osc-pump",
                               [state = std::move(state)](std::stop_token stop) { run(state, std::move(stop)); });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "korven-app: the OSC pump thread could not be started\n");
    std::exit(1);
  }
}

}  // namespace korven::app::pump
