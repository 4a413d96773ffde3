/*
 * Draws pixels, rectangles and text into a frame held in memory. The frame is stored in pages:
 * each byte is eight rows of one column, with bit 0 at the top, and a page is one row of KO_WIDTH
 * bytes that also serves as one text line. Text therefore writes whole bytes and replaces what was
 * there, while pixels, lines and rectangles change only their own bits. Whatever draws sets the
 * changed flag, and nothing here clears it.
 */
#include "ko_oled.h"

#include <string.h>

#include "ko_font.h"

const uint8_t DIM_SHIFT[6][2] = {{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}, {2, 2}};

/* Bits 0-3 of a nibble to the bit pairs of a byte: the rows of double-size text. */
static const uint8_t SPREAD[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
                                   0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};

void ko_clear(ko_frame* f) {
  memset(f->px, 0, sizeof f->px);
  f->changed = 1;
}

/* Points outside the frame are ignored; a negative coordinate cast to unsigned becomes huge and
   falls under the same test. Row 13 is bit 5 of page 1. */
void ko_pixel(ko_frame* f, unsigned x, unsigned y, bool on) {
  if (x >= KO_WIDTH || y >= KO_HEIGHT) return;
  uint8_t* b = &f->px[(y >> 3) * KO_WIDTH + x];
  uint8_t bit = (uint8_t)(1u << (y & 7));
  *b = on ? (uint8_t)(*b | bit) : (uint8_t)(*b & ~bit);
  f->changed = 1;
}

/* Both ends are included, unlike the widths in ko_fill_rect. The right end is clipped to the
   frame. */
void ko_hline(ko_frame* f, unsigned x0, unsigned x1, unsigned y, bool on) {
  if (x1 < x0 || y >= KO_HEIGHT || x0 >= KO_WIDTH) return;
  if (x1 >= KO_WIDTH) x1 = KO_WIDTH - 1;
  uint8_t* row = &f->px[(y >> 3) * KO_WIDTH];
  uint8_t bit = (uint8_t)(1u << (y & 7));
  for (unsigned x = x0; x <= x1; x++) row[x] = on ? (uint8_t)(row[x] | bit) : (uint8_t)(row[x] & ~bit);
  f->changed = 1;
}

void ko_fill_rect(ko_frame* f, int x, int y, int w, int h, bool on) {
  if (w <= 0 || h <= 0) return;
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  /* The far edges come from the unclipped x and y, so clipping on the left or top shortens the
     rectangle: x -3 with width 5 covers columns 0 and 1. */
  int x1 = x + w > KO_WIDTH ? KO_WIDTH : x + w, y1 = y + h > KO_HEIGHT ? KO_HEIGHT : y + h;
  if (x0 >= x1 || y0 >= y1) return;
  /* A page at a time: one mask per page covers the rows of the rectangle in it. */
  for (int page = y0 >> 3; page <= (y1 - 1) >> 3; page++) {
    int top = page * 8 > y0 ? page * 8 : y0, bottom = page * 8 + 8 < y1 ? page * 8 + 8 : y1;
    /* For rows 5 to 10 the mask is 0xE0 in page 0 and 0x07 in page 1. */
    uint8_t mask = (uint8_t)(((1u << (bottom - top)) - 1u) << (top & 7));
    uint8_t* row = &f->px[page * KO_WIDTH];
    for (int c = x0; c < x1; c++) row[c] = on ? (uint8_t)(row[c] | mask) : (uint8_t)(row[c] & ~mask);
  }
  f->changed = 1;
}

/* Codes the font lacks are shown as a question mark, so the result can be used without a check.
   The callers read five column bytes from it. */
const uint8_t* ko_glyph(unsigned code) {
  if (code < KO_FONT_FIRST || code > KO_FONT_LAST) code = '?';
  return FONT[code - KO_FONT_FIRST];
}

/* Characters from column on the line; those left of column 0 are skipped, drawing stops
 * after column 20. */
static void text_cells(ko_frame* f, int column, int line, const char* text, bool inverted) {
  uint8_t m = inverted ? 0xFF : 0x00;
  uint8_t* row = &f->px[line * KO_WIDTH];
  bool drew = false;
  for (int c = column; *text && c < KO_COLUMNS; c++, text++) {
    if (c < 0) continue;
    const uint8_t* g = ko_glyph((unsigned char)*text);
    uint8_t* cell = row + 6 * c;
    /* A cell is five glyph columns and one spacing column. The mask flips the spacing too, so
       inverted text forms an unbroken bar. */
    for (int k = 0; k < 5; k++) cell[k] = g[k] ^ m;
    cell[5] = m;
    drew = true;
  }
  if (drew) f->changed = 1;
}

