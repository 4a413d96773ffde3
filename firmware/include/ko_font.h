/* The OLED's text font: 5 x 7 glyphs for the printable ASCII characters, one
 * byte per column with bit 0 at the top; the eighth row stays dark so lines of
 * text do not touch. The page draws with the same table (ui/scripts/gen-font.mjs). */
#ifndef KO_FONT_H
#define KO_FONT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KO_FONT_FIRST 32
#define KO_FONT_LAST 126
#define KO_FONT_GLYPHS (KO_FONT_LAST - KO_FONT_FIRST + 1)
#define KO_FONT_WIDTH 5

extern const uint8_t FONT[KO_FONT_GLYPHS][KO_FONT_WIDTH];

/* The glyph of a character; anything outside 32 to 126 is drawn as '?'. */
const uint8_t* ko_font_glyph(char c);

#ifdef __cplusplus
}
#endif

#endif
