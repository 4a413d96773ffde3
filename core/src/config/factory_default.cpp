/*
 * Builds the factory configuration from a table of eight plans. factory_default passes each plan
 * to build, which expands it into four faders, four pots and 24 keys, with notes from factory_note
 * and lights from the plan or a colour table. The colour tables, KeyId::all and the key loop share
 * one index, the LED index, so their orders must agree. The ambient light and idle brightness are
 * set afterwards, outside the plans.
 */
#include "config/factory_default.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "config/color.hpp"
#include "config/key_id.hpp"

namespace korven::config {
namespace {

// The views refer to string literals; build copies them into owning strings, so a preset does not
// depend on its plan.
struct PresetPlan {
  std::string_view name;
  std::uint8_t channel;
  Resolution resolution;
  KeyBehavior behavior;
  std::optional<Effect> effect;
  std::string_view idle;  // one idle colour for every key; empty: per-key colours or none
};

Effect ripple(std::string_view color, std::string_view color2, std::uint32_t speed, std::uint32_t width,
              std::uint32_t decay_ms) {
  return Effect{.kind = EffectKind::Ripple,
                .color = std::string(color),
                .color2 = std::string(color2),
                .speed = speed,
                .width = width,
                .decay_ms = decay_ms};
}

// Key colours of presets 4 and 5, in KeyId::all order; empty: the key has no light of its own.
constexpr std::array<std::string_view, 24> kQlabColours{
    "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF",
    "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF",
    "#FFFFFF", "#FF0000", "#FFB000", "#0060FF", "#FF0000", "#FFFFFF", "#FFFFFF", "#00FFA0",
};
// Positions 0-6 are pad:1:1 to pad:2:3, the empty ones 7-15 are pad:2:4 to pad:4:4, and the last
// eight are the fn and ch keys.
constexpr std::array<std::string_view, 24> kVrchatColours{
    "#FFD79A", "#D99C88", "#9D8F47", "#9F0613", "#F64799", "#AD3FA3", "#8D005C", "",
    "",        "",        "",        "",        "",        "",        "",        "",
    "#26FF54", "#FF8B00", "#E60A00", "#9805EE", "#3BBDE3", "#3BBDE3", "#EFFFF3", "#EFFFF3",
};

// Each channel becomes (value + 1) / 3: the idle form of a pressed colour.
std::string dimmed(std::string_view colour) {
  auto rgb = parse_color(colour);
  Rgb c = rgb.ok() ? rgb.value() : Rgb{};
  // Seven characters and the terminator fill the buffer exactly. A channel of 255 gives 256 / 3 =
  // 85, so two hex digits suffice: "#FF8B00" becomes "#552E00".
  char out[8];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", (c.red + 1) / 3, (c.green + 1) / 3, (c.blue + 1) / 3);
  return out;
}

// pressed may be null, for a preset without per-key colours.
Preset build(const PresetPlan& plan, const std::array<std::string_view, 24>* pressed) {
  Preset p;
  p.name = std::string(plan.name);
  p.effect = plan.effect;
  for (std::uint8_t i = 1; i <= 4; ++i) {
    // Pickup is named because a mapping read from a document without the key gets Jump instead.
    p.fader.push_back(FaderMap{.index = i, .channel = plan.channel, .resolution = plan.resolution,
                               .pickup = Pickup::Pickup});
    p.pot.push_back(PotMap{.index = i, .channel = plan.channel, .resolution = plan.resolution,
                           .pickup = Pickup::Pickup});
  }
  const auto keys = KeyId::all();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    KeyMap k{.id = keys[i].to_string(),
             .mode = KeyMode::Note,
             .channel = plan.channel,
             .behavior = plan.behavior,
             .note = factory_note(keys[i])};
    // A plan's single idle colour wins over the table. With neither, or with an empty table entry,
    // the key gets no led at all.
    if (!plan.idle.empty()) {
      k.led = KeyLed{.idle = std::string(plan.idle)};
    } else if (pressed && !(*pressed)[i].empty()) {
      k.led = KeyLed{.idle = dimmed((*pressed)[i]), .pressed = std::string((*pressed)[i])};
    }
    p.key.push_back(std::move(k));
  }
  return p;
}

}  // namespace

std::uint8_t factory_note(const KeyId& key) {
  switch (key.kind) {
    case KeyKind::Pad:
      // Row 1 is the top row: pad:1:1 gives 51 + 1 - 4 = 48, pad:1:4 gives 51 and pad:4:1 gives
      // 36. The note order therefore differs from the LED order, where pad:1:1 is 0.
      return static_cast<std::uint8_t>(51 + key.column - 4 * key.row);
    case KeyKind::Fn:
      return static_cast<std::uint8_t>(51 + key.number);
    case KeyKind::Ch:
      return static_cast<std::uint8_t>(55 + key.number);
  }
  // Reached just for a kind outside the enumeration; the three real kinds return above.
  return 0;
}

Config factory_default() {
  const auto b7 = Resolution::Bit7;
  const auto mom = KeyBehavior::Momentary;
  const PresetPlan plans[8] = {
      {"Basic", 0, b7, mom, std::nullopt, "#808080"},
      {"Toggles", 0, b7, KeyBehavior::Toggle, ripple("#B8FFFF", "#8A34FF", 160, 34, 2600), "#7C40FF"},
      {"14-bit", 0, Resolution::Bit14, mom, ripple("#FFFFFF", "#4868A8", 240, 26, 1500), "#00FFA0"},
      {"QLab", 0, b7, mom, ripple("#FFFFFF", "#2A2A2A", 220, 30, 1600), ""},
      {"VRChat", 0, b7, mom, ripple("#C0FFF0", "#7A30FF", 180, 34, 2400), ""},
      {"Basic 2", 2, b7, mom, ripple("#FFFFFF", "#00C0FF", 220, 26, 1800), "#00C0FF"},
      {"Basic 3", 3, b7, mom, ripple("#E8F8FF", "#2A50FF", 260, 22, 1300), "#FFD000"},
      {"Basic 4", 4, b7, mom, ripple("#FFD080", "#FF1800", 200, 30, 1800), ""},
  };
  Config c;
  for (int n = 0; n < 8; ++n) {
    // The positions 3 and 4 are tied to the order of the plans, as is the 7 below; moving a plan
    // means changing them too.
    const auto* pressed = n == 3 ? &kQlabColours : n == 4 ? &kVrchatColours : nullptr;
    c.preset.push_back(build(plans[n], pressed));
  }
  // The last plan has neither an idle colour nor a colour table, so its keys carry no led and this
  // wave is the preset's resting light.
  c.preset[7].ambient = Ambient{.kind = AmbientKind::Wave,
                                .color = "#FF4A00",
                                .color2 = "#120200",
                                .period_ms = 2600,
                                .direction = Direction::Up,
                                .length = 110};
  // The initialiser of idle_brightness differs from that of brightness, so the two are made equal
  // here.
  c.led.idle_brightness = c.led.brightness;
  return c;
}

void keep_calibration(Config& target, const Config& source) { target.calibration = source.calibration; }

}  // namespace korven::config
