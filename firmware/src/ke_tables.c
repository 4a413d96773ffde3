/*
 * Supplies constant data and small integer helpers for drawing key lights: where each LED sits,
 * how the scenes are set up, and how a colour is mixed and stored. ke_key_x and ke_key_y turn an
 * LED index into a position, and ke_distance builds on both. ke_blend packs its colour with red in
 * the low byte, the order in which ke_put unpacks it into a frame. No state is kept, so calls may
 * come in any order.
 */
#include <string.h>

#include "ke_effects.h"
#include "ke_internal.h"

const int16_t COL_X[4] = {-84, -28, 28, 84};
const int16_t PAD_ROW_Y[4] = {151, 107, 63, 19};
/* LED indices round the edge of the 4 by 4 pad, each a neighbour of the one before; the last, 4,
   touches the first, 0, so a walk can wrap. The inner LEDs 5, 6, 9 and 10 are left out. */
const uint8_t RIM[KE_RIM] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};

/* Computed in double precision, as the page computes it. */
const uint8_t RAISED_COS[256] = {
    0,   0,   0,   0,   1,   1,   1,   2,   2,   3,   4,   5,   5,   6,   7,   9,   10,  11,  12,  14,
    15,  17,  18,  20,  21,  23,  25,  27,  29,  31,  33,  35,  37,  40,  42,  44,  47,  49,  52,  54,
    57,  59,  62,  65,  67,  70,  73,  76,  79,  82,  85,  88,  90,  93,  97,  100, 103, 106, 109, 112,
    115, 118, 121, 124, 127, 131, 134, 137, 140, 143, 146, 149, 152, 155, 158, 162, 165, 167, 170, 173,
    176, 179, 182, 185, 188, 190, 193, 196, 198, 201, 203, 206, 208, 211, 213, 215, 218, 220, 222, 224,
    226, 228, 230, 232, 234, 235, 237, 238, 240, 241, 243, 244, 245, 246, 248, 249, 250, 250, 251, 252,
    253, 253, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255, 254, 254, 254, 253, 253, 252, 251, 250,
    250, 249, 248, 246, 245, 244, 243, 241, 240, 238, 237, 235, 234, 232, 230, 228, 226, 224, 222, 220,
    218, 215, 213, 211, 208, 206, 203, 201, 198, 196, 193, 190, 188, 185, 182, 179, 176, 173, 170, 167,
    165, 162, 158, 155, 152, 149, 146, 143, 140, 137, 134, 131, 128, 124, 121, 118, 115, 112, 109, 106,
    103, 100, 97,  93,  90,  88,  85,  82,  79,  76,  73,  70,  67,  65,  62,  59,  57,  54,  52,  49,
    47,  44,  42,  40,  37,  35,  33,  31,  29,  27,  25,  23,  21,  20,  18,  17,  15,  14,  12,  11,
    10,  9,   7,   6,   5,   5,   4,   3,   2,   2,   1,   1,   1,   0,   0,   0};

/* Expands to a braced initialiser, so it works only where one is allowed. 0x7C40FF gives the bytes
   0x7C, 0x40, 0xFF. */
#define RGB(hex) \
  { (uint8_t)((hex) >> 16), (uint8_t)((hex) >> 8), (uint8_t)(hex) }

/* Each scene: ambient {period_ms, length, color, color2, kind, direction, period_beats}, then its
 * press effect {kind, color_given, color2_given, width, color, color2, speed, decay_ms}. */
