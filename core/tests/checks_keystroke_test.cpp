/*
 * Pins down keystroke parsing at two levels: the lookups of single names, then whole texts joined
 * by plus signs. The lookups take lower-case names only, while the parser accepts either case and
 * spaces around the parts. Refusals are compared by their full message, which also fixes which
 * fault is reported when a text has several.
 */
#include "config/keystroke.hpp"

#include <gtest/gtest.h>

namespace korven::config {
namespace {

TEST(KeyNames, UsageTable) {
  struct Case {
    std::string_view name;
    int usage;  // -1: not a key
  };
  // Function keys take one or two digits, so "f01" equals "f1" but "f001" is no key, and "f" alone
  // is the letter. Usages are not continuous: f12 is 0x45 and f13 is 0x68.
  const Case cases[] = {
      {"a", 0x04},   {"z", 0x1D},      {"1", 0x1E},         {"9", 0x26},          {"0", 0x27},
      {"f1", 0x3A},  {"f01", 0x3A},    {"f09", 0x42},       {"f12", 0x45},        {"f13", 0x68},
      {"f24", 0x73}, {"f0", -1},       {"f00", -1},         {"f25", -1},          {"f99", -1},
      {"f001", -1},  {"f", 0x09},      {"enter", 0x28},     {"return", 0x28},     {"esc", 0x29},
      {"[", 0x2F},   {"]", 0x30},      {"\\", 0x31},        {"'", 0x34},          {"`", 0x35},
      {"up", 0x52},  {"printscreen", 0x46}, {"-", -1},      {"=", -1},            {";", -1},
      {",", -1},     {".", -1},        {"/", -1},           {"ctrl", -1},         {"A", -1},
      {"Enter", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    auto usage = key_usage(c.name);
    if (c.usage < 0) {
      EXPECT_FALSE(usage.has_value()) << c.name;
    } else {
      // The dereference below needs a value, so a missing one ends the test here.
      ASSERT_TRUE(usage.has_value()) << c.name;
      EXPECT_EQ(*usage, c.usage) << c.name;
    }
  }
}

TEST(KeyNames, ModifierTable) {
  EXPECT_EQ(modifier_of("control"), "ctrl");
  EXPECT_EQ(modifier_of("option"), "alt");
  EXPECT_EQ(modifier_of("win"), "gui");
  EXPECT_EQ(modifier_of("command"), "gui");
  EXPECT_EQ(modifier_of("shift"), "shift");
  // Folding case is left to the caller, as the parser's "CMD+Q" row shows.
  EXPECT_FALSE(modifier_of("Ctrl"));
  EXPECT_FALSE(modifier_of(""));
  EXPECT_FALSE(modifier_of("super"));
}

TEST(ParseKeystroke, Valid) {
  struct Case {
    std::string_view text;
    std::vector<std::string> modifiers;
    std::string key;
  };
  // Modifiers come back under their common name, so "CMD" gives "gui", but the key keeps its
  // spelling in lower case: "Return" stays "return" and "f01" is not shortened. The key may also
  // come before its modifiers.
  const Case cases[] = {
      {"ctrl+shift+s", {"ctrl", "shift"}, "s"},
      {"CMD+Q", {"gui"}, "q"},
      {" ctrl +\ta\t", {"ctrl"}, "a"},
      {"a+ctrl", {"ctrl"}, "a"},
      {"f13", {}, "f13"},
      {"f01", {}, "f01"},
      {"option+Return", {"alt"}, "return"},
      {"\xC2\xA0" "alt+x\xE3\x80\x80", {"alt"}, "x"},  // no-break and ideographic spaces
  };
  for (const auto& c : cases) {
    auto parsed = parse_keystroke(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(ParseKeystroke, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A second non-modifier is refused before its name is looked up, so "a+zz" reports too many keys
  // while "zz+a" reports the unknown name. Repeats are found by meaning: cmd and command are both
  // gui, and the message names the later one in lower case. A single space is not an empty
  // keystroke but one with an empty part.
  const Case cases[] = {
      {"", "keystroke is empty"},
      {"ctrl+", "keystroke `ctrl+` has an empty part"},
      {"+a", "keystroke `+a` has an empty part"},
      {"ctrl++a", "keystroke `ctrl++a` has an empty part"},
      {" ", "keystroke ` ` has an empty part"},
      {"ctrl+alt", "keystroke `ctrl+alt` has no non-modifier key"},
      {"a+b", "keystroke `a+b` has more than one non-modifier key"},
      {"zz+a", "keystroke `zz+a` uses the unknown key name `zz`"},
      {"a+zz", "keystroke `a+zz` has more than one non-modifier key"},
      {"cmd+command+x", "keystroke `cmd+command+x` repeats the modifier `command`"},
      {"ctrl+Control+a", "keystroke `ctrl+Control+a` repeats the modifier `control`"},
      {"f25", "keystroke `f25` uses the unknown key name `f25`"},
      {"f0", "keystroke `f0` uses the unknown key name `f0`"},
      {"Ctrl+MINUS+-", "keystroke `Ctrl+MINUS+-` has more than one non-modifier key"},
      {"ctrl+-", "keystroke `ctrl+-` uses the unknown key name `-`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_keystroke(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

}  // namespace
}  // namespace korven::config
