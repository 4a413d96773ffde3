/*
 * Supplies the factory set of targets, address templates and bindings. Small builders set up each
 * binding: command fills in the source, target, preset and address, and button, slider and toggle
 * start from it and add a trigger and a value argument. Bindings for QLab belong to preset 4 and
 * those for VRChat to preset 5, so the same key can serve both. The functions keep no state and
 * build fresh lists on each call.
 */
#include "osc/builtins.hpp"

#include <string>

namespace korven::osc {
namespace {

Template make_template(TemplateKind kind, std::string address, ValueKind value) {
  Template t;
  t.kind = kind;
  t.address = std::move(address);
  t.args = {ArgSpec::value(value)};
  return t;
}

// Trigger, arguments, value type and range keep the defaults of Binding unless the caller sets
// them afterwards.
Binding command(Source s, std::string target, std::uint8_t preset, std::string address) {
  Binding b;
  b.source = s;
  b.target = std::move(target);
  b.address = std::move(address);
  b.preset = preset;
  return b;
}

Binding button(Source s, std::string address) {
  Binding b = command(s, "VRChat", 5, std::move(address));
  b.trigger = Trigger::PressRelease;
  b.args = {ArgSpec::value(ValueKind::Int)};
  return b;
}

// min and max are stored in the units of the receiving parameter, so they differ from one slider
// to the next and may be negative.
Binding slider(Source s, std::string address, float min, float max) {
  Binding b = command(s, "VRChat", 5, std::move(address));
  b.trigger = Trigger::Change;
  b.args = {ArgSpec::value(ValueKind::Float)};
  b.min = min;
  b.max = max;
  return b;
}

Binding toggle(Source s, std::string address) {
  Binding b = command(s, "VRChat", 5, std::move(address));
  b.trigger = Trigger::Toggle;
  b.value_type = ValueType::Bool;
  b.args = {ArgSpec::value(ValueKind::Bool)};
  return b;
}

Source key(config::KeyId k) { return Source::of_key(k); }

}  // namespace

std::vector<Target> factory_targets() {
  // Both targets are on this machine. The bindings refer to them by name, so these spellings must
  // match those passed to command.
  return {Target{"QLab", "127.0.0.1", 53000, false, ""}, Target{"VRChat", "127.0.0.1", 9000, false, ""}};
}

std::vector<Template> factory_templates() {
  // The braces are stored literally; nothing is filled in here.
  return {
      make_template(TemplateKind::Fader, "{prefix}/fader/{n}", ValueKind::Float),
      make_template(TemplateKind::FaderRaw, "{prefix}/fader/{n}/raw", ValueKind::Raw),
      make_template(TemplateKind::Pot, "{prefix}/pot/{n}", ValueKind::Float),
      make_template(TemplateKind::Pad, "{prefix}/pad/{n}", ValueKind::Int),
      make_template(TemplateKind::Ch, "{prefix}/chpad/{n}", ValueKind::Int),
      make_template(TemplateKind::Fn, "{prefix}/fn/{n}", ValueKind::Int),
      make_template(TemplateKind::Softkey, "{prefix}/softkey/{n}", ValueKind::Int),
      make_template(TemplateKind::Preset, "{prefix}/preset", ValueKind::Int),
  };
}

std::vector<Binding> factory_bindings() {
  using config::KeyId;
  std::vector<Binding> out;
  // 24 bindings for preset 4 and 23 for preset 5. The number only saves reallocations, so a
  // differing count would still work.
  out.reserve(47);
  const char* qlab_fn[] = {"/reset", "/stop", "/pause", "/resume"};
  // Keys count from 1 and the array from 0, so fn 1 sends "/reset" and fn 4 sends "/resume".
  for (std::uint8_t n = 1; n <= 4; ++n) out.push_back(command(key(KeyId::fn(n)), "QLab", 4, qlab_fn[n - 1]));
  const char* qlab_ch[] = {"/panic", "/playhead/previous", "/playhead/next", "/go"};
  for (std::uint8_t n = 1; n <= 4; ++n) out.push_back(command(key(KeyId::ch(n)), "QLab", 4, qlab_ch[n - 1]));
  // Pads are numbered row by row: row 2, column 3 is (2 - 1) * 4 + 3 = 7 and sends
  // "/cue/H7/start".
  for (std::uint8_t r = 1; r <= 4; ++r)
    for (std::uint8_t c = 1; c <= 4; ++c)
      out.push_back(
          command(key(KeyId::pad(r, c)), "QLab", 4, "/cue/H" + std::to_string((r - 1) * 4 + c) + "/start"));

  // The same keys as above, now under preset 5.
  out.push_back(button(key(KeyId::fn(1)), "/input/Jump"));
  out.push_back(button(key(KeyId::fn(2)), "/input/Run"));
  out.push_back(button(key(KeyId::fn(3)), "/input/Voice"));
  out.push_back(button(key(KeyId::fn(4)), "/input/QuickMenuToggleLeft"));
  out.push_back(button(key(KeyId::ch(1)), "/input/LookLeft"));
  out.push_back(button(key(KeyId::ch(2)), "/input/LookRight"));
  // Captures use the plain command form, without the press and release trigger of the buttons
  // above.
  out.push_back(command(key(KeyId::ch(3)), "VRChat", 5, "/usercamera/Capture"));
  out.push_back(command(key(KeyId::ch(4)), "VRChat", 5, "/usercamera/CaptureDelayed"));
  out.push_back(slider(Source::fader(1), "/usercamera/Zoom", 20.0f, 150.0f));
  out.push_back(slider(Source::fader(2), "/usercamera/Exposure", -10.0f, 4.0f));
  out.push_back(slider(Source::fader(3), "/usercamera/FocalDistance", 0.0f, 10.0f));
  out.push_back(slider(Source::fader(4), "/usercamera/Aperture", 1.4f, 32.0f));
  out.push_back(slider(Source::pot(1), "/usercamera/FlySpeed", 0.1f, 15.0f));
  out.push_back(slider(Source::pot(2), "/usercamera/TurnSpeed", 0.1f, 5.0f));
  out.push_back(slider(Source::pot(3), "/usercamera/SmoothingStrength", 0.1f, 10.0f));
  out.push_back(slider(Source::pot(4), "/usercamera/Duration", 0.1f, 60.0f));
  // The mode numbers are not consecutive: pads 1 to 3 of the first row send the constants 1, 2 and
  // 6, which is why they come from a table and not from the column.
  const int modes[] = {1, 2, 6};
  for (std::uint8_t c = 1; c <= 3; ++c) {
    Binding b = command(key(KeyId::pad(1, c)), "VRChat", 5, "/usercamera/Mode");
    b.args = {ArgSpec::const_int(modes[c - 1])};
    out.push_back(std::move(b));
  }
  out.push_back(command(key(KeyId::pad(1, 4)), "VRChat", 5, "/usercamera/Close"));
  // The last bindings of preset 5: pad 2:4 and rows 3 and 4 get none there.
  out.push_back(toggle(key(KeyId::pad(2, 1)), "/usercamera/LookAtMe"));
  out.push_back(toggle(key(KeyId::pad(2, 2)), "/usercamera/Flying"));
  out.push_back(toggle(key(KeyId::pad(2, 3)), "/usercamera/Lock"));
  return out;
}

}  // namespace korven::osc
