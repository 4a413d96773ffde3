/*
 * Turns control moves into outgoing messages and received messages into LED and OLED effects. A
 * device event is first scaled to 0..1, then handle_at runs it past the bindings and after them
 * the templates, which keep their trigger state between events. Values that come too early for a
 * rate limit, or still have to settle, are parked in that state; tick sends them once due, and
 * next_due tells when that is. set_facts has to come before handle_at, since the serial, preset
 * and channels it stores decide which bindings fire and what they render.
 */
#include "osc/engine.hpp"

#include <algorithm>
#include <cmath>

#include "osc/full_scale.hpp"
#include "util/text.hpp"

namespace korven::osc {
namespace {

// 1/rate seconds, worked out in single precision as the document's rates are.
Nanos rate_interval(std::uint16_t rate_hz) {
  // A rate of 0 counts as 1 Hz, which avoids a division by zero. Single precision shows in the
  // result: 30 Hz gives 33333335 ns, not 33333333.
  const float seconds = 1.0f / static_cast<float>(rate_hz == 0 ? 1 : rate_hz);
  return Nanos(static_cast<std::int64_t>(std::llround(static_cast<double>(seconds) * 1e9)));
}

bool blank(std::string_view s) {
  return trim_unicode_space(s).empty();
}

bool same_control(const Source& a, const Source& b) {
  return a == b;
}

// A fader serves both fader template kinds; a key is matched by its own key kind. Preset templates
// match no control, so they go out through handle_preset alone.
bool kind_matches(TemplateKind kind, const Source& s) {
  switch (s.kind) {
    case Source::Kind::Fader:
      return kind == TemplateKind::Fader || kind == TemplateKind::FaderRaw;
    case Source::Kind::Pot:
      return kind == TemplateKind::Pot;
    case Source::Kind::Softkey:
      return kind == TemplateKind::Softkey;
    case Source::Kind::Key:
      switch (s.key.kind) {
        case config::KeyKind::Pad:
          return kind == TemplateKind::Pad;
        case config::KeyKind::Ch:
          return kind == TemplateKind::Ch;
        case config::KeyKind::Fn:
          return kind == TemplateKind::Fn;
      }
  }
  return false;
}

bool continuous(TemplateKind k) {
  return k == TemplateKind::Fader || k == TemplateKind::FaderRaw || k == TemplateKind::Pot;
}

// An empty name leaves both fields empty, which means the default destination. Of several targets
// with the same name the first wins, and an unknown name is handed back as missing.
TargetLookup lookup(const std::vector<Target>& targets, const std::string& name) {
  if (name.empty()) return {};
  for (const Target& t : targets)
    if (t.name == name) return TargetLookup{t, std::nullopt};
  return TargetLookup{std::nullopt, name};
}

// Parks a value for tick, replacing one parked earlier, so just the newest is sent. The state
// parameter is auto because TriggerState is private to MappingEngine and can't be named here.
void hold(auto& st, float x, std::uint32_t raw, Instant now) {
  st.held_value = x;
  st.held_raw = raw;
  st.held_since = now;
}

// Clearing held_since cancels the parked value, so an older one can't follow a newer send.
// held_raw is left alone because tick still reads it after this call.
void record_send(auto& st, float x, Instant now) {
  st.sent = true;
  st.last = x;
  st.last_sent_at = now;
  st.held_since.reset();
}

// Text and other non-numeric arguments give none, which feedback_for uses to move on to the next
// argument.
std::optional<float> numeric(const Arg& a) {
  if (const auto* v = a.get<std::int32_t>()) return static_cast<float>(*v);
  if (const auto* v = a.get<float>()) return *v;
  if (const auto* v = a.get<std::int64_t>()) return static_cast<float>(*v);
  if (const auto* v = a.get<double>()) return static_cast<float>(*v);
  if (const auto* v = a.get<bool>()) return *v ? 1.0f : 0.0f;
  return std::nullopt;
}

}  // namespace

std::optional<ControlEvent> event_from_notification(const DeviceEvent& event, const config::Config* config) {
  const auto* m = std::get_if<event::ControlMoved>(&event.kind);
  if (m == nullptr || (m->flags & 0x03) != 0) return std::nullopt;
  // Kinds 0 and 1 are faders and pots, numbered from 1 to 4. The event's own full scale goes
  // first, then the configuration's, then 127.
  if (m->kind == 0 || m->kind == 1) {
    if (m->index < 1 || m->index > 4) return std::nullopt;
    const auto kind = m->kind == 0 ? Source::Kind::Fader : Source::Kind::Pot;
    std::uint16_t full = 127;
    if (m->full_scale)
      full = *m->full_scale;
    else if (config)
      full = control_full_scale(*config, kind, m->index);
    // A value of 64 on a scale of 127 becomes about 0.504. The cap at 1 covers a value above the
    // scale, and a scale of 0 is read as 1 to keep the division defined.
    const float value =
        std::min(static_cast<float>(m->value) / static_cast<float>(full == 0 ? 1 : full), 1.0f);
    return ControlEvent{value, m->value,
                        kind == Source::Kind::Fader ? Source::fader(m->index) : Source::pot(m->index)};
  }
  // Keys have no range: any value but 0 is a press and becomes 1.0, while the raw value is passed
  // on unchanged.
  if (m->kind == 2) {
    const auto key = config::KeyId::from_led_index(m->index);
    if (!key) return std::nullopt;
    return ControlEvent{m->value != 0 ? 1.0f : 0.0f, m->value, Source::of_key(*key)};
  }
  return std::nullopt;
}

MappingEngine::MappingEngine(MappingSet mapping) : mapping_(std::move(mapping)) {}

// The states are keyed by position in the document's lists, so keeping them would attach old
// toggles and held values to whatever now stands at those positions. Facts, prefix and device
// stay.
void MappingEngine::replace(MappingSet mapping) {
  mapping_ = std::move(mapping);
  binding_states_.clear();
  template_states_.clear();
  pressed_.clear();
  press_presets_.clear();
}

void MappingEngine::set_context(std::string prefix, std::string device) {
  prefix_ = std::move(prefix);
  device_ = std::move(device);
}

// Faders take slots 0 to 3, pots 4 to 7 and keys the slots from 8 on in LED order, so pot 2 has
// slot 5. Softkeys have none.
std::optional<std::size_t> ChannelTable::slot_of(const Source& source) {
  switch (source.kind) {
    case Source::Kind::Fader:
      if (source.number >= 1 && source.number <= 4) return source.number - 1u;
      return std::nullopt;
    case Source::Kind::Pot:
      if (source.number >= 1 && source.number <= 4) return 4u + source.number - 1u;
      return std::nullopt;
    case Source::Kind::Key:
      if (source.key.led_index() >= config::KeyId::kCount) return std::nullopt;
      return 8u + source.key.led_index();
    default:
      return std::nullopt;
  }
}

std::optional<std::size_t> ChannelTable::slot_of(std::string_view source_text) {
  auto source = Source::parse(source_text);
  if (!source) return std::nullopt;
  return slot_of(source.value());
}

// The present bit tells a stored channel 0 from one that was not set. The mask has 32 bits, so
// slot numbers must stay below 32.
std::optional<std::uint8_t> ChannelTable::find(const Source& source) const {
  const auto slot = slot_of(source);
  if (!slot || !(present_ & (1u << *slot))) return std::nullopt;
  return channel_[*slot];
}

void ChannelTable::set(const Source& source, std::uint8_t channel) {
  if (const auto slot = slot_of(source)) {
    channel_[*slot] = channel;
    present_ |= 1u << *slot;
  }
}

void ChannelTable::set(std::string_view source_text, std::uint8_t channel) {
  if (const auto slot = slot_of(source_text)) {
    channel_[*slot] = channel;
    present_ |= 1u << *slot;
  }
}

// Even a plain read through this operator marks the slot as present, with channel 0 if none was
// stored; find and at read without that effect.
std::uint8_t& ChannelTable::operator[](std::string_view source_text) {
  const auto slot = slot_of(source_text);
  if (!slot) {
    spare_ = 0;
    return spare_;
  }
  present_ |= 1u << *slot;
  return channel_[*slot];
}

std::optional<std::uint8_t> ChannelTable::at(std::string_view source_text) const {
  const auto slot = slot_of(source_text);
  if (!slot || !(present_ & (1u << *slot))) return std::nullopt;
  return channel_[*slot];
}

// Drops the channel of the previous event, so set_event_channel has to be called after this, not
// before.
void MappingEngine::set_facts(DeviceFacts facts, std::uint64_t basis) {
  facts_ = std::move(facts);
  facts_basis_ = basis;
  event_channel_.reset();
  preset_ = facts_.preset == 0 ? 1 : facts_.preset;
}

void MappingEngine::set_event_channel(const Source& source, std::uint8_t channel) {
  event_channel_.reset();
  if (const auto slot = ChannelTable::slot_of(source)) event_channel_.emplace(*slot, channel);
}

// Collects what the address and argument patterns can refer to. Without a source, as for a preset
// change, the index and channel keep their defaults.
RenderContext MappingEngine::context(const std::optional<Source>& source, std::uint8_t preset,
                                     std::uint32_t raw) const {
  RenderContext ctx;
  ctx.prefix = prefix_;
  ctx.device = device_;
  ctx.name = facts_.preset_name;
  ctx.raw = raw;
  ctx.preset = preset;
  if (source) {
    // Pads are named by row and column, such as 2:3, and other controls by their single number.
    if (source->kind != Source::Kind::Key)
      ctx.index = std::to_string(source->number);
    else if (source->key.kind == config::KeyKind::Pad)
      ctx.index = std::to_string(source->key.row) + ":" + std::to_string(source->key.column);
    else
      ctx.index = std::to_string(source->key.number);
    const auto slot = ChannelTable::slot_of(*source);
    // The channel the event itself carried goes before the one in the facts, but just for the
    // control it came from.
    if (slot && event_channel_ && event_channel_->first == *slot) {
      ctx.ch = event_channel_->second;
    } else if (auto ch = facts_.channel.find(*source)) {
      ctx.ch = *ch;
    }
  }
  return ctx;
}

TargetLookup MappingEngine::target_for(const std::vector<Target>& targets, const Binding& b) {
  return lookup(targets, b.target);
}

TargetLookup MappingEngine::template_target(const std::vector<Target>& targets, const Template& t) {
  return lookup(targets, t.target);
}

void MappingEngine::send_binding(const Binding& b, std::string_view address, const RenderContext& ctx,
                                 float value, float norm, std::vector<Outbound>& out) const {
  TargetLookup t = target_for(mapping_.target, b);
  // Read before the target is moved into the message below. Without a found target a binding goes
  // out unbundled, whereas templates fall back to the output setting.
  const bool bundle = t.target && t.target->bundle;
  out.push_back(Outbound{b.render(address, ctx, value, norm), std::move(t.target),
                         std::move(t.missing_target), bundle});
}

void MappingEngine::render_if_allowed(const Binding& b, TriggerState& st, float x, std::uint32_t raw,
                                      const RenderContext& ctx, Instant now, bool hold_early,
                                      std::vector<Outbound>& out) const {
  // The dead band spares the two ends, so a control can reach exactly 0 or 1 however small the
  // last step. With a band of 0.02 and 0.50 sent last, 0.51 is dropped. Held keys pass 1.0 and so
  // are not stopped here.
  if (b.deadband > 0.0f && st.sent && x > 0.0f && x < 1.0f && std::fabs(x - st.last) < b.deadband) return;
  // At 50 Hz a value that comes 5 ms after the last send is parked for tick to send at 20 ms. Key
  // repeats need no parking, since tick tries them again by itself.
  if (st.sent && st.last_sent_at && since(*st.last_sent_at, now) < rate_interval(b.rate_hz)) {
    if (hold_early) hold(st, x, raw, now);
    return;
  }
  send_binding(b, b.address, ctx, b.output_value(x), x, out);
  record_send(st, x, now);
}

// Applies one binding's trigger to an event that handle_at has already matched to it. Any value
// but 0 counts as pressed.
void MappingEngine::bind(const Binding& b, TriggerState& st, const ControlEvent& ev, const RenderContext& ctx,
                         Instant now, std::vector<Outbound>& out) const {
  const float x = ev.value;
  const bool pressed = x != 0.0f;
  switch (b.trigger) {
    case Trigger::Press:
      if (pressed) send_binding(b, b.address, ctx, b.press_value, x, out);
      break;
    case Trigger::Release:
      if (!pressed) send_binding(b, b.address, ctx, b.release_value, x, out);
      break;
    // Nothing is sent on the event itself: handle_at has noted the key in pressed_, and tick sends
    // from there while it stays down.
    case Trigger::Hold:
      break;
    case Trigger::PressRelease:
      if (pressed)
        send_binding(b, b.address, ctx, b.press_value, 1.0f, out);
      else if (b.send_release)
        send_binding(b, b.address, ctx, b.release_value, 0.0f, out);
      break;
    case Trigger::Toggle:
      // Releases leave the toggle alone. The first press sends press_value, the second
      // release_value, and so on in turn.
      if (!pressed) break;
      st.toggled = !st.toggled;
      if (st.toggled)
        send_binding(b, b.address, ctx, b.press_value, 1.0f, out);
      else
        send_binding(b, b.address, ctx, b.release_value, 0.0f, out);
      break;
    case Trigger::Change:
      render_if_allowed(b, st, x, ev.raw, ctx, now, true, out);
      break;
    // Works like Change but without a dead band, so a value that is not too early goes out even
    // when it equals the last one.
    case Trigger::Throttle:
      if (!st.sent || !st.last_sent_at || since(*st.last_sent_at, now) >= rate_interval(b.rate_hz)) {
        send_binding(b, b.address, ctx, b.output_value(x), x, out);
        record_send(st, x, now);
      } else {
        hold(st, x, ev.raw, now);
      }
      break;
    // Each new value restarts the wait, so tick sends the last one after the control has rested
    // for settle_ms.
    case Trigger::Settle:
      hold(st, x, ev.raw, now);
      break;
    case Trigger::Threshold: {
      // The first event just records on which side the control stands and sends nothing. With a
      // high threshold of 0.7, a first 0.5 is silent, 0.8 sends the up message, and 0.9 is silent
      // again because the flag is already set.
      const bool had = st.sent;
      const bool was_above = st.above, was_below = st.below;
      st.above = x >= b.threshold_high;
      st.below = x <= b.threshold_low;
      if (!was_above && st.above && had)
        send_binding(b, b.up_address.empty() ? b.address : b.up_address, ctx, b.output_value(x), x, out);
      if (!was_below && st.below && had)
        send_binding(b, b.down_address.empty() ? b.address : b.down_address, ctx, b.output_value(x), x, out);
      st.sent = true;
      st.last = x;
      break;
    }
  }
}

bool MappingEngine::serves(const Template& t, const Source& s) const {
  return t.enabled && kind_matches(t.kind, s) && t.address_for(s).has_value();
}

std::vector<Outbound> MappingEngine::handle_at(const ControlEvent& ev, Instant now) {
  const std::string source_text = ev.source.text();
  std::uint8_t event_preset = preset_;
  const bool key_like = ev.source.is_key_like();
  if (key_like) {
    // The preset is remembered with the press because it can change while the key is down: a key
    // pressed in preset 2 and let go in preset 3 still reaches the release bindings of preset 2.
    if (ev.value != 0.0f) {
      pressed_[source_text] = now;
      press_presets_[source_text] = preset_;
    } else {
      // A release belongs to the preset its press came in.
      if (const auto it = press_presets_.find(source_text); it != press_presets_.end())
        event_preset = it->second;
      pressed_.erase(source_text);
      press_presets_.erase(source_text);
    }
  }

  std::vector<Outbound> out;
  for (std::size_t i = 0; i < mapping_.binding.size(); ++i) {
    const Binding& b = mapping_.binding[i];
    // An empty device fits every unit and an unset preset fits every preset; otherwise both must
    // match.
    if (!b.enabled || blank(b.address) || (!b.device.empty() && b.device != facts_.serial) ||
        (b.preset && *b.preset != event_preset) || !same_control(b.source, ev.source))
      continue;
    const RenderContext ctx = context(ev.source, event_preset, ev.raw);
    TriggerState& st = binding_states_[i];
    // Kept so that tick, which has no event at hand, can render with the index, channel and names
    // of this one.
    st.context = ctx;
    bind(b, st, ev, ctx, now, out);
  }

  // This setting silences the releases of templates alone. Bindings have run by now and follow
  // their own triggers.
  if (key_like && ev.value == 0.0f && !mapping_.output.send_release) return out;
  const Nanos interval = rate_interval(mapping_.output.rate_hz);
  for (std::size_t pos = 0; pos < mapping_.templates.size(); ++pos) {
    const Template& t = mapping_.templates[pos];
    if (!serves(t, ev.source)) continue;
    // One template can serve several controls, so each pair of template and control has its own
    // rate limit. An existing state is kept; the source is stored beside it for tick to render
    // with.
    TriggerState& st =
        template_states_.try_emplace({pos, source_text}, TemplateState{ev.source, {}}).first->second.state;
    const float v = ev.value;
    if (continuous(t.kind)) {
      // Positions 0 and 1 skip the rate limit, so a fader pushed to its end is reported at once.
      if (v > 0.0f && v < 1.0f && st.sent && st.last_sent_at && since(*st.last_sent_at, now) < interval) {
        hold(st, v, ev.raw, now);
        continue;
      }
      // The receiver already has this value, so anything parked is out of date. If 1.0 was sent,
      // 0.98 parked and 1.0 comes again, nothing is sent and 0.98 is dropped.
      if (st.sent && st.last == v) {
        st.held_since.reset();
        continue;
      }
      record_send(st, v, now);
    }
    out.push_back(render_template(pos, ev.source, ev.raw, v));
  }
  return out;
}

// Sends what has become due, templates before bindings. It changes the states it sends from, so a
// second call at the same instant does not repeat a parked value.
std::vector<Outbound> MappingEngine::tick(Instant now) {
  std::vector<Outbound> out;
  const Nanos interval = rate_interval(mapping_.output.rate_hz);
  for (auto& [key, ts] : template_states_) {
    TriggerState& st = ts.state;
    if (!st.held_since || (st.last_sent_at && since(*st.last_sent_at, now) < interval)) continue;
    const float v = st.held_value;
    // Recorded before the template is checked, so a value whose template can't be rendered is let
    // go instead of staying due on each call.
    record_send(st, v, now);
    const std::size_t pos = key.first;
    if (pos < mapping_.templates.size() && serves(mapping_.templates[pos], ts.source))
      out.push_back(render_template(pos, ts.source, st.held_raw, v));
  }

  for (std::size_t i = 0; i < mapping_.binding.size(); ++i) {
    const Binding& b = mapping_.binding[i];
    if (!b.enabled || blank(b.address) || (!b.device.empty() && b.device != facts_.serial) ||
        (b.preset && *b.preset != preset_))
      continue;
    TriggerState& st = binding_states_[i];
    // A binding may have no stored context yet, for example when a key is held while the preset
    // changes to the one its Hold binding needs; then one is built with raw 0.
    RenderContext ctx = st.context ? *st.context : context(b.source, preset_, 0);
    switch (b.trigger) {
      case Trigger::Hold:
        if (pressed_.count(b.source.text())) render_if_allowed(b, st, 1.0f, ctx.raw, ctx, now, false, out);
        break;
      case Trigger::Change:
      case Trigger::Throttle:
      case Trigger::Settle: {
        if (!st.held_since) break;
        // Settling is timed from the last movement, the rate limits from the last send. With
        // settle_ms at 200, a value parked at 1000 ms is due at 1200 ms.
        const bool due = b.trigger == Trigger::Settle
                             ? since(*st.held_since, now) >= std::chrono::milliseconds(b.settle_ms)
                             : !st.last_sent_at || since(*st.last_sent_at, now) >= rate_interval(b.rate_hz);
        if (!due) break;
        // Raw and scaled value must come from the same event, so the parked raw replaces the one
        // in the context.
        ctx.raw = st.held_raw;
        const float x = st.held_value;
        send_binding(b, b.address, ctx, b.output_value(x), x, out);
        record_send(st, x, now);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

// Lets the caller sleep until there is work. A changed condition in tick has to be changed here as
// well, or the caller wakes too late or for nothing.
std::optional<Instant> MappingEngine::next_due() const {
  std::optional<Instant> due;
  auto at = [&due](Instant when) {
    if (!due || when < *due) due = when;
  };
  // The same conditions as tick's, read as the instant they come true.
  const Nanos interval = rate_interval(mapping_.output.rate_hz);
  for (const auto& [key, ts] : template_states_) {
    const TriggerState& st = ts.state;
    if (st.held_since) at(st.last_sent_at ? *st.last_sent_at + interval : *st.held_since);
  }
  for (std::size_t i = 0; i < mapping_.binding.size(); ++i) {
    const Binding& b = mapping_.binding[i];
    if (!b.enabled || blank(b.address) || (!b.device.empty() && b.device != facts_.serial) ||
        (b.preset && *b.preset != preset_))
      continue;
    // Looked up with find because this method is const and must not create states.
    const auto found = binding_states_.find(i);
    const TriggerState* st = found == binding_states_.end() ? nullptr : &found->second;
    switch (b.trigger) {
      case Trigger::Hold:
        if (!pressed_.count(b.source.text())) break;
        if (st && st->sent && st->last_sent_at)
          at(*st->last_sent_at + rate_interval(b.rate_hz));
        else
          at(Instant{});
        break;
      case Trigger::Change:
      case Trigger::Throttle:
      case Trigger::Settle:
        if (!st || !st->held_since) break;
        if (b.trigger == Trigger::Settle)
          at(*st->held_since + std::chrono::milliseconds(b.settle_ms));
        else
          at(st->last_sent_at ? *st->last_sent_at + rate_interval(b.rate_hz) : *st->held_since);
        break;
      default:
        break;
    }
  }
  return due;
}

Outbound MappingEngine::render_template(std::size_t position, const Source& source, std::uint32_t raw,
                                        float value) const {
  if (position >= mapping_.templates.size()) return {};
  const Template& t = mapping_.templates[position];
  const std::string pattern = t.address_for(source).value_or("");
  // Inversion comes before scaling: with invert, a minimum of 0 and a maximum of 10, position 0.25
  // becomes 0.75 and is sent as 7.5. A minimum above the maximum simply makes the output fall.
  const float v = t.invert ? 1.0f - value : value;
  const RenderContext ctx = context(source, preset_, raw);
  Outbound o;
  o.message.address = render_address(pattern, prefix_, device_, source, std::nullopt);
  const float out_value = t.min + (t.max - t.min) * std::clamp(v, 0.0f, 1.0f);
  o.message.args = render_args(t.args, out_value, v, ctx, ValueType::Float32, mapping_.output.value_format);
  TargetLookup found = template_target(mapping_.target, t);
  // A found target decides on bundling even when it says no; the output setting counts just when
  // no target was found.
  o.bundle = found.target ? found.target->bundle : mapping_.output.bundle;
  o.target = std::move(found.target);
  o.missing_target = std::move(found.missing_target);
  return o;
}

// Addresses are compared as exact text, without pattern matching. More than one rule can answer a
// message, and their effects come in document order.
std::vector<FeedbackEffect> MappingEngine::feedback_for(const Message& message) const {
  std::vector<FeedbackEffect> out;
  for (const Feedback& f : mapping_.feedback) {
    if (!f.enabled || f.address != message.address) continue;
    std::optional<float> value;
    for (const Arg& a : message.args)
      if ((value = numeric(a))) break;
    switch (f.action) {
      case FeedbackAction::Led: {
        if (!f.key) break;
        const auto key = config::KeyId::parse(*f.key);
        if (!key) break;
        // Just a numeric 0 switches the LED off; a message without any number lights it.
        const bool lit = !(value && *value == 0.0f);
        out.push_back(FeedbackEffect{FeedbackEffect::Led{
            key.value(), lit ? f.color.value_or("#FFFFFF") : f.off_color.value_or("#000000")}});
        break;
      }
      case FeedbackAction::OledLine:
        out.push_back(FeedbackEffect{FeedbackEffect::OledLine{f.line.value_or(0), first_text(message.args)}});
        break;
      case FeedbackAction::OledSoftkey:
        out.push_back(
            FeedbackEffect{FeedbackEffect::OledSoftkey{f.line.value_or(1), first_text(message.args)}});
        break;
    }
  }
  return out;
}

// The preset number is sent as it is, without the template's range or inversion, so preset 3 gives
// 3.0. The engine's own preset is not changed here; set_facts does that.
std::vector<Outbound> MappingEngine::handle_preset(std::uint8_t preset) const {
  std::vector<Outbound> out;
  const float n = static_cast<float>(preset);
  for (const Template& t : mapping_.templates) {
    if (!t.enabled || t.kind != TemplateKind::Preset) continue;
    const RenderContext ctx = context(std::nullopt, preset, 0);
    Outbound o;
    o.message.address = render_address(t.address, prefix_, device_, std::nullopt, preset);
    o.message.args = render_args(t.args, n, n, ctx, ValueType::Float32, ValueFormat::Float);
    TargetLookup found = template_target(mapping_.target, t);
    o.bundle = found.target ? found.target->bundle : mapping_.output.bundle;
    o.target = std::move(found.target);
    o.missing_target = std::move(found.missing_target);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace korven::osc
