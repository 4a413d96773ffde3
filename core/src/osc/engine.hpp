#pragma once
// The mapping runtime of one unit: control events become OSC messages through the document's bindings and
// templates, incoming OSC becomes LED and OLED effects through its feedback rules.
//
// How a caller drives it (the pump, under the state lock; the engine has no lock, clock or I/O):
//   - Before each pass, set_context(prefix, unit tag): the prefix is the unit's working `osc.prefix`.
//   - For each unit event: ev = event_from_notification(event, stored config); then set_facts(fresh facts of
//     the unit: serial, active preset name and number, channel per source text); then handle_at(*ev, now),
//     or handle_preset(n) for a preset change that gives no control event.
//   - Once per pass, tick(now): repeats of held keys, throttled and settled values that were held back.
//   - For a received message that is not a host command, feedback_for(message).
// `now` is a monotonic instant the caller reads once per step; every rate limit, hold and settle time is
// measured between the instants it passes. Outbound messages name their target (or the missing target
// name); those without either go to the unit's default destination.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/key_id.hpp"
#include "device/device_event.hpp"
#include "osc/instant.hpp"
#include "osc/mapping.hpp"
#include "osc/packet.hpp"
#include "osc/render.hpp"

namespace korven::osc {

// The MIDI channel of each fader, pot and key, in place (no text keys): it is read for every message.
class ChannelTable {
 public:
  static constexpr std::size_t kSlots = 8 + config::KeyId::kCount;

  // The slot of "fader:1".."fader:4", "pot:1".."pot:4" or a key; none for any other source.
  static std::optional<std::size_t> slot_of(const Source& source);
  static std::optional<std::size_t> slot_of(std::string_view source_text);

  std::optional<std::uint8_t> find(const Source& source) const;
  // Sources without a slot are left out.
  void set(const Source& source, std::uint8_t channel);
  void set(std::string_view source_text, std::uint8_t channel);
  // For sources given as text; a source without a slot writes to a spare byte nobody reads.
  std::uint8_t& operator[](std::string_view source_text);
  std::optional<std::uint8_t> at(std::string_view source_text) const;
  bool empty() const { return present_ == 0; }
  void clear() { *this = ChannelTable{}; }
  bool operator==(const ChannelTable& o) const { return channel_ == o.channel_ && present_ == o.present_; }

 private:
  std::array<std::uint8_t, kSlots> channel_{};
  std::uint32_t present_ = 0;
  std::uint8_t spare_ = 0;
};

// What the pump knows of the unit.
struct DeviceFacts {
  std::string serial;
  std::string preset_name;  // empty when the active preset has none
  ChannelTable channel;     // "fader:1", "pot:2", "key:pad:1:1" -> MIDI channel
  std::uint8_t preset = 0;  // the active preset; 0 when unknown
  bool operator==(const DeviceFacts&) const = default;
};

// One message for the pump to send.
struct Outbound {
  Message message;
  std::optional<Target> target;
  std::optional<std::string> missing_target;  // a target name no `Target` bears
  bool bundle = false;
  bool operator==(const Outbound&) const = default;
};

struct TargetLookup {
  std::optional<Target> target;
  std::optional<std::string> missing_target;
  bool operator==(const TargetLookup&) const = default;
};

// One effect of a feedback rule on the unit.
struct FeedbackEffect {
  struct Led {
    config::KeyId key;
    std::string color;  // as written in the rule; the pump reads it
    bool operator==(const Led&) const = default;
  };
  struct OledLine {
    std::uint8_t line = 0;
    std::string text;
    bool operator==(const OledLine&) const = default;
  };
  struct OledSoftkey {
    std::uint8_t softkey = 1;
    std::string text;
    bool operator==(const OledSoftkey&) const = default;
  };
  std::variant<Led, OledLine, OledSoftkey> effect;
  bool operator==(const FeedbackEffect&) const = default;
};

// A unit's control-moved event as the engine sees it; none for other events, for repeated stored values
// (flag bits 0 and 1), and for controls the unit does not have. The configuration gives the full scale when
// the event carries none.
std::optional<ControlEvent> event_from_notification(const DeviceEvent& event, const config::Config* config);

class MappingEngine {
 public:
  explicit MappingEngine(MappingSet mapping);

