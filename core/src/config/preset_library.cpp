/*
 * Turns a fixed table of rows into the library list and into complete presets. Listing copies the
 * text columns of the rows; asking for one preset looks its id up in the same table and builds the
 * value from the row's name and layout. The layout alone decides what the keys do and whether the
 * faders and pots are enabled. No state is kept between calls, so each request yields a new value
 * that the caller owns.
 */
#include "config/preset_library.hpp"

#include "config/key_id.hpp"

namespace korven::config {
namespace {

enum class Layout : std::uint8_t { Learn, Chromatic, OscOnly, Banks, Sequencer };

struct Row {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  Layout layout;
};

// Row order is the order of the list. A name may be longer than a preset name allows, because
// build() shortens it: "Chromatic pads" has 14 characters and becomes "Chromatic".
constexpr Row kRows[] = {
    {"learn", "Numbered CCs",
     "Every control sends its own CC on one channel, so nothing plays while you map it.", Layout::Learn},
    {"chromatic", "Chromatic pads",
     "The pads and Ch keys play notes upwards from C1. Faders and knobs send CC.", Layout::Chromatic},
    {"osc-only", "OSC only", "Sends no MIDI. Tobrin sends the standard OSC addresses.", Layout::OscOnly},
    {"banks", "Four banks", "Hold Fn 1 to Fn 4 to play presets 2 to 5 on the whole panel.", Layout::Banks},
    {"sequencer", "Sequencer",
     "Every key sends its note and lights from the note sent back, for a step sequencer on the computer.",
     Layout::Sequencer},
};

constexpr std::size_t kNameMax = 12;

std::string_view trim_end_spaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::uint8_t u8(int v) {
  return static_cast<std::uint8_t>(v);
}

// Pads from the bottom row up: row 4 plays 36 to 39, row 1 48 to 51.
std::uint8_t note_from_bottom(const KeyId& k) {
  return u8(51 + k.column - 4 * k.row);
}

// Pads from the top row down: row 1 plays 36 to 39, row 4 48 to 51.
std::uint8_t note_from_top(const KeyId& k) {
  return u8(31 + 4 * k.row + k.column);
}

// Both layouts spread the 24 keys over notes 36 to 59 without a repeat. Pads take 36 to 51; Fn
// then Ch follow in the chromatic layout (52 to 55, 56 to 59), and the two groups swap places for
// the sequencer.
void set_note_layout(KeyMap& key, const KeyId& k, Layout layout) {
  key.mode = KeyMode::Note;
  const bool chromatic = layout != Layout::Sequencer;
  switch (k.kind) {
    case KeyKind::Pad:
      key.note = chromatic ? note_from_bottom(k) : note_from_top(k);
      break;
    case KeyKind::Fn:
      key.note = u8((chromatic ? 51 : 55) + k.number);
      break;
    case KeyKind::Ch:
      key.note = u8((chromatic ? 55 : 51) + k.number);
      break;
  }
}

KeyMap build_key(const KeyId& k, Layout layout) {
  KeyMap key;
  key.id = k.to_string();
  // Channel 0 stands for the global MIDI channel of the device section.
  key.channel = 0;
  key.behavior = KeyBehavior::Momentary;
  switch (layout) {
    case Layout::Learn:
      key.mode = KeyMode::Cc;
      key.cc_on = 127;
      key.cc_off = 0;
      switch (k.kind) {
        case KeyKind::Pad:
          // Rows 1 and 2 give CC 24 to 31, rows 3 and 4 give 102 to 109: row 3, column 1 is 94 + 8
          // + 0 = 102. With Ch on 110 to 113, Fn on 114 to 117, faders on 16 to 19 and pots on 20
          // to 23, no two controls share a CC.
          key.cc = u8((k.row <= 2 ? 24 : 94) + 4 * (k.row - 1) + (k.column - 1));
          break;
        case KeyKind::Ch:
          key.cc = u8(109 + k.number);
          break;
        case KeyKind::Fn:
          key.cc = u8(113 + k.number);
          break;
      }
      break;
    case Layout::Chromatic:
      set_note_layout(key, k, layout);
      break;
    case Layout::OscOnly:
      key.mode = KeyMode::Osc;
      break;
    case Layout::Banks:
      if (k.kind == KeyKind::Fn) {
        key.mode = KeyMode::Shift;
        // Fn 1 selects preset 2 and Fn 4 preset 5, so the panel's own preset 1 is not a target.
        key.shift_preset = u8(k.number + 1);
        // All 24 key bits are set, and all four bits in each of the fader and pot masks below;
        // these are the largest masks validation accepts.
        key.shift_keys = 0xFFFFFF;
        key.shift_faders = 15;
        key.shift_pots = 15;
        key.led = KeyLed{.idle = "#101000", .pressed = "#FF8000"};
      } else {
        set_note_layout(key, k, layout);
      }
      break;
    case Layout::Sequencer:
      set_note_layout(key, k, layout);
      key.led = KeyLed{.idle = "#000000"};
      key.feedback = KeyFeedback{.source = FeedbackSource::Auto,
                                 .channel = 0,
                                 .omni = false,
                                 .map = FeedbackMap::Palette};
      break;
  }
  return key;
}

Preset build(const Row& row) {
  // The OSC layout still gets its CC numbers, but on disabled controls.
  const bool enabled = row.layout != Layout::OscOnly;
  Preset p;
  p.name = library_preset_name(row.name);
  for (std::uint8_t i = 1; i <= 4; ++i) {
    FaderMap f;
    f.index = i;
    f.enabled = enabled;
    f.channel = 0;
    f.cc = u8(15 + i);
    f.resolution = Resolution::Bit7;
    f.curve = 0;
    f.invert = false;
    f.pickup = Pickup::Jump;
    p.fader.push_back(f);
  }
  for (std::uint8_t i = 1; i <= 4; ++i) {
    PotMap k;
    k.index = i;
    k.enabled = enabled;
    k.channel = 0;
    k.cc = u8(19 + i);
    k.resolution = Resolution::Bit7;
    k.curve = 0;
    k.curve_left = 0;
    k.invert = false;
    k.pickup = Pickup::Jump;
    k.mode = PotMode::Absolute;
    k.detent_snap = true;
    // A left curve equal to the curve outside split mode is held as absent, as every document read holds
    // it; kept, the slot would never read back equal to what was written.
    p.pot.push_back(k.normalised());
  }
  for (const KeyId& k : KeyId::all()) p.key.push_back(build_key(k, row.layout));
  return p;
}

}  // namespace

std::vector<LibraryEntry> library_entries() {
  std::vector<LibraryEntry> out;
  out.reserve(std::size(kRows));
  for (const Row& r : kRows)
    out.push_back({std::string(r.id), std::string(r.name), std::string(r.description)});
  return out;
}

// The id must match exactly, case included. The binding list is empty for each row.
std::optional<LibraryPreset> library_preset(std::string_view id) {
  for (const Row& r : kRows)
    if (r.id == id) return LibraryPreset{build(r), {}};
  return std::nullopt;
}

// Row names are ASCII, so characters are bytes here.
std::string library_preset_name(std::string_view row_name) {
  if (row_name.size() <= kNameMax) return std::string(row_name);
  const std::string_view first = row_name.substr(0, kNameMax);
  // The cut falls exactly at the end of a word, so the whole first part can stay.
  if (row_name[kNameMax] == ' ') return std::string(trim_end_spaces(first));
  const std::size_t space = first.rfind(' ');
  // Otherwise the word that was cut in two is dropped. A space at position 0 is not used as the
  // break, since that would leave an empty name.
  if (space != std::string_view::npos && space >= 1) return std::string(first.substr(0, space));
  return std::string(trim_end_spaces(first));
}

}  // namespace korven::config