const ke_scene_light SCENES[KE_SCENES] = {
    {{5000, 150, RGB(0x7C40FF), RGB(0x06021A), KC_AMBIENT_WAVE, KC_DIR_UP, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 34, RGB(0xB8FFFF), RGB(0x8A34FF), 160, 2600}},
    {{3200, 90, RGB(0x30B8FF), RGB(0x020614), KC_AMBIENT_WAVE, KC_DIR_OUT, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 26, RGB(0xFFFFFF), RGB(0x2060FF), 220, 1800}},
    {{1000, 200, RGB(0xFFFFFF), RGB(0x020408), KC_AMBIENT_WAVE, KC_DIR_RIGHT, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 26, RGB(0xFFFFFF), RGB(0x4868A8), 240, 1500}},
    {{2600, 110, RGB(0xFF4A00), RGB(0x120200), KC_AMBIENT_WAVE, KC_DIR_UP, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 30, RGB(0xFFD080), RGB(0xFF1800), 200, 1800}},
    {{6000, 170, RGB(0x00FFA0), RGB(0x0A0418), KC_AMBIENT_WAVE, KC_DIR_RIGHT, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 34, RGB(0xC0FFF0), RGB(0x7A30FF), 180, 2400}},
    {{1200, 120, RGB(0xB0E4FF), RGB(0x3A6BFF), KC_AMBIENT_SPARKLE, KC_DIR_UP, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 22, RGB(0xE8F8FF), RGB(0x2A50FF), 260, 1300}},
    {{900, 260, RGB(0xFF1040), RGB(0x0A0004), KC_AMBIENT_WAVE, KC_DIR_DOWN, 0},
     {KC_EFFECT_CROSS, 1, 1, 18, RGB(0xFFD0C0), RGB(0xE00030), 360, 1000}},
    {{1000, 120, RGB(0xFFD070), RGB(0xFF6010), KC_AMBIENT_SPARKLE, KC_DIR_UP, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 22, RGB(0xFFF0C0), RGB(0xFF6000), 260, 1300}},
    {{5000, 120, RGB(0xFFE6C8), RGB(0x080604), KC_AMBIENT_BREATHE, KC_DIR_UP, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 30, RGB(0xFFFFFF), RGB(0xFFB060), 200, 2000}},
    {{800, 300, RGB(0x00FFD0), RGB(0x00080A), KC_AMBIENT_WAVE, KC_DIR_UP, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 24, RGB(0xE0FFF8), RGB(0x00A0FF), 240, 1500}},
    {{4000, 110, RGB(0x6A50FF), RGB(0x04020E), KC_AMBIENT_WAVE, KC_DIR_IN, 0},
     {KC_EFFECT_CROSS, 1, 1, 20, RGB(0xB8FFFF), RGB(0x8A34FF), 300, 1400}},
    {{1200, 200, RGB(0xA0E8FF), RGB(0x000410), KC_AMBIENT_WAVE, KC_DIR_LEFT, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 22, RGB(0xFFFFFF), RGB(0x3060FF), 280, 1300}},
    {{7000, 220, RGB(0xFF6A30), RGB(0x1A0418), KC_AMBIENT_WAVE, KC_DIR_DOWN, 0},
     {KC_EFFECT_RIPPLE, 1, 1, 30, RGB(0xFFE0B0), RGB(0xFF3060), 180, 2200}},
    {{700, 250, RGB(0x3A70FF), RGB(0x020410), KC_AMBIENT_WAVE, KC_DIR_OUT, 0},
     {KC_EFFECT_CROSS, 1, 1, 16, RGB(0xFFFFFF), RGB(0x6080FF), 400, 900}}};

const kc_ambient DEMO_LIGHT = {10000, 120, RGB(0x000000), RGB(0x000000), KC_AMBIENT_SHOWCASE, KC_DIR_UP, 0};

/* Pad LEDs and the later ones both run across in fours: LED 6 is in column 2, x 28, and LED 21
   gives (21 - 16) % 4 = 1, x -28. */
int32_t ke_key_x(uint8_t led) {
  if (led < 16) return COL_X[led % 4];
  return COL_X[(led - 16) % 4];
}

int32_t ke_key_y(uint8_t led) {
  if (led < 16) return PAD_ROW_Y[led / 4];
  return led < 20 ? KE_FN_Y : KE_CH_Y;
}

uint16_t ke_distance(uint8_t a, uint8_t b) {
  int64_t dx = ke_key_x(a) - ke_key_x(b), dy = ke_key_y(a) - ke_key_y(b);
  /* From LED 0 to LED 5, dx is -56 and dy is 44, so the result is the root of 5072, about 71. */
  return (uint16_t)klc_isqrt64((uint64_t)(dx * dx + dy * dy));
}

/* m must be 0 to 255, since 255 - m is unsigned: 255 gives color, 0 gives color2. Channels 200 and
   100 at m = 128 give (100 * 127 + 200 * 128) / 255 = 150. */
uint32_t ke_blend(kc_rgb color, kc_rgb color2, uint32_t m) {
  uint32_t r = (color2.r * (255 - m) + color.r * m) / 255;
  uint32_t g = (color2.g * (255 - m) + color.g * m) / 255;
  uint32_t b = (color2.b * (255 - m) + color.b * m) / 255;
  return r | g << 8 | b << 16;
}

void ke_put(ka_led_frame* frame, unsigned led, uint32_t colour) {
  frame->rgb[3 * led] = (uint8_t)colour;
  frame->rgb[3 * led + 1] = (uint8_t)(colour >> 8);
  frame->rgb[3 * led + 2] = (uint8_t)(colour >> 16);
}

/* Divides by 255 but drops results below 8 to zero: 2039 gives 0, 2040 gives 8. */
uint32_t ke_level_floor(uint32_t product) {
  return product < 2040 ? 0 : product / 255;
}
