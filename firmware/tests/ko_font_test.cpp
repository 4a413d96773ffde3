/*
 * Checks the font table and the lookup over it: bit 7 of each column stays clear, and a code
 * without a glyph gets the question mark's.
 */
#include "ko_font.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(OledFont, EveryGlyphLeavesTheBottomRowDark) {
  for (int g = 0; g < KO_FONT_GLYPHS; g++)
    for (int x = 0; x < KO_FONT_WIDTH; x++) EXPECT_EQ(FONT[g][x] & 0x80, 0) << "glyph " << g + KO_FONT_FIRST;
}

TEST(OledFont, CharactersOutsideTheTableAreQuestionMarks) {
  EXPECT_EQ(ko_font_glyph('A'), FONT['A' - KO_FONT_FIRST]);
  EXPECT_EQ(ko_font_glyph(' ')[2], 0);
  // Compares addresses, not pixels. Where char is signed, '\xe9' is negative, so it tests the
  // lower bound too.
  for (char c : {'\0', '\n', '\x7f', '\xe9'}) EXPECT_EQ(ko_font_glyph(c), ko_font_glyph('?')) << int(c);
  // Printable glyphs other than the space light something, and no two are alike.
  for (int a = 1; a < KO_FONT_GLYPHS; a++) {
    int lit = 0;
    for (int x = 0; x < KO_FONT_WIDTH; x++) lit |= FONT[a][x];
    EXPECT_NE(lit, 0) << a;
    for (int b = a + 1; b < KO_FONT_GLYPHS; b++)
      EXPECT_NE(std::memcmp(FONT[a], FONT[b], KO_FONT_WIDTH), 0) << char(a + 32) << char(b + 32);
  }
}
