// The OLED frame: page layout, clipping of every primitive, text cells, double size, softkeys and
// the whole-frame shift.
#include "ko_oled.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ko_font.h"

namespace {

// Takes x 0 to 127 and y 0 to 63 and checks neither. Each byte holds eight rows with the lowest
// bit on top: (3, 10) is bit 2 of byte 131.
bool lit(const ko_frame& f, int x, int y) {
  return (f.px[(y / 8) * 128 + x] >> (y & 7)) & 1;
}

// Columns (x) that hold any lit pixel.
std::vector<int> lit_columns(const ko_frame& f) {
  // Ascending and without repeats, since the scan leaves a column at its first lit pixel; the
  // tests rely on this for front() and back().
  std::vector<int> xs;
  for (int x = 0; x < 128; x++)
    for (int y = 0; y < 64; y++)
      if (lit(f, x, y)) {
        xs.push_back(x);
        break;
      }
  return xs;
}

int lit_count(const ko_frame& f) {
  int n = 0;
  for (uint8_t b : f.px) n += __builtin_popcount(b);
  return n;
}

ko_frame blank() {
  ko_frame f;
  std::memset(&f, 0, sizeof f);
  return f;
}

TEST(OledFrame, PixelsAreBitsOfPageMajorBytes) {
  ko_frame f = blank();
  ko_pixel(&f, 3, 10, true);
  EXPECT_EQ(f.px[128 + 3], 1 << 2);
  EXPECT_EQ(f.changed, 1);
  ko_pixel(&f, 3, 10, false);
  EXPECT_EQ(f.px[128 + 3], 0);
  // Off the screen nothing is drawn and nothing is marked as changed.
  f.changed = 0;
  // Without the x check this would land in byte 128, the left edge of the next page; y 64 would
  // index byte 1024, just past the 1024 bytes a 128 by 64 screen takes.
  ko_pixel(&f, 128, 0, true);
  ko_pixel(&f, 0, 64, true);
  EXPECT_EQ(lit_count(f), 0);
  EXPECT_EQ(f.changed, 0);
  ko_clear(&f);
  EXPECT_EQ(f.changed, 1);
}

TEST(OledFrame, LinesAndRectanglesClip) {
  struct Case {
    const char* what;
    void (*draw)(ko_frame*);
    int count;
    std::vector<int> columns;
  };
  const Case cases[] = {
      {"hline 120..200",
       [](ko_frame* f) { ko_hline(f, 120, 200, 5, true); },
       8,
       {120, 121, 122, 123, 124, 125, 126, 127}},
      {"hline backwards", [](ko_frame* f) { ko_hline(f, 10, 9, 5, true); }, 0, {}},
      {"hline below", [](ko_frame* f) { ko_hline(f, 0, 10, 64, true); }, 0, {}},
      {"rect across a page", [](ko_frame* f) { ko_fill_rect(f, 2, 6, 2, 4, true); }, 8, {2, 3}},
      {"rect from off the top left", [](ko_frame* f) { ko_fill_rect(f, -3, -3, 5, 5, true); }, 4, {0, 1}},
      {"rect past the corner", [](ko_frame* f) { ko_fill_rect(f, 126, 62, 9, 9, true); }, 4, {126, 127}},
      {"rect of width 0", [](ko_frame* f) { ko_fill_rect(f, 5, 5, 0, 3, true); }, 0, {}},
      {"rect of negative height", [](ko_frame* f) { ko_fill_rect(f, 5, 5, 3, -1, true); }, 0, {}},
  };
  for (const Case& c : cases) {
    ko_frame f = blank();
    c.draw(&f);
    // Clipping must keep the part on screen, not move or drop the shape: the 5 by 5 rectangle at
    // -3 leaves x and y 0 to 1, so 4 pixels.
    EXPECT_EQ(lit_count(f), c.count) << c.what;
    EXPECT_EQ(lit_columns(f), c.columns) << c.what;
  }
  ko_frame f = blank();
  ko_fill_rect(&f, 0, 0, 128, 64, true);
  ko_fill_rect(&f, 1, 1, 126, 62, false);
  // A border one pixel thick remains: top and bottom rows of 128, and 62 more on each side, 380 in
  // all.
  EXPECT_EQ(lit_count(f), 2 * 128 + 2 * 62);
}

TEST(OledText, CellsAreGlyphAndOneBlankColumn) {
  ko_frame f = blank();
  ko_text(&f, 2, 3, "A", false);
  EXPECT_EQ(std::memcmp(&f.px[3 * 128 + 12], FONT['A' - 32], 5), 0);
  EXPECT_EQ(f.px[3 * 128 + 17], 0);
  ko_text(&f, 0, 0, "A", true);
  // ~ works on int, so without the cast the high bits would be set and no comparison could match.
  for (int k = 0; k < 5; k++) EXPECT_EQ(f.px[k], (uint8_t)~FONT['A' - 32][k]);
  EXPECT_EQ(f.px[5], 0xFF);  // the blank column is lit too in an inverted cell
}

TEST(OledText, ClippingAtTheGridEdges) {
  struct Case {
    int column, line;
    const char* text;
    std::vector<int> cells;  // text columns that hold something
  };
  // 21 cells of 6 pixels fill x 0 to 125. A character outside them is dropped on its own: from -2,
  // "ABC" shows just its C in cell 0, and from 18 the Z would be cell 21.
  const Case cases[] = {
      {20, 0, "AB", {20}}, {21, 0, "A", {}}, {-2, 0, "ABC", {0}},           {0, 8, "A", {}},
      {0, -1, "A", {}},    {0, 0, "", {}},   {18, 7, "WXYZ", {18, 19, 20}},
  };
  for (const Case& c : cases) {
    ko_frame f = blank();
    ko_text(&f, c.column, c.line, c.text, false);
    std::vector<int> cells;
    for (int col = 0; col < 21; col++) {
      for (int k = 0; k < 6; k++) {
        // The line check comes first, as lines -1 and 8 would index outside px.
        if (c.line >= 0 && c.line < 8 && f.px[c.line * 128 + 6 * col + k]) {
          cells.push_back(col);
          break;
        }
      }
    }
    EXPECT_EQ(cells, c.cells) << c.column << "," << c.line << " " << c.text;
    if (c.cells.empty()) {
      EXPECT_EQ(lit_count(f), 0);
    }
  }
}

TEST(OledText, CodesOutsideTheFontAreQuestionMarks) {
  for (char c : {'\xC8', '\n', '\x7F'}) {
    ko_frame a = blank(), b = blank();
    char s[2] = {c, 0};
    ko_text(&a, 0, 0, s, false);
    ko_text(&b, 0, 0, "?", false);
    EXPECT_EQ(std::memcmp(a.px, b.px, sizeof a.px), 0) << int(c);
  }
  EXPECT_EQ(ko_glyph(200), ko_glyph('?'));
  EXPECT_EQ(ko_glyph(10), ko_glyph('?'));
  EXPECT_EQ(ko_glyph('~'), FONT['~' - 32]);
}

TEST(OledText, RightAlignedEndsBeforeTheEndColumn) {
  ko_frame f = blank();
  // The end column is exclusive: two characters ending at 21 take cells 19 and 20.
  ko_text_right(&f, 21, 2, "ab", false);
  EXPECT_EQ(std::memcmp(&f.px[2 * 128 + 6 * 19], FONT['a' - 32], 5), 0);
  EXPECT_EQ(std::memcmp(&f.px[2 * 128 + 6 * 20], FONT['b' - 32], 5), 0);
  ko_frame g = blank();
  ko_text_right(&g, 2, 0, "wxyz", false);  // starts at column -2: only y and z
  EXPECT_EQ(lit_columns(g).front(), 0);
  EXPECT_EQ(std::memcmp(&g.px[0], FONT['y' - 32], 5), 0);
  ko_frame h = blank();
  ko_text_right(&h, 21, 8, "a", false);
  EXPECT_EQ(lit_count(h), 0);
}

TEST(OledText, DoubleSizeSpreadsEachPixelToTwoByTwo) {
  ko_frame f = blank();
  ko_text2x(&f, 0, 2, "I", false);
  const uint8_t* g = FONT['I' - 32];
  for (int gx = 0; gx < 5; gx++)
    for (int gy = 0; gy < 8; gy++) {
      bool on = (g[gx] >> gy) & 1;
      for (int d = 0; d < 4; d++)
        EXPECT_EQ(lit(f, 2 * gx + d % 2, 16 + 2 * gy + d / 2), on) << gx << "," << gy;
    }
  // Inverted: the two trailing columns are lit on both pages.
  ko_frame i = blank();
  ko_text2x(&i, 0, 0, "I", true);
  // A doubled cell is 12 wide: 10 columns of glyph, then x 10 and 11 blank.
  EXPECT_EQ(i.px[10], 0xFF);
  EXPECT_EQ(i.px[128 + 11], 0xFF);
}

TEST(OledText, DoubleSizeLimits) {
  ko_frame a = blank();
  ko_text2x(&a, 0, 7, "A", false);
  EXPECT_EQ(lit_count(a), 0);
  ko_frame b = blank();
  ko_text2x(&b, 19, 0, "WW", true);  // one character: x 114 to 125
  std::vector<int> xs = lit_columns(b);
  EXPECT_EQ(xs.front(), 114);
  EXPECT_EQ(xs.back(), 125);
  ko_frame c = blank();
  ko_text2x(&c, 20, 0, "A", false);
  EXPECT_EQ(lit_count(c), 0);
  // From column 1 ten characters fit, the last ending at x 125; an eleventh is not drawn.
  ko_frame d = blank();
  ko_text2x(&d, 1, 0, "WWWWWWWWWWWW", true);
  EXPECT_EQ(lit_columns(d).back(), 125);
  ko_frame e = blank();
  // From column 0 the tenth character ends at x 119; an eleventh would need x 120 to 131.
  ko_text2x(&e, 0, 0, "WWWWWWWWWWWW", true);
  EXPECT_EQ(lit_columns(e).back(), 119);
}

TEST(OledText, SoftkeysAreLitBarsInTheBottomCorners) {
  ko_frame f = blank();
  ko_softkey(&f, 1, "ABCDEFGHIJ");  // a blank and the first 8 letters, ending at x 125
  std::vector<int> xs = lit_columns(f);
  // Nine cells of 6 pixels, 54 in all, put the left end at x 72, which is column 12.
  EXPECT_EQ(xs.front(), 126 - 6 * 9);
  EXPECT_EQ(xs.back(), 125);
  ko_frame expect = blank();
  ko_text(&expect, 12, 7, " ABCDEFGH", true);
  EXPECT_EQ(std::memcmp(f.px, expect.px, sizeof f.px), 0);

  ko_frame l = blank();
  ko_softkey(&l, 0, "back");
  ko_frame want = blank();
  // The left key has its blank after the label, the right one before it.
  ko_text(&want, 0, 7, "back ", true);
  EXPECT_EQ(std::memcmp(l.px, want.px, sizeof l.px), 0);
  ko_frame none = blank();
  ko_softkey(&none, 0, "");
  ko_softkey(&none, 1, nullptr);
  EXPECT_EQ(lit_count(none), 0);
}

TEST(OledShift, MovesRightAndDownAndRefusesOutOfRange) {
  ko_frame base = blank();
  ko_fill_rect(&base, 0, 0, 128, 64, true);
  // On a fully lit frame a real shift would leave a dark edge, so unchanged bytes prove the
  // refusal. In {9, 1} one offset out of range stops both.
  for (auto [dx, dy] : std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {8, 0}, {0, 8}, {9, 1}}) {
    ko_frame f = base;
    f.changed = 0;
    ko_shift(&f, dx, dy);
    EXPECT_EQ(std::memcmp(f.px, base.px, sizeof f.px), 0) << dx << "," << dy;
    EXPECT_EQ(f.changed, 0);
  }
  ko_frame f = blank();
  ko_pixel(&f, 127, 5, true);
  ko_pixel(&f, 0, 5, true);
  ko_shift(&f, 1, 0);
  EXPECT_FALSE(lit(f, 0, 5));
  EXPECT_TRUE(lit(f, 1, 5));
  EXPECT_EQ(lit_count(f), 1);  // column 127 is lost

  ko_frame g = blank();
  ko_pixel(&g, 10, 6, true);   // crosses into the next page
  ko_pixel(&g, 20, 63, true);  // pushed off the bottom
  ko_shift(&g, 2, 3);
  // Row 6 + 3 is 9, which is page 1, bit 1, so bits shifted out of page 0 must carry over.
  EXPECT_TRUE(lit(g, 12, 9));
  EXPECT_EQ(lit_count(g), 1);
  EXPECT_EQ(g.changed, 1);
}

TEST(OledShift, DimOffsetsStayWithinTwoPixels) {
  for (auto& d : DIM_SHIFT) {
    EXPECT_LE(d[0], 2);
    EXPECT_LE(d[1], 2);
  }
  // The OR is 0 just when both offsets are, so the first entry leaves the frame in place.
  EXPECT_EQ(DIM_SHIFT[0][0] | DIM_SHIFT[0][1], 0);
}

}  // namespace