void ko_text(ko_frame* f, int column, int line, const char* text, bool inverted) {
  if (!text || !*text || line < 0 || line >= KO_LINES || column >= KO_COLUMNS) return;
  text_cells(f, column, line, text, inverted);
}

void ko_text2x(ko_frame* f, int column, int line, const char* text, bool inverted) {
  /* The text covers this line and the next, so the last allowed line is KO_LINES - 2. */
  if (!text || !*text || line < 0 || line > KO_LINES - 2 || column < 0 || column >= 20) return;
  uint8_t m = inverted ? 0xFF : 0x00;
  uint8_t* upper = &f->px[line * KO_WIDTH];
  uint8_t* lower = upper + KO_WIDTH;
  int x = 6 * column;
  for (;;) {
    const uint8_t* g = ko_glyph((unsigned char)*text);
    for (int k = 0; k < 5; k++) {
      /* The low nibble holds the upper four rows and goes to the upper page, the high nibble to
         the lower one. A column of 0x41 becomes 0x03 above and 0x30 below, and each is written
         twice for double width. */
      uint8_t u = SPREAD[g[k] & 15] ^ m, l = SPREAD[g[k] >> 4] ^ m;
      upper[x + 2 * k] = upper[x + 2 * k + 1] = u;
      lower[x + 2 * k] = lower[x + 2 * k + 1] = l;
    }
    upper[x + 10] = upper[x + 11] = lower[x + 10] = lower[x + 11] = m;
    /* The last character starts at x 116 at most and so ends at 127. */
    if (!*++text || x >= 105) break;
    x += 12;
  }
  f->changed = 1;
}

void ko_text_right(ko_frame* f, int end_column, int line, const char* text, bool inverted) {
  if (!text || !*text || line < 0 || line >= KO_LINES) return;
  /* The end column is exclusive: four characters ending at 21 start at 17. A text that is too long
     gets a negative start and loses its beginning, not its end. */
  int start = end_column - (int)strlen(text);
  if (start >= KO_COLUMNS) return;
  text_cells(f, start, line, text, inverted);
}

/* Draws an inverted label in the bottom left corner for side 0 and the bottom right for any other
   side, with a blank on its inner edge. Eight characters, the blank and the terminator fill the
   ten bytes exactly. */
void ko_softkey(ko_frame* f, int side, const char* text) {
  if (!text || !*text) return;
  char label[10];
  size_t n = strlen(text);
  if (n > 8) n = 8;
  if (side == 0) {
    memcpy(label, text, n);
    label[n] = ' ';
    label[n + 1] = 0;
    ko_text(f, 0, KO_LINES - 1, label, true);
  } else {
    label[0] = ' ';
    memcpy(label + 1, text, n);
    label[n + 1] = 0;
    ko_text_right(f, KO_COLUMNS, KO_LINES - 1, label, true);
  }
}

/* Moves the picture right by dx and down by dy. Pixels pushed over the edge are lost and the
   uncovered strip is dark. */
void ko_shift(ko_frame* f, unsigned dx, unsigned dy) {
  unsigned both = dx | dy;
  /* The OR is zero only if both shifts are zero, and above 7 as soon as either one is, so one test
     covers both. */
  if (both < 1 || both > 7) return;
  if (dy) {
    for (int x = 0; x < KO_WIDTH; x++) {
      uint64_t col = 0;
      /* The eight pages of a column are joined into 64 bits with the top row lowest, so one left
         shift carries rows across page borders: row 7 moved by one becomes bit 0 of page 1. */
      for (int p = 0; p < 8; p++) col |= (uint64_t)f->px[p * KO_WIDTH + x] << (8 * p);
      col <<= dy;
      for (int p = 0; p < 8; p++) f->px[p * KO_WIDTH + x] = (uint8_t)(col >> (8 * p));
    }
  }
  if (dx) {
    for (int p = 0; p < 8; p++) {
      uint8_t* row = &f->px[p * KO_WIDTH];
      memmove(row + dx, row, KO_WIDTH - dx);
      memset(row, 0, dx);
    }
  }
  f->changed = 1;
}
