/*
 * Checks the ready-made presets that can be fetched by id, and the rule that shortens their titles
 * to preset names. Each entry is placed into a factory configuration, validated, printed and
 * parsed again, so that it is known to survive the file. Single notes, controller numbers and
 * colours are then compared for chosen keys.
 */
#include <gtest/gtest.h>

#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "config/key_id.hpp"
#include "config/preset_library.hpp"
#include "config/validate.hpp"

namespace korven::config {
namespace {

// The result refers into `p`, so the preset must outlive it. For an unknown id the failure is
// recorded and a static empty key is returned, which stays valid after the call.
const KeyMap& key_of(const Preset& p, std::string_view id) {
  for (const KeyMap& k : p.key)
    if (k.id == id) return k;
  static const KeyMap none;
  ADD_FAILURE() << "no key " << id;
  return none;
}

TEST(PresetLibrary, NamesAreCutAtAWordBreak) {
  // Names have at most 12 characters. "Chromatic pads" is cut to "Chromatic pa" and then back to
  // the last space. "Twelve chars x" has its space right after the twelfth character, so all 12
  // stay. With no space, or only a leading one that would leave an empty name, the cut is made at
  // 12 exactly.
  const std::pair<std::string, std::string> cases[] = {
      {"Numbered CCs", "Numbered CCs"},   {"Chromatic pads", "Chromatic"},      {"Four banks", "Four banks"},
      {"Twelve chars x", "Twelve chars"}, {"Abcdefghijklmnop", "Abcdefghijkl"}, {"A bcdefghijklmnop", "A"},
      {" Abcdefghijklm", " Abcdefghijk"},
  };
  for (const auto& [row, name] : cases) EXPECT_EQ(library_preset_name(row), name) << row;
}

// Every starting point is a valid preset that reads back from its own TOML exactly as built.
TEST(PresetLibrary, EveryStartingPointIsValidAndSurvivesTheFile) {
  for (const LibraryEntry& e : library_entries()) {
    SCOPED_TRACE(e.id);
    auto start = library_preset(e.id);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->bindings.empty());
    Config c = factory_default();
    // The other seven presets come from the factory configuration, so a validation error points to
    // the starting point or to how it fits in with them.
    c.preset[0] = start->preset;
    EXPECT_TRUE(validate_with(c, DeviceLimits{}).errors.empty());
    auto text = to_toml(c);
    ASSERT_TRUE(text);
    auto back = parse(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->preset[0], start->preset);
    ASSERT_EQ(start->preset.key.size(), 24u);
    EXPECT_EQ(start->preset.key.front().id, "pad:1:1");
    EXPECT_EQ(start->preset.key.back().id, "ch:4");
  }
  // Ids are matched exactly: a capital letter or a trailing space finds nothing.
  EXPECT_FALSE(library_preset("Banks"));
  EXPECT_FALSE(library_preset("banks "));
}

TEST(PresetLibrary, NotesAndNumbersOfEachStartingPoint) {
  struct Case {
    const char* id;
    const char* key;
    std::optional<std::uint8_t> note;
    std::optional<std::uint8_t> cc;
  };
  // "learn" numbers the upper two pad rows 24 to 31, jumps to 102 for the lower two and runs on
  // through the ch keys to fn:4 at 117. "chromatic" counts notes from the bottom row up,
  // "sequencer" from the top row down, and there the ch keys come before the fn keys.
  const Case cases[] = {
      {"learn", "pad:1:1", {}, 24},     {"learn", "pad:2:4", {}, 31},     {"learn", "pad:3:1", {}, 102},
      {"learn", "pad:4:4", {}, 109},    {"learn", "ch:1", {}, 110},       {"learn", "fn:4", {}, 117},
      {"chromatic", "pad:4:1", 36, {}}, {"chromatic", "pad:1:4", 51, {}}, {"chromatic", "fn:1", 52, {}},
      {"chromatic", "ch:4", 59, {}},    {"banks", "pad:4:1", 36, {}},     {"banks", "ch:1", 56, {}},
      {"sequencer", "pad:1:1", 36, {}}, {"sequencer", "pad:4:4", 51, {}}, {"sequencer", "ch:1", 52, {}},
      {"sequencer", "fn:4", 59, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.key);
    // Copied out of the returned optional, which is gone at the end of this statement, so that `k`
    // can refer into the preset.
    const Preset preset = library_preset(c.id)->preset;
    const KeyMap& k = key_of(preset, c.key);
    EXPECT_EQ(k.note, c.note);
    EXPECT_EQ(k.cc, c.cc);
  }

  const Preset banks = library_preset("banks")->preset;
  const KeyMap& fn2 = key_of(banks, "fn:2");
  EXPECT_EQ(fn2.mode, KeyMode::Shift);
  EXPECT_EQ(fn2.shift_preset, 3);
  EXPECT_EQ(fn2.shift_keys, 0xFFFFFFu);
  EXPECT_EQ(fn2.led, (KeyLed{.idle = "#101000", .pressed = "#FF8000"}));

  const Preset osc = library_preset("osc-only")->preset;
  EXPECT_FALSE(osc.fader[0].enabled);
  EXPECT_FALSE(osc.pot[3].enabled);
  EXPECT_EQ(key_of(osc, "pad:2:2").mode, KeyMode::Osc);
  EXPECT_EQ(osc.name, "OSC only");
  EXPECT_EQ(library_preset("learn")->preset.fader[3].cc, 19);
  EXPECT_EQ(library_preset("learn")->preset.pot[0].cc, 20);
}

}  // namespace
}  // namespace korven::config
