/* The four games of the on-unit menu, played on the 4 x 4 pads: WHACK, BRICKS,
 * BEAT and LIGHTS. They run on the engine's 1 ms tick, light the pads and the
 * channel keys and draw their own OLED screen. Randomness is xorshift32, so a
 * game is the same for the same start time. */
#ifndef KG_GAMES_H
#define KG_GAMES_H

#include <stdbool.h>
#include <stdint.h>

#include "ko_oled.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KG_WHACK = 0, KG_BRICKS = 1, KG_BEAT = 2, KG_LIGHTS = 3, KG_GAMES = 4 };
enum { KG_READY = 0, KG_PLAYING = 1, KG_OVER = 2 };
enum { KG_MOLE_NORMAL = 0, KG_MOLE_GOLDEN = 1, KG_MOLE_BOMB = 2 };
enum {
  KG_FB_NONE = 0,
  KG_FB_PERFECT = 1,
  KG_FB_GREAT = 2,
  KG_FB_GOOD = 3,
  KG_FB_GOLD = 4,
  KG_FB_MISS = 5,
  KG_FB_OUCH = 6,
  KG_FB_CLEAR = 7
};
enum { KG_FLASH_NONE = 0, KG_FLASH_BOMB = 1, KG_FLASH_LOST = 2 };

#define KG_BEAT_SLOTS 16
#define KG_LED_BYTES 72 /* 24 LEDs, R, G, B */

typedef struct kg_mole {
  int8_t led; /* -1: the slot is empty */
  uint8_t kind;
  uint32_t at;
  uint16_t life;
} kg_mole;

typedef struct kg_whack {
  kg_mole mole[2];
  uint32_t next, end;
  uint16_t combo, best_combo, hits;
  uint32_t reaction_sum;
  int8_t last_led; /* -1: none */
  uint32_t last_time;
  uint32_t flash_colour;
} kg_whack;

typedef struct kg_bricks {
  uint16_t bricks;
  int32_t x, y;   /* 1/16 pixel */
  int32_t vx, vy; /* 1/16 pixel per 10 ms step */
  int32_t paddle; /* centre, pixels */
  uint32_t step_time, serve;
} kg_bricks;

typedef struct kg_note {
  uint32_t time;
  uint8_t lane, done;
} kg_note;

typedef struct kg_beat {
  kg_note note[KG_BEAT_SLOTS];
  uint32_t start, end, next, spacing;
  uint16_t combo, best_combo;
  uint16_t perfect, great, good, misses;
  uint8_t last_lane;
  uint32_t last_time;
  uint8_t hit_seen;
} kg_beat;

typedef struct kg_lights {
  uint16_t lights, moves, par, level;
  uint8_t last_pad;
  uint8_t clearing;
  uint32_t clear_at;
} kg_lights;

typedef struct kg_state {
  uint8_t game, phase;
  uint32_t rng;
  uint32_t phase_start;
  uint16_t score;
  uint16_t best[KG_GAMES];
  uint8_t lives;
  uint32_t flash_end;
  uint8_t flash_kind;
  uint16_t pads_before; /* pads held at the previous tick: presses are rising edges */
  kg_whack whack;
  kg_bricks bricks;
  kg_beat beat;
  kg_lights lights;
  uint8_t fb_kind; /* KG_FB_* */
  uint16_t fb_value;
  uint32_t fb_until;
} kg_state;

/* "WHACK", "BRICKS", "BEAT", "LIGHTS"; "" above 3. */
const char* kg_name(unsigned number);
void kg_init(kg_state* s);
/* Starts a game (number above 3: WHACK) in its ready phase; the best scores stay. */
uint8_t kg_start(kg_state* s, unsigned number, uint32_t now);
/* pads: bit n = pad n held. Positions are per mille of each control's calibrated range. */
void kg_tick(kg_state* s, uint16_t pads, const uint16_t faders[4], const uint16_t knobs[4], uint32_t now);
/* Clears the 24-LED frame and lights what the game shows. */
void kg_leds(const kg_state* s, uint32_t now, uint8_t frame[KG_LED_BYTES]);
void kg_render(const kg_state* s, ko_frame* f, uint32_t now);
/* A live BEAT note in the lane with 0 <= time - its time < window. */
bool kg_column_busy(const kg_state* s, unsigned lane, uint32_t time, uint32_t window);
uint32_t kg_random(kg_state* s);

#ifdef __cplusplus
}
#endif

#endif
