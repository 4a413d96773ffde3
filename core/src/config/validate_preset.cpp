/*
 * Checks one preset and appends what it finds to the caller's report. Range and presence checks
 * run first, over lights, faders, pots and keys; on the way they note in a CcBook which control
 * uses which CC on which channel. The collision warnings come last because they read the finished
 * book and the list of parsed key ids. Values out of range are mostly errors, while clashes
 * between valid controls are warnings.
 */
#include <algorithm>
#include <array>
#include <bitset>
#include <map>
#include <tuple>

#include "config/color.hpp"
#include "config/key_id.hpp"
#include "config/keystroke.hpp"
#include "config/lightcode.hpp"
#include "config/sysex.hpp"
#include "config/validate.hpp"
#include "config/value_checks.hpp"
#include "util/str_cat.hpp"

namespace korven::config {
namespace {

// Going over one of these two limits adds an error, but the surplus entries are still checked.
constexpr std::size_t kMaxScenes = 12;
constexpr std::size_t kMaxExtrasPerKey = 4;
// Channel assumed for a key the preset does not list, whatever the global channel is.
constexpr std::uint8_t kUnwrittenKeyChannel = 10;

std::string num(std::int64_t v) { return std::to_string(v); }
std::string num(std::size_t v) { return std::to_string(v); }

std::string field(std::string_view path, std::string_view name) { return str_cat({path, ".", name}); }
std::string at(std::string_view path, std::string_view list, std::size_t i) {
  return str_cat({path, ".", list, "[", num(i), "]"});
}

// Channel 0 means the global one: with global channel 3, a stored 0 gives 3 and a stored 5 stays
// 5. Collisions are looked up by this result, so a control on 0 and one set to 3 explicitly are
// seen as sharing a channel.
std::uint8_t effective(std::uint8_t channel, std::uint8_t global_channel) {
  return channel != 0 ? channel : global_channel;
}

// An absent colour is valid. The text of the error comes from parse_color; the path is put
// together here.
void check_color(const std::optional<std::string>& color, std::string_view path, std::string_view name,
                 Report& report) {
  if (!color) return;
  if (auto c = parse_color(*color); !c) report.error("E17", field(path, name), c.error());
}

// One optional number with its inclusive limits. The value is held by reference, so a Bounds must
// not outlive the record it points into; here it lasts for one check_bounds call.
struct Bounds {
  std::string_view name;
  const std::optional<std::uint32_t>& value;
  std::uint32_t low;
  std::uint32_t high;
};

// `family` names the record in the message: "effect.speed must be 20 to 2000".
void check_bounds(std::initializer_list<Bounds> fields, std::string_view family, std::string_view path,
                  Report& report) {
  for (const auto& b : fields) {
    // An absent value passes, and both limits are allowed values.
    if (b.value && (*b.value < b.low || *b.value > b.high)) {
      report.error("E04", field(path, b.name),
                   str_cat({family, ".", b.name, " must be ", num(std::int64_t{b.low}), " to ",
                            num(std::int64_t{b.high})}));
    }
  }
}

// Checks the effect, the ambient light and the scenes. Scenes are checked even when no ambient
// light plays them, so a bad step is an error before a sequence is switched on.
void check_lights(const Preset& preset, const std::string& p, Report& report) {
  if (preset.effect) {
    const Effect& e = *preset.effect;
    const std::string path = p + ".effect";
    check_color(e.color, path, "color", report);
    check_color(e.color2, path, "color2", report);
    check_bounds({{"speed", e.speed, 20, 2000}, {"width", e.width, 5, 100}, {"decay_ms", e.decay_ms, 50, 5000}},
                 "effect", path, report);
  }
  const std::string formula = p + ".ambient.code";
  if (preset.ambient) {
    const Ambient& a = *preset.ambient;
    const std::string path = p + ".ambient";
    check_color(a.color, path, "color", report);
    check_color(a.color2, path, "color2", report);
    check_bounds({{"period_ms", a.period_ms, 200, 30000},
                  {"period_beats", a.period_beats, 1, 64},
                  {"length", a.length, 20, 1000}},
                 "ambient", path, report);
    if (a.code) {
      if (auto checked = lightcode::check(*a.code); !checked) {
        report.error("E04", formula,
                     str_cat({"ambient.code: not a formula the device can run (at character ",
                              num(checked.error() + 1), ")"}));
      }
    }
    // A formula is needed in two cases: the ambient light is itself the formula light, or it is a
    // sequence with at least one formula step. A formula step under any other kind of light is not
    // played and so raises no warning.
    const bool scene_plays_code = std::any_of(preset.scene.begin(), preset.scene.end(),
                                              [](const Scene& s) { return s.kind == AmbientKind::Code; });
    const bool needs_formula =
        a.kind == AmbientKind::Code || (a.kind == AmbientKind::Sequence && scene_plays_code);
    // An absent formula and an empty one are treated alike. This is a warning, so the preset can
    // still be written.
    if (needs_formula && (!a.code || a.code->empty())) {
      report.warning("W10", formula, "the formula light has no formula; its keys stay at the base colour");
    }
    if (a.kind == AmbientKind::Sequence && preset.scene.empty()) {
      report.warning("W10", p + ".scene", "the sequence has no steps; the keys show their idle colours");
    }
  }

  if (preset.scene.size() > kMaxScenes) report.error("E04", p + ".scene", "at most 12 scenes");
  for (std::size_t i = 0; i < preset.scene.size(); ++i) {
    const Scene& s = preset.scene[i];
    const std::string path = at(p, "scene", i);
    // A step cannot be empty, nor be a sequence itself, so sequences do not nest.
    if (s.kind == AmbientKind::None || s.kind == AmbientKind::Showcase || s.kind == AmbientKind::Sequence) {
      report.error("E04", path + ".kind", "a scene is one of the plain moving lights");
    }
    check_color(s.color, path, "color", report);
    check_color(s.color2, path, "color2", report);
    // The record carries timing for the light and for the step. A blend of 0 is allowed, but a
    // step must last at least 500 ms.
    check_bounds({{"period_ms", s.period_ms, 200, 30000},
                  {"period_beats", s.period_beats, 1, 64},
                  {"length", s.length, 20, 1000},
                  {"time_ms", s.time_ms, 500, 60000},
                  {"blend_ms", s.blend_ms, 0, 10000}},
                 "scene", path, report);
  }
}

// Index rules of a fader or pot mapping; only an index in range is remembered.
void check_control_index(std::uint8_t index, std::uint8_t count, std::string_view word, std::bitset<256>& seen,
                         std::string_view path, Report& report) {
  if (index == 0 || index > count) {
    report.error("E05", field(path, "index"), str_cat({"index must be 1 to ", num(std::int64_t{count})}));
  } else if (seen.test(index)) {
    report.error("E05", field(path, "index"), str_cat({word, " index ", num(std::int64_t{index}), " appears twice"}));
  } else {
    seen.set(index);
  }
}

// A mapping without `cc` sends its control's own CC; index 0 counts as 1, and the sum wraps.
std::uint8_t default_cc(std::uint8_t base, std::uint8_t index) {
  // With base 16, index 3 gives 18, and 0 and 1 both give 16. Index 255 gives 270, which wraps to
  // 14; the index check reports such an index separately.
  return static_cast<std::uint8_t>(base + std::max<std::uint8_t>(index, 1) - 1);
}

void check_faders(const Preset& preset, const std::string& p, const Config& config, const DeviceLimits& limits,
                  CcBook& live, CcBook& disabled, Report& report) {
  const std::uint8_t global = config.device.midi_channel;
  std::bitset<256> seen;
  for (std::size_t i = 0; i < preset.fader.size(); ++i) {
    const FaderMap& f = preset.fader[i];
    const std::string path = at(p, "fader", i);
    const bool fourteen = f.resolution == Resolution::Bit14;
    // A disabled fader gets the same range checks, but its CCs go into the other book, so it takes
    // no part in the CC collision warnings drawn from the book.
    CcBook& book = f.enabled ? live : disabled;
    check_control_index(f.index, limits.faders, "fader", seen, path, report);
    check_channel(f.channel, path, report);
    // A fader without its own CC is checked with the one it falls back to, so fader 2 enters as CC
    // 17 and can collide like a written value.
    check_cc_pair(f.cc.value_or(default_cc(16, f.index)), fourteen, f.channel, global, path, book, report);
    check_continuous_extra(f.extra, path, global, book, report);
    check_curve(f.curve, {{"dead_low", f.dead_low, 100}, {"dead_high", f.dead_high, 100}}, path, report);
    check_range(f.min, f.max, fourteen, path, report);
  }
}

void check_pots(const Preset& preset, const std::string& p, const Config& config, const DeviceLimits& limits,
                CcBook& live, CcBook& disabled, Report& report) {
  const std::uint8_t global = config.device.midi_channel;
  std::bitset<256> seen;
  for (std::size_t i = 0; i < preset.pot.size(); ++i) {
    const PotMap& k = preset.pot[i];
    const std::string path = at(p, "pot", i);
    const bool fourteen = k.resolution == Resolution::Bit14;
    CcBook& book = k.enabled ? live : disabled;
    check_control_index(k.index, limits.pots, "pot", seen, path, report);
    check_channel(k.channel, path, report);
    // Pots fall back to CC 20 upwards, directly after the four fader defaults 16 to 19.
    check_cc_pair(k.cc.value_or(default_cc(20, k.index)), fourteen, k.channel, global, path, book, report);
    check_continuous_extra(k.extra, path, global, book, report);
    check_curve(k.curve,
                {{"dead_low", k.dead_low, 100}, {"dead_high", k.dead_high, 100}, {"dead_center", k.dead_center, 100}},
                path, report);
    check_range(k.min, k.max, fourteen, path, report);
    const std::string left = path + ".cc_left";
    // Split mode gives the left half a CC of its own, so a missing one is an error here and
    // allowed in the other modes.
    if (k.mode == PotMode::Split) {
      if (!k.cc_left) {
        report.error("E10", left, "`mode = \"split\"` needs `cc_left`");
      } else {
        // The left half uses its own channel unless that is absent or 0; then it follows the pot's
        // channel, which may again be 0 for the global one. Left absent and pot 4 gives 4. The
        // dereference is reached only with a nonzero value, so it is present.
        const std::uint8_t left_channel = k.channel_left.value_or(0) != 0 ? *k.channel_left : k.channel;
        // The left half passes its own path, ending in .cc_left, so a warning can tell it from the
        // right half of the same pot.
        check_cc_pair(*k.cc_left, fourteen, left_channel, global, left, book, report);
      }
    } else if (k.cc_left && *k.cc_left > 127) {
      report.error("E04", left, "cc_left must be 0 to 127");
    }
    if (k.curve_left && (*k.curve_left < -100 || *k.curve_left > 100)) {
      report.error("E04", path + ".curve_left", "curve_left must be -100 to 100");
    }
    if (k.channel_left && *k.channel_left > 16) {
      report.error("E04", path + ".channel_left", "channel_left must be 0 to 16");
    }
  }
}

void check_0_127(const std::optional<std::uint8_t>& value, std::string_view path, std::string_view name,
                 Report& report) {
  if (value && *value > 127) report.error("E04", field(path, name), str_cat({name, " must be 0 to 127"}));
}

void check_velocity(const std::optional<std::uint8_t>& velocity, std::string_view path, Report& report) {
  // 0 is refused because MIDI receivers take a note-on with velocity 0 as a note-off.
  if (velocity && (*velocity == 0 || *velocity > 127)) {
    report.error("E04", field(path, "velocity"), "velocity must be 1 to 127");
  }
}

// Looks at the fields the key's mode uses. A required field that is missing gives E10 in most
// modes, and one out of range E04; fields that belong to another mode are passed over here.
void check_key_mode(const KeyMap& key, const std::string& k, const Config& config, CcBook& book, Report& report) {
  switch (key.mode) {
    case KeyMode::Note:
      // A note key may leave its note out; it then plays default_note for its position.
      check_0_127(key.note, k, "note", report);
      check_velocity(key.velocity, k, report);
      break;
    case KeyMode::Cc:
      if (!key.cc) {
        report.error("E10", k + ".cc", "`mode = \"cc\"` needs `cc`");
      } else if (*key.cc > 127) {
        report.error("E04", k + ".cc", "cc must be 0 to 127");
      } else {
        // Reached only with a CC in range. With global channel 1, a key on channel 0 and one on
        // channel 1 that both send CC 20 land in the same entry {1, 20}.
        book.cc_users[{effective(key.channel, config.device.midi_channel), *key.cc}].push_back(k);
        check_0_127(key.cc_on, k, "cc_on", report);
        check_0_127(key.cc_off, k, "cc_off", report);
      }
      break;
    case KeyMode::Program:
      if (!key.program) {
        report.error("E10", k + ".program", "`mode = \"program\"` needs `program`");
      } else if (*key.program > 127) {
        report.error("E04", k + ".program", "program must be 0 to 127");
      }
      break;
    case KeyMode::Keyboard:
      // The order is keystroke, then text, then macro, and the first one present decides which
      // test runs. Empty text passes if a macro is there to play; the size and characters of a
      // text are checked for the whole file in check_key_texts.
      if (key.keystroke) {
        if (auto parsed = parse_keystroke(*key.keystroke); !parsed) {
          report.error("E12", k + ".keystroke", parsed.error());
        }
      } else if (key.text) {
        if (key.text->empty() && !key.macro) {
          report.error("E10", k + ".text", "keyboard text must not be empty without a keystroke");
        }
      } else if (!key.macro) {
        report.error("E10", k + ".keystroke", "`mode = \"keyboard\"` needs `keystroke`, `text` or `macro`");
      }
      if (key.behavior == KeyBehavior::Toggle) {
        report.warning("W12", k + ".behavior", "a keyboard key plays as momentary; the device ignores toggle here");
      }
      // This depends on the USB section of the document, not on the preset, so one setting can
      // bring the warning to each keyboard key.
      if (!config.usb.keyboard_enabled) {
        report.warning("W03", k + ".mode",
                       "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, General, "
                       "USB");
      }
      break;
    case KeyMode::Preset:
      if (!key.preset) {
        report.error("E10", k + ".preset", "`mode = \"preset\"` needs `preset`");
      } else if (*key.preset == 0 || *key.preset > 8) {
        report.error("E04", k + ".preset", "preset must be 1 to 8");
      }
      break;
    case KeyMode::Osc:
    case KeyMode::None:
      break;
    case KeyMode::Sysex:
      if (!key.sysex) {
        report.error("E10", k + ".sysex", "`mode = \"sysex\"` needs `sysex`");
      } else if (auto bytes = parse_sysex(*key.sysex); !bytes) {
        report.error("E04", k + ".sysex", bytes.error());
      }
      break;
    case KeyMode::Shift:
      // The range of shift_preset is checked in validate_preset for keys of any mode; here it must
      // merely be present.
      if (!key.shift_preset) report.error("E04", k, "shift needs shift_preset");
      if (!key.extra.empty()) report.error("E20", k, "shift cannot send extra messages");
      // The warning needs all three masks to be written and 0. A mask that is left out does not
      // count as empty.
      if (key.shift_keys && key.shift_faders && key.shift_pots && *key.shift_keys == 0 && *key.shift_faders == 0 &&
          *key.shift_pots == 0) {
        report.warning("W07", k, "shift selects no controls");
      }
      break;
  }
}

// Checks the additional messages of a key, which have a mode and channel of their own. Unlike the
// main message, a note here has no default and must be written.
void check_key_extras(const KeyMap& key, const std::string& k, const Config& config, CcBook& book,
                      Report& report) {
  if (key.extra.size() > kMaxExtrasPerKey) {
    report.error("E19", k + ".extra",
                 str_cat({num(key.extra.size()), " additional messages; at most ", num(kMaxExtrasPerKey), " per key"}));
  }
  for (std::size_t j = 0; j < key.extra.size(); ++j) {
    const KeyExtra& x = key.extra[j];
    const std::string path = at(k, "extra", j);
    if (x.channel > 16) report.error("E04", path + ".channel", "channel must be 0 (global) to 16");
    switch (x.mode) {
      case ExtraMode::Note:
        if (!x.note) {
          report.error("E10", path + ".note", "`mode = \"note\"` needs `note`");
        } else if (*x.note > 127) {
          report.error("E04", path + ".note", "note must be 0 to 127");
        }
        break;
      case ExtraMode::Cc:
        if (!x.cc) {
          report.error("E10", path + ".cc", "`mode = \"cc\"` needs `cc`");
        } else if (*x.cc > 127) {
          report.error("E04", path + ".cc", "cc must be 0 to 127");
        } else {
          // Entered under the path of the extra, not of the key. A key whose main message and
          // extra send the same CC on the same channel is therefore reported with both paths.
          book.cc_users[{effective(x.channel, config.device.midi_channel), *x.cc}].push_back(path);
        }
        break;
      case ExtraMode::Program:
        if (!x.program) {
          report.error("E10", path + ".program", "`mode = \"program\"` needs `program`");
        } else if (*x.program > 127) {
          report.error("E04", path + ".program", "program must be 0 to 127");
        }
        break;
    }
    // These three are checked in any mode, also where the message does not use them.
    check_velocity(x.velocity, path, report);
    check_0_127(x.cc_on, path, "cc_on", report);
    check_0_127(x.cc_off, path, "cc_off", report);
  }
}

// Checks the key's colours and its feedback settings; a key without either record passes.
void check_key_lights(const KeyMap& key, const std::string& k, Report& report) {
  if (key.led) {
    const std::string led = k + ".led";
    check_color(key.led->idle, led, "idle", report);
    check_color(key.led->pressed, led, "pressed", report);
    check_color(key.led->host, led, "host", report);
  }
  if (key.feedback) {
    const KeyFeedback& fb = *key.feedback;
    const std::string b = k + ".feedback";
    if (fb.channel > 16) report.error("E04", b + ".channel", "channel must be 0 to 16");
    check_0_127(fb.note, b, "note", report);
    check_0_127(fb.cc, b, "cc", report);
    check_0_127(fb.program, b, "program", report);
    // A threshold may be absent, but 0 is refused.
    if (fb.threshold && (*fb.threshold == 0 || *fb.threshold > 127)) {
      report.error("E04", b + ".threshold", "threshold must be 1 to 127");
    }
    check_color(fb.color, b, "color", report);
    // Feedback can borrow the CC the key sends, so its own number may be left out. That works for
    // a key in CC mode alone: a note key with a leftover cc still gets the error. The program
    // source below follows the same pattern.
    if (fb.source == FeedbackSource::Cc && !fb.cc && !(key.mode == KeyMode::Cc && key.cc)) {
      report.error("E10", b + ".cc", "source = \"cc\" needs a cc number, or a key that sends one");
    }
    if (fb.source == FeedbackSource::Program && !fb.program && !(key.mode == KeyMode::Program && key.program)) {
      report.error("E10", b + ".program", "source = \"program\" needs a program number, or a key that sends one");
    }
  }
}

// The note a key plays when a preset leaves it out, or writes note mode without a note.
std::uint8_t default_note(const KeyId& id) {
  switch (id.kind) {
    case KeyKind::Pad:
      return static_cast<std::uint8_t>(51 - 4 * id.row + id.column);
    case KeyKind::Fn:
      return static_cast<std::uint8_t>(51 + id.number);
    case KeyKind::Ch:
      return static_cast<std::uint8_t>(55 + id.number);
  }
  return 0;
}

// Takes a copy, so sorting leaves the caller's list alone. The order is that of text: key[10]
// comes before key[2].
std::string joined_sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// W09: one warning per (channel, note) that two or more players sound.
void check_note_collisions(const Preset& preset, const std::string& p, const std::vector<std::optional<KeyId>>& ids,
                           const Config& config, Report& report) {
  const std::uint8_t global = config.device.midi_channel;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::string>> players;
  auto record = [&](std::uint8_t channel, std::uint8_t note, std::string name) {
    auto& names = players[{effective(channel, global), note}];
    // A key whose main note and extra note are the same is one player, not a collision with
    // itself.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };

  // Goes over the physical keys rather than the written entries, because a key that is not listed
  // plays too.
  for (const KeyId& id : KeyId::all()) {
    const std::string name = id.to_string();
    const KeyMap* key = nullptr;
    for (std::size_t i = 0; i < ids.size() && !key; ++i) {
      // The first entry with this id counts. An empty slot equals no id, so an entry that failed
      // to parse is skipped and its key may be treated as unwritten.
      if (ids[i] == id) key = &preset.key[i];
    }
    if (!key) {
      // If pad:4:1 is missing, it is recorded as note 36 on channel 10 and can clash with a
      // written key there.
      record(kUnwrittenKeyChannel, default_note(id), name);
      continue;
    }
    // Leaves out the key's extras too, since a shift key may not send any.
    if (key->mode == KeyMode::Shift) continue;
    if (key->mode == KeyMode::Note) record(key->channel, key->note.value_or(default_note(id)), name);
    // Extras sound along with the main message whatever its mode, so a CC key with a note extra is
    // a player as well.
    for (const KeyExtra& x : key->extra) {
      if (x.mode == ExtraMode::Note && x.note) record(x.channel, *x.note, name);
    }
  }
  // Generic over the list, as fader and pot mappings both have extras of the same type. These
  // players are named by path, while keys are named by id.
  auto zones = [&](std::string_view list, const auto& controls) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const auto& extra = controls[i].extra;
      for (std::size_t j = 0; j < extra.size(); ++j) {
        const ContinuousExtra& e = extra[j];
        if (e.kind == ExtraKind::Zone && e.mode == ZoneMode::Note && e.note) {
          record(e.channel, *e.note, at(at(p, list, i), "extra", j));
        }
      }
    }
  };
  zones("fader", preset.fader);
  zones("pot", preset.pot);

