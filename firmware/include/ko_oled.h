/* The OLED's frame buffer and its drawing: 128 x 64 pixels in 8 pages of 128
 * columns (bit y & 7 of byte (y / 8) * 128 + x, bit 0 the top row of a page, 1
 * lit), text on a grid of 21 columns by 8 lines in the 5 x 8 font, double-size
 * text, softkey labels and a whole-frame shift. Every primitive clips. */
#ifndef KO_OLED_H
#define KO_OLED_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KO_WIDTH 128
#define KO_HEIGHT 64
#define KO_BYTES 1024
#define KO_COLUMNS 21
#define KO_LINES 8

typedef struct ko_frame {
  uint8_t px[KO_BYTES];
  uint8_t changed; /* set by every drawing; the consumer clears it once it showed the frame */
} ko_frame;

/* The start splash, in the frame layout. */
extern const uint8_t KO_LOGO[KO_BYTES];
/* Offsets (dx, dy) a dimmed picture moves through, one a minute, against burn-in. */
extern const uint8_t DIM_SHIFT[6][2];

void ko_clear(ko_frame* f);
void ko_pixel(ko_frame* f, unsigned x, unsigned y, bool on);
void ko_hline(ko_frame* f, unsigned x0, unsigned x1, unsigned y, bool on);
void ko_fill_rect(ko_frame* f, int x, int y, int w, int h, bool on);
/* The five column bytes of a character code; '?' for codes outside 32 to 126. */
const uint8_t* ko_glyph(unsigned code);
void ko_text(ko_frame* f, int column, int line, const char* text, bool inverted);
void ko_text2x(ko_frame* f, int column, int line, const char* text, bool inverted);
/* Text whose last character ends just before end_column. */
void ko_text_right(ko_frame* f, int end_column, int line, const char* text, bool inverted);
/* A label of the bottom line as a lit bar: side 0 left, 1 right; cut to 8 characters. */
void ko_softkey(ko_frame* f, int side, const char* text);
/* Moves the picture right by dx and down by dy pixels (each 0-7, not both 0). */
void ko_shift(ko_frame* f, unsigned dx, unsigned dy);

#ifdef __cplusplus
}
#endif

#endif
