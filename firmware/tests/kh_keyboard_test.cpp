/*
 * Checks how keystroke names, single characters and macro texts turn into USB keyboard modifiers
 * and usage codes. Macros are tested twice: kh_macro_check decides whether a text is acceptable,
 * while kh_macro_step_in walks through a text and yields one report or wait per call. The walk is
 * also run on text the check would refuse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kh_keyboard.h"

namespace {

// Modifiers are a bit mask: ctrl 1, shift 2, option 4, cmd or win 8, so cmd+option+escape gives
// 0x0C. A keystroke needs exactly one key besides its modifiers, and a repeated modifier fails
// even under another name.
TEST(Keystrokes, Parse) {
  struct Case {
    const char* text;
    bool ok;
    int mods;
    int usage;
  } cases[] = {
      {" Ctrl + Shift + A ", true, 0x03, 4},
      {"cmd+option+escape", true, 0x0C, 41},
      {"f13", true, 0, 104},
      {"F12", true, 0, 69},
      {"f24", true, 0, 115},
      {"0", true, 0, 39},
      {"win+[", true, 0x08, 47},
      {"\tspace", true, 0, 44},
      {"f25", false, 0, 0},
      {"f0", false, 0, 0},
      {"ctrl+control+a", false, 0, 0},
      {"a+b", false, 0, 0},
      {"ctrl+", false, 0, 0},
      {"ctrl", false, 0, 0},
      {"ctrl+shift", false, 0, 0},
      {"", false, 0, 0},
      {"ctrl+abcdefghijklmnop", false, 0, 0},
      {"hyper+a", false, 0, 0},
  };
  for (const auto& c : cases) {
    // No case expects 0xEE, so a parse that reports success without writing its results fails
    // here.
    uint8_t m = 0xEE, u = 0xEE;
    EXPECT_EQ(kh_keystroke_parse(c.text, &m, &u), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.mods) << c.text;
      EXPECT_EQ(u, c.usage) << c.text;
    }
  }
}

// The same character can need another key in another layout: '@' is shift with usage 31 in layout
// 0 and plain usage 47 in layout 1.
TEST(Keystrokes, CharacterTables) {
  struct Case {
    char c;
    int layout;
    int mods;
    int usage;
  } cases[] = {{'@', 1, 0, 47}, {'"', 1, 2, 31}, {'@', 0, 2, 31}, {'"', 0, 2, 52}, {')', 0, 2, 39},
               {'(', 0, 2, 38}, {'A', 0, 2, 4},  {'\n', 0, 0, 40}, {'_', 1, 2, 135}, {'z', 1, 0, 29}};
  for (const auto& c : cases) {
    uint8_t m, u;
    ASSERT_TRUE(kh_char_to_usage_in(c.c, (uint8_t)c.layout, &m, &u)) << c.c;
    EXPECT_EQ(m, c.mods) << c.c << " layout " << c.layout;
    EXPECT_EQ(u, c.usage) << c.c << " layout " << c.layout;
  }
  uint8_t m, u;
  EXPECT_FALSE(kh_char_to_usage('\x01', &m, &u));
  EXPECT_FALSE(kh_char_to_usage('\0', &m, &u));
}

// The table holds the limits: waits of 1 to 10000, six keys in a chord, 128 characters in all.
// {wait 000001} is refused although its value is in range.
TEST(Macros, Check) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"hello", true},
      {"{wait 10000}", true},
      {"{wait 0}", false},
      {"{wait 10001}", false},
      {"{wait 000001}", false},
      {"{{x", true},
      {"a}b", true},
      {"{ctrl+c}", true},
      {"{a+b+c+d+e+f}", true},
      {"{a+b+c+d+e+f+g}", false},
      {"{a+a}", false},
      {"{shift}", false},
      {"{ctrl+c", false},
      {"", false},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"tab\there", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kh_macro_check(c.text.data(), c.text.size()), c.ok) << c.text;
}

// Writes each report as its eight bytes in decimal and each wait by its length. The position in
// pos carries the walk from call to call, and the guard stops a walk that never reaches its end.
std::vector<std::string> steps(const std::string& m, uint8_t layout = 0) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (int guard = 0; guard < 100; guard++) {
    uint8_t r[8];
    uint16_t wait = 0;
    int s = kh_macro_step_in(m.data(), m.size(), layout, &pos, r, &wait);
    if (s == KH_STEP_END) break;
    if (s == KH_STEP_WAIT) {
      out.push_back("wait " + std::to_string(wait));
      continue;
    }
    std::string t;
    for (int i = 0; i < 8; i++) t += (i ? " " : "") + std::to_string(r[i]);
    out.push_back(t);
  }
  return out;
}

TEST(Macros, Steps) {
  EXPECT_EQ(steps("{{x"), (std::vector<std::string>{"2 0 47 0 0 0 0 0", "0 0 27 0 0 0 0 0"}));
  EXPECT_EQ(steps("{{", 1), (std::vector<std::string>{"2 0 48 0 0 0 0 0"}));
  EXPECT_EQ(steps("{ctrl+c}{wait 5}a"),
            (std::vector<std::string>{"1 0 6 0 0 0 0 0", "wait 5", "0 0 4 0 0 0 0 0"}));
  // Characters without a key, unknown groups and an unclosed brace yield no step, so just the b is
  // left.
  EXPECT_EQ(steps("\x01{bogus}b{"), (std::vector<std::string>{"0 0 5 0 0 0 0 0"}));
  EXPECT_EQ(steps("{shift+a+b}"), (std::vector<std::string>{"2 0 4 5 0 0 0 0"}));
}

}  // namespace