  // The map is ordered by channel and then note, which fixes the order of the warnings.
  for (auto& [key, names] : players) {
    if (names.size() < 2) continue;
    report.warning("W09", p,
                   str_cat({"note ", num(std::int64_t{key.second}), " on channel ", num(std::int64_t{key.first}),
                            " is played by ", joined_sorted(names)}));
  }
}

// Indexed by CC minus 120, so CC 123 is "All Notes Off".
constexpr std::array<std::string_view, 8> kChannelModeNames{
    "All Sound Off", "Reset All Controllers", "Local Control", "All Notes Off",
    "Omni Off",      "Omni On",               "Mono On",       "Poly On",
};

// W01, W11 and W02, drawn from what the enabled mappings and the keys send.
void check_cc_collisions(const Preset& preset, const std::string& p, const Config& config, const CcBook& book,
                         Report& report) {
  for (const auto& [key, paths] : book.cc_users) {
    // Any entry with two paths or more is shared. The key of the map is the channel first and the
    // CC second.
    if (paths.size() < 2) continue;
    report.warning("W01", p,
                   str_cat({"CC ", num(std::int64_t{key.second}), " on channel ", num(std::int64_t{key.first}),
                            " is used by ", joined_sorted(paths)}));
  }

  // The CC comes first, then channel and path, so that plain sorting yields warnings in order of
  // CC.
  std::vector<std::tuple<std::uint8_t, std::uint8_t, std::string>> mode_ccs;
  for (const auto& [key, paths] : book.cc_users) {
    if (key.second < 120) continue;
    for (const auto& path : paths) mode_ccs.emplace_back(key.second, key.first, path);
  }
  auto zones = [&](std::string_view list, const auto& controls) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const auto& extra = controls[i].extra;
      for (std::size_t j = 0; j < extra.size(); ++j) {
        const ContinuousExtra& e = extra[j];
        // Zone extras are gathered here from the preset itself. The upper bound keeps the lookup
        // in the table of eight names in range.
        if (e.kind == ExtraKind::Zone && e.mode != ZoneMode::Note && e.cc >= 120 && e.cc <= 127) {
          mode_ccs.emplace_back(e.cc, effective(e.channel, config.device.midi_channel),
                                at(at(p, list, i), "extra", j));
        }
      }
    }
  };
  zones("fader", preset.fader);
  zones("pot", preset.pot);
  std::sort(mode_ccs.begin(), mode_ccs.end());
  // unique drops neighbouring duplicates alone, so the sort above has to come first. A path that
  // sends the same CC on the same channel in two ways is warned about once.
  mode_ccs.erase(std::unique(mode_ccs.begin(), mode_ccs.end()), mode_ccs.end());
  for (const auto& [cc, channel, path] : mode_ccs) {
    report.warning("W11", path,
                   str_cat({"CC ", num(std::int64_t{cc}), " on channel ", num(std::int64_t{channel}),
                            " is a channel mode message (", kChannelModeNames[cc - 120],
                            "); a receiver acts on it whatever it is mapped to"}));
  }

  for (const auto& user : book.fourteen_bit_users) {
    // A 14-bit controller sends its low part 32 numbers higher: CC 7 is paired with CC 39. Another
    // control on CC 39 of the same channel would disturb the value.
    const std::uint8_t lsb = static_cast<std::uint8_t>(user.cc + 32);
    auto found = book.cc_users.find({user.channel, lsb});
    if (found == book.cc_users.end()) continue;
    std::string others;
    for (const auto& path : found->second) {
      // The mapping's own path is passed over; the warning is about other users of the number, and
      // none is given if no other path remains.
      if (path == user.path) continue;
      if (!others.empty()) others += ", ";
      others += path;
    }
    if (others.empty()) continue;
    report.warning("W02", user.path,
                   str_cat({"14-bit CC ", num(std::int64_t{user.cc}), " sends its LSB on CC ", num(std::int64_t{lsb}),
                            ", which is also used by ", others}));
  }
}

}  // namespace