  // A new document: every held value, toggle, threshold flag and pressed key is forgotten.
  void replace(MappingSet mapping);
  void set_context(std::string prefix, std::string device);
  // The engine's preset follows the facts' (0 counts as 1). `basis` names what the facts were built from,
  // so a caller can skip building them again while it stays the same.
  void set_facts(DeviceFacts facts, std::uint64_t basis = 0);
  std::uint64_t facts_basis() const { return facts_basis_; }
  // The channel a control event carried, for its source until the next event.
  void set_event_channel(const Source& source, std::uint8_t channel);
  void clear_event_channel() { event_channel_.reset(); }

  RenderContext context(const std::optional<Source>& source, std::uint8_t preset, std::uint32_t raw) const;

  std::vector<Outbound> handle_at(const ControlEvent& event, Instant now);
  std::vector<Outbound> tick(Instant now);
  // The earliest instant at which tick sends something held back (a rate-limited or settling value, a held
  // key's repeat); none while nothing waits. An instant already past means at once.
  std::optional<Instant> next_due() const;

  static TargetLookup target_for(const std::vector<Target>& targets, const Binding& b);
  static TargetLookup template_target(const std::vector<Target>& targets, const Template& t);
  // The message of the template at `position` for a control at position value `value`.
  Outbound render_template(std::size_t position, const Source& source, std::uint32_t raw, float value) const;

  std::vector<FeedbackEffect> feedback_for(const Message& message) const;
  std::vector<Outbound> handle_preset(std::uint8_t preset) const;

  const MappingSet& mapping() const { return mapping_; }
  const DeviceFacts& facts() const { return facts_; }
  std::uint8_t preset() const { return preset_; }
  const std::string& prefix() const { return prefix_; }
  const std::string& device() const { return device_; }

 private:
  // Per binding, and per template and control.
  struct TriggerState {
    std::optional<RenderContext> context;
    bool sent = false;
    float last = 0.0f;
    std::optional<Instant> last_sent_at;
    float held_value = 0.0f;
    std::uint32_t held_raw = 0;
    std::optional<Instant> held_since;
    bool toggled = false;
    bool above = false;
    bool below = false;
  };
  struct TemplateState {
    Source source;
    TriggerState state;
  };

  void bind(const Binding& b, TriggerState& st, const ControlEvent& ev, const RenderContext& ctx, Instant now,
            std::vector<Outbound>& out) const;
  // The change rule: the dead band, then the rate limit (holding back an early value when `hold_early`).
  void render_if_allowed(const Binding& b, TriggerState& st, float x, std::uint32_t raw,
                         const RenderContext& ctx, Instant now, bool hold_early,
                         std::vector<Outbound>& out) const;
  void send_binding(const Binding& b, std::string_view address, const RenderContext& ctx, float value,
                    float norm, std::vector<Outbound>& out) const;
  bool serves(const Template& t, const Source& s) const;

  MappingSet mapping_;
  std::string prefix_ = "/korven";
  std::string device_ = "1";
  DeviceFacts facts_;
  std::uint64_t facts_basis_ = 0;
  std::optional<std::pair<std::size_t, std::uint8_t>> event_channel_;  // (slot, channel)
  std::map<std::size_t, TriggerState> binding_states_;
  std::map<std::pair<std::size_t, std::string>, TemplateState> template_states_;  // (position, source text)
  std::map<std::string, Instant> pressed_;                                        // by source text
  std::map<std::string, std::uint8_t> press_presets_;
  std::uint8_t preset_ = 1;
};

}  // namespace korven::osc
