/*
 * Tests the steps that rewrite old configuration forms in the parsed TOML tree, before any record
 * is read from it. Each fold changes a Node in place, and strip_legacy also returns notices for
 * the SHIFT assignments it removes. A case parses a text, applies the fold and compares the
 * printed result with the printed form of the expected text. Odd shapes, such as a number where a
 * table belongs, are covered too, because no type has been checked at this stage.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/folds.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"

namespace korven::config {
namespace {

using encoding::Node;

// A text that does not parse records a failure and yields an empty table, so the caller can go on
// without reading the value of a failed result.
Node tree(std::string_view text) {
  auto parsed = encoding::parse_toml(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Node::table();
}

// The fold is held as a function so that one table can mix cases for different folds.
struct FoldCase {
  std::string name;
  std::function<void(Node&)> fold;
  std::string before;
  std::string after;  // compared as trees: key order counts
};

void run(const std::vector<FoldCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node root = tree(c.before);
    c.fold(root);
    // The expected text is parsed and printed as well, so blank lines and spacing in the cases do
    // not matter. Key order does, because the printer follows the tree.
    EXPECT_EQ(encoding::print_toml(root), encoding::print_toml(tree(c.after)));
  }
}

TEST(Folds, RenamedAndIdleBrightness) {
  // fold_renamed takes midi_thru out of usb in each case that has it, even if its value then goes
  // nowhere, and leaves the usb table behind even when empty. fold_idle_brightness overwrites an
  // existing key where it stands and appends a missing one at the end, which is why the order
  // differs between its cases. Neither checks the type of the value it copies.
  run({
      {"midi_thru moves into a new midi table", fold_renamed, "schema_version = 1\n[usb]\nmidi_thru = true\n",
       "schema_version = 1\n[usb]\n[midi]\nusb_to_trs = true\n"},
      {"an existing usb_to_trs wins", fold_renamed,
       "[usb]\nmidi_thru = false\nmsc_enabled = true\n[midi]\nusb_to_trs = true\n",
       "[usb]\nmsc_enabled = true\n[midi]\nusb_to_trs = true\n"},
      {"a midi key that is no table drops the value", fold_renamed, "midi = 3\n[usb]\nmidi_thru = 7\n",
       "midi = 3\n[usb]\n"},
      {"nothing to move", fold_renamed, "[usb]\nname = \"KORVEN\"\n", "[usb]\nname = \"KORVEN\"\n"},
      {"idle follows brightness", fold_idle_brightness, "[led]\nidle_brightness = 20\nbrightness = 80\n",
       "[led]\nidle_brightness = 80\nbrightness = 80\n"},
      {"idle without brightness becomes 60", fold_idle_brightness, "[led]\ndemo = true\n",
       "[led]\ndemo = true\nidle_brightness = 60\n"},
      {"a brightness of another type is copied as it is", fold_idle_brightness, "[led]\nbrightness = \"x\"\n",
       "[led]\nbrightness = \"x\"\nidle_brightness = \"x\"\n"},
      {"no led table", fold_idle_brightness, "schema_version = 1\n", "schema_version = 1\n"},
  });
}

// Builds the key tables that a solid ambient is expected to turn into when the preset has no keys:
// all 24 in note mode on channel 10, differing only in id and note.
std::string all_keys_with_idle(std::string_view colour) {
  const char* ids[] = {"pad:1:1", "pad:1:2", "pad:1:3", "pad:1:4", "pad:2:1", "pad:2:2", "pad:2:3", "pad:2:4",
                       "pad:3:1", "pad:3:2", "pad:3:3", "pad:3:4", "pad:4:1", "pad:4:2", "pad:4:3", "pad:4:4",
                       "fn:1",    "fn:2",    "fn:3",    "fn:4",    "ch:1",    "ch:2",    "ch:3",    "ch:4"};
  // Matched to `ids` by position, so both arrays must be changed together. Rows are listed from
  // the top while notes start at the bottom: entry 4 is pad:2:1 with note 44, entry 12 is pad:4:1
  // with note 36.
  const int notes[] = {48, 49, 50, 51, 44, 45, 46, 47, 40, 41, 42, 43, 36, 37, 38, 39, 52, 53, 54, 55, 56, 57, 58, 59};
  std::string out;
  for (int i = 0; i < 24; ++i) {
    out += "[[preset.key]]\nid = \"" + std::string(ids[i]) + "\"\nmode = \"note\"\nchannel = 10\nnote = " +
           std::to_string(notes[i]) + "\n[preset.key.led]\nidle = \"" + std::string(colour) + "\"\n";
  }
  return out;
}

TEST(Folds, SolidGround) {
  std::string existing_keys = all_keys_with_idle("#102030");
  // pad:1:1 is written in CC mode with a colour of its own; it keeps everything but the idle colour.
  std::string cc_first = "[[preset]]\nname = \"P\"\n[preset.ambient]\nkind = \"solid\"\ncolor = \"#102030\"\n"
                         "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"cc\"\ncc = 7\n[preset.key.led]\nidle = \"#000000\"\n"
                         "pressed = \"#FFFFFF\"\n";
  // Expected result: the ambient table is gone, pad:1:1 keeps its mode, cc and pressed colour, and
  // its idle colour is replaced. The generated keys are appended from pad:1:2 on, so the key
  // already present is not added twice.
  std::string cc_first_after = "[[preset]]\nname = \"P\"\n[[preset.key]]\nid = \"pad:1:1\"\nmode = \"cc\"\ncc = 7\n"
                               "[preset.key.led]\nidle = \"#102030\"\npressed = \"#FFFFFF\"\n" +
                               existing_keys.substr(existing_keys.find("[[preset.key]]\nid = \"pad:1:2\""));
  // A solid ambient without a colour counts as #FFFFFF. In the last case there is no list to put
  // keys into, so the ambient is removed and the odd value stays for the record read to judge.
  run({
      {"solid without colour or keys", fold_solid_ground, "[[preset]]\n[preset.ambient]\nkind = \"solid\"\n",
       "[[preset]]\n" + all_keys_with_idle("#FFFFFF")},
      {"an existing key keeps its mode", fold_solid_ground, cc_first, cc_first_after},
      {"a wave is left alone", fold_solid_ground, "[[preset]]\n[preset.ambient]\nkind = \"wave\"\n",
       "[[preset]]\n[preset.ambient]\nkind = \"wave\"\n"},
      {"kind is matched exactly", fold_solid_ground, "[[preset]]\n[preset.ambient]\nkind = \"Solid\"\n",
       "[[preset]]\n[preset.ambient]\nkind = \"Solid\"\n"},
      {"a key list that is no array loses only the ambient", fold_solid_ground,
       "[[preset]]\nkey = 5\n[preset.ambient]\nkind = \"solid\"\n", "[[preset]]\nkey = 5\n"},
  });
}

// Covers both uses of the shift mode: with a shift_preset the key is current and stays as it is,
// without one it is old and becomes `none`. The three old oled keys disappear without a notice,
// unlike everything removed from a preset key.
TEST(Folds, StripLegacy) {
  const std::string sentence = " The SHIFT layer is gone from the firmware; move its assignments to another preset.";
  Node root = tree(
      "schema_version = 1\n"
      "[oled]\ncontrast = 9\nsoftkey = 1\nmenu = true\nshow_values = false\n"
      "[[preset]]\n"
      "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\nshift_preset = 2\n"
      "[[preset.key]]\nid = \"pad:1:2\"\nmode = \"shift\"\n[preset.key.shift]\nnote = 3\n"
      "[preset.key.led]\nidle = \"#000000\"\nshift_idle = \"#FFFFFF\"\nshift_pressed = \"#FF0000\"\n"
      "[[preset]]\nkey = [1, {id = \"fn:1\", shift = 2}]\n");
  auto notices = strip_legacy(root);
  const std::vector<Issue> expected{
      {"H01", "preset[0].key[1].mode", "`mode = \"shift\"` was read as `none`; the key now does nothing." + sentence},
      {"H01", "preset[0].key[1].shift", "`[preset.key.shift]` was dropped." + sentence},
      {"H01", "preset[0].key[1].led.shift_idle",
       "`shift_idle` was dropped: LEDs have no SHIFT colours any more." + sentence},
      {"H01", "preset[0].key[1].led.shift_pressed",
       "`shift_pressed` was dropped: LEDs have no SHIFT colours any more." + sentence},
      {"H01", "preset[1].key[1].shift", "`[preset.key.shift]` was dropped." + sentence},
  };
  // The order is fixed: presets and keys as they stand in the text and, within a key, first the
  // mode, then the shift table, then the led colours.
  EXPECT_EQ(notices, expected);
  EXPECT_EQ(encoding::print_toml(root),
            encoding::print_toml(tree("schema_version = 1\n[oled]\ncontrast = 9\n[[preset]]\n"
                                      "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\nshift_preset = 2\n"
                                      "[[preset.key]]\nid = \"pad:1:2\"\nmode = \"none\"\n"
                                      "[preset.key.led]\nidle = \"#000000\"\n"
                                      "[[preset]]\nkey = [1, {id = \"fn:1\"}]\n")));
}

}  // namespace
}  // namespace korven::config