void validate_preset(const Preset& preset, std::size_t position, const Config& config, const DeviceLimits& limits,
                     Report& report) {
  const std::string p = str_cat({"preset[", num(position), "]"});
  // Collects the CCs of enabled faders and pots and of all keys. It must be filled completely
  // before check_cc_collisions reads it at the end.
  CcBook live;
  CcBook disabled;  // range-checked, but kept out of the collision warnings

  check_lights(preset, p, report);
  if (preset.name && (preset.name->empty() || preset.name->size() > 12)) {
    report.error("E04", p + ".name", "preset name must be 1 to 12 bytes");
  }
  check_faders(preset, p, config, limits, live, disabled, report);
  check_pots(preset, p, config, limits, live, disabled, report);

  // One slot per written key, in the same order, so that ids[i] always describes preset.key[i].
  // The note check relies on this.
  std::vector<std::optional<KeyId>> ids;
  ids.reserve(preset.key.size());
  std::bitset<KeyId::kCount> seen;
  for (std::size_t i = 0; i < preset.key.size(); ++i) {
    const KeyMap& key = preset.key[i];
    const std::string k = at(p, "key", i);
    auto id = KeyId::parse(key.id);
    if (!id) {
      report.error("E06", k + ".id",
                   str_cat({"key id `", key.id, "` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"}));
      // The empty slot keeps the two lists aligned. The other checks of this key still run.
      ids.emplace_back(std::nullopt);
    } else {
      // Positions are kept by LED index, one for each of the KeyId::kCount keys. A repeated id is
      // an error, yet it is stored like the first.
      if (seen.test(id->led_index())) {
        report.error("E06", k + ".id", str_cat({"key `", id->to_string(), "` appears twice"}));
      }
      seen.set(id->led_index());
      ids.emplace_back(*id);
    }
    check_channel(key.channel, k, report);
    // One bit per key, so the highest valid mask is 0xFFFFFF. The fader and pot masks have four
    // bits each and end at 15. All are checked in any key mode.
    if (key.shift_keys && *key.shift_keys >= (1u << 24)) {
      report.error("E04", k + ".shift_keys", "mask names a nonexistent control");
    }
    if (key.shift_faders && *key.shift_faders >= 16) {
      report.error("E04", k + ".shift_faders", "mask names a nonexistent control");
    }
    if (key.shift_pots && *key.shift_pots >= 16) {
      report.error("E04", k + ".shift_pots", "mask names a nonexistent control");
    }
    // An absent value passes here; check_key_mode reports it for a shift key.
    if (key.shift_preset && (*key.shift_preset == 0 || *key.shift_preset > 8)) {
      report.error("E04", k, "shift_preset must name an existing preset");
    }
    check_key_mode(key, k, config, live, report);
    check_key_extras(key, k, config, live, report);
    check_key_lights(key, k, report);
  }

  // A short list is allowed and gets a warning, because the missing keys still play their default
  // notes.
  if (preset.key.size() < KeyId::kCount) {
    report.warning("W05", p + ".key",
                   str_cat({num(preset.key.size()), " of 24 keys written; the rest take their default assignment"}));
  }
  // Both collision checks come after the loop, once the ids and the book are complete.
  check_note_collisions(preset, p, ids, config, report);
  check_cc_collisions(preset, p, config, live, report);
}

}  // namespace korven::config
