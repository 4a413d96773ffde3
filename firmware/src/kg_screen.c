/* What the games show: the pad and channel-key LEDs and the OLED screen. */
#include <string.h>

#include "kc_config.h"
#include "kg_games.h"

/* Red sits in the lowest byte, the order put unpacks and whack_press uses for flash_colour. */
#define RGB(r, g, b) ((uint32_t)(r) | (uint32_t)(g) << 8 | (uint32_t)(b) << 16)
#define CH1 20 /* LED of the first channel key */

/* Indexed by pad row, and in BEAT by lane. */
static const uint32_t ROW[4] = {RGB(255, 120, 40), RGB(255, 200, 90), RGB(60, 200, 255), RGB(120, 120, 255)};
static const uint32_t LEVEL[4] = {RGB(255, 200, 120), RGB(80, 200, 255), RGB(255, 120, 60),
                                  RGB(150, 255, 170)};
#define AMBER RGB(255, 110, 0)
#define RED RGB(255, 30, 10)
#define WHITE RGB(255, 255, 255)

/* Indexed by fb_kind, so the order has to match the KG_FB constants. */
static const char* const FEEDBACK[8] = {"",        "PERFECT", "GREAT",    "GOOD",
                                        "GOLD +5", "MISS",    "OUCH -2s", "CLEAR"};

/* Overwrites the LED without blending, so whatever is drawn last in a frame wins. There is no
   range check; led has to lie inside the frame. */
static void put(uint8_t* frame, unsigned led, uint32_t colour) {
  frame[3 * led] = (uint8_t)colour;
  frame[3 * led + 1] = (uint8_t)(colour >> 8);
  frame[3 * led + 2] = (uint8_t)(colour >> 16);
}

/* colour x level / 255 per channel. */
static uint32_t scaled(uint32_t colour, uint32_t level) {
  /* level must not exceed 255, or a channel would outgrow its 8 bits and spill into the next one
     when packed. */
  uint32_t r = (colour & 255) * level / 255, g = ((colour >> 8) & 255) * level / 255,
           b = ((colour >> 16) & 255) * level / 255;
  return RGB(r, g, b);
}

/* Signed difference, so the test also holds when the millisecond counter wraps. */
static bool live(uint32_t now, uint32_t until) {
  return (int32_t)(now - until) < 0;
}

/* Once the end has passed the difference is negative; returning 0 keeps it from showing up as a
   huge unsigned time. */
static uint32_t whack_left(const kg_state* s, uint32_t now) {
  int32_t left = (int32_t)(s->whack.end - now);
  return left > 0 ? (uint32_t)left : 0;
}

/* The last five seconds blink in 125 ms steps. */
static bool blink_on(uint32_t now) {
  return (now / 125) % 2 == 0;
}

/* Lights one pad per point, or per 10 points in BEAT, up to all 16, and pulses them together. */
static void over_leds(const kg_state* s, uint32_t now, uint8_t* frame) {
  unsigned n = s->game == KG_BEAT ? s->score / 10u : s->score;
  if (n > 16) n = 16;
  uint32_t b = (now - s->phase_start) % 1600;
  /* Brightness climbs from 80 to 255 in 800 ms and falls back in the next 800. At b = 400 it is 80
     + 87 = 167, at b = 1200 it is 255 - 87 = 168. */
  uint32_t c = b < 800 ? 80 + b * 175 / 800 : 255 - (b * 175 - 140000) / 800;
  for (unsigned pad = 0; pad < n; pad++) put(frame, pad, scaled(ROW[pad / 4], c));
}

/* Layers are painted in order: time keys, hit flash, moles, bomb flash. A new mole thus covers a
   fading hit, and the bomb flash covers all pads. */
static void whack_leds(const kg_state* s, uint32_t now, uint8_t* frame) {
  const kg_whack* w = &s->whack;
  uint32_t left = whack_left(s, now);
  /* Each key stands for a quarter of the 30 s. The first one blinks during the last five seconds. */
  if (left > 4999 || (left > 0 && blink_on(now))) put(frame, CH1, AMBER);
  if (left > 7500) put(frame, CH1 + 1, AMBER);
  if (left > 15000) put(frame, CH1 + 2, AMBER);
  if (left > 22500) put(frame, CH1 + 3, AMBER);
  if (w->last_led >= 0) {
    uint32_t t = now - w->last_time;
    /* Fades out from full brightness and is cut off at 153 ms, when about 40 of 255 is left. */
    if (t < 153) put(frame, (unsigned)w->last_led, scaled(w->flash_colour, 255 - t * 255 / 180));
  }
  for (int i = 0; i < 2; i++) {
    const kg_mole* m = &w->mole[i];
    if (m->led < 0) continue;
    uint32_t age = now - m->at;
    /* A mole dims from 255 to about 105 over its life: halfway through 1100 ms it is at 180. One
       past its life is dark even if whack_tick has not removed it yet. */
    uint32_t level = age >= m->life ? 0 : 255 - age * 150 / m->life;
    /* Golden moles alternate between white and gold every 60 ms. */
    uint32_t colour = m->kind == KG_MOLE_BOMB     ? RED
                      : m->kind == KG_MOLE_GOLDEN ? ((now / 60) % 2 ? WHITE : RGB(255, 210, 60))
                                                  : ROW[m->led / 4];
    put(frame, (unsigned)m->led, scaled(colour, level));
  }
  if (s->flash_kind == KG_FLASH_BOMB && live(now, s->flash_end))
    for (unsigned pad = 0; pad < 16; pad++) put(frame, pad, RGB(160, 18, 6));
}

static void bricks_leds(const kg_state* s, uint32_t now, uint8_t* frame) {
  /* One key per remaining life. */
  for (unsigned l = 0; l < s->lives && l < 4; l++) put(frame, CH1 + l, AMBER);
  for (unsigned pad = 0; pad < 16; pad++)
    if (s->bricks.bricks & (1u << pad)) put(frame, pad, ROW[pad / 4]);
  if (s->flash_kind == KG_FLASH_LOST && live(now, s->flash_end))
    for (unsigned pad = 0; pad < 16; pad++) put(frame, pad, RED);
}

/* Notes move down their column, one row per spacing, and reach the bottom row when they are due. */
static void beat_leds(const kg_state* s, uint32_t now, uint8_t* frame) {
  const kg_beat* b = &s->beat;
  /* A spacing of zero would make the divisions below fail. */
  uint32_t sp = b->spacing ? b->spacing : 600;
  for (int i = 0; i < KG_BEAT_SLOTS; i++) {
    const kg_note* n = &b->note[i];
    if (n->done) continue;
    /* Adding half a spacing centres the bottom row on the due time: a note is white there from
       half a spacing before to half a spacing after it. */
    int32_t o = (int32_t)(n->time + sp / 2 - now);
    if (o < 0 || (uint32_t)o / sp > 3) continue;
    unsigned row = (uint32_t)o / sp;
    /* With a spacing of 600, a note in lane 2 due in 700 ms has o = 1000 and row 1, so it lights
       pad 12 + 2 - 4 = 10. Rows above 3 were skipped, which keeps the index from going below zero. */
    put(frame, 12 + n->lane - 4 * row, (uint32_t)o < sp ? WHITE : ROW[n->lane]);
  }
  /* hit_seen is needed because lane 0 at time 0 would otherwise look like a real hit. */
  if (b->hit_seen && now - b->last_time < 120) put(frame, 12u + b->last_lane, RGB(255, 230, 140));
  if (live(now, b->end) && (now - b->start) % sp < 90)
    for (unsigned k = 0; k < 4; k++) put(frame, CH1 + k, AMBER);
}

static void lights_leds(const kg_state* s, uint32_t now, uint8_t* frame) {
  const kg_lights* l = &s->lights;
  /* Levels start at 1 and the four colours repeat, so level 5 looks like level 1. */
  uint32_t colour = LEVEL[(l->level - 1u) % 4];
  for (unsigned pad = 0; pad < 16; pad++)
    if (l->lights & (1u << pad)) put(frame, pad, colour);
  for (unsigned k = 0; k < l->level && k < 4; k++) put(frame, CH1 + k, AMBER);
  if (!l->clearing) return;
  /* A white diamond grows from the last pressed pad, one step per 110 ms. */
  unsigned radius = (now - l->clear_at) / 110;
  int pr = l->last_pad / 4, pc = l->last_pad % 4;
  for (unsigned pad = 0; pad < 16; pad++) {
    int dr = (int)(pad / 4) - pr, dc = (int)(pad % 4) - pc;
    /* Row distance plus column distance gives the diamond shape. The farthest pad is 6 steps away,
       reached after 660 ms, well within the clearing time. */
    unsigned d = (unsigned)((dr < 0 ? -dr : dr) + (dc < 0 ? -dc : dc));
    if (d <= radius) put(frame, pad, WHITE);
  }
}

/* Clears the whole frame first, so the drawing functions set only what is lit. During READY all
   LEDs stay dark. */
void kg_leds(const kg_state* s, uint32_t now, uint8_t frame[KG_LED_BYTES]) {
  memset(frame, 0, KG_LED_BYTES);
  if (s->phase == KG_READY) return;
  if (s->phase == KG_OVER) {
    over_leds(s, now, frame);
    return;
  }
  switch (s->game) {
    case KG_WHACK:
      whack_leds(s, now, frame);
      break;
    case KG_BRICKS:
      bricks_leds(s, now, frame);
      break;
    case KG_BEAT:
      beat_leds(s, now, frame);
      break;
    default:
      lights_leds(s, now, frame);
      break;
  }
}

/* ---- OLED ---- */

/* Decimal digits of v at out; returns the length. */
static size_t put_uint(char* out, unsigned v) {
  char tmp[12];
  size_t n = 0;
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (size_t i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  out[n] = 0;
  return n;
}

/* The score left-aligned in 9 characters, ending with the multiplier "x%u" when one applies. */
static void score_line(ko_frame* f, unsigned score, unsigned multiplier) {
  char line[24], mult[8] = "";
  if (multiplier) {
    mult[0] = 'x';
    put_uint(mult + 1, multiplier);
  }
  /* Score 42 with multiplier 2 becomes "42", five blanks and "x2", so the multiplier always ends
     in the ninth column. */
  size_t n = put_uint(line, score), width = 9 - strlen(mult);
  while (n < width) line[n++] = ' ';
  strcpy(line + n, mult);
  ko_text2x(f, 1, 1, line, false);
}

/* Shows the latest feedback until it expires, and the combo from two hits upwards. */
static void feedback_lines(const kg_state* s, ko_frame* f, uint32_t now, unsigned combo) {
  if (s->fb_kind && live(now, s->fb_until)) {
    bool inverted = s->fb_kind == KG_FB_PERFECT || s->fb_kind == KG_FB_GOLD || s->fb_kind == KG_FB_CLEAR;
    ko_text2x(f, 1, 3, FEEDBACK[s->fb_kind], inverted);
    if (inverted) ko_fill_rect(f, 4, 24, 2, 16, true); /* a margin before the lit bar */
    /* Zero means there is no time to show, as with misses and bombs; a beat hit exactly on time
       shows none either. */
    if (s->fb_value) {
      char ms[16];
      kc_path_fmt(ms, sizeof ms, "%u ms", (unsigned)s->fb_value);
      ko_text(f, 1, 5, ms, false);
    }
  }
  if (combo > 1) {
    char text[16];
    kc_path_fmt(text, sizeof text, "%u combo", combo);
    ko_text_right(f, KO_COLUMNS, 5, text, false);
  }
}

static void whack_screen(const kg_state* s, ko_frame* f, uint32_t now) {
  const kg_whack* w = &s->whack;
  uint32_t left = whack_left(s, now);
  char text[24];
  ko_text(f, 0, 0, "WHACK", false);
  /* Seconds and tenths, cut off rather than rounded: 12345 ms shows as 12.3. */
  kc_path_fmt(text, sizeof text, "%u.%u", (unsigned)(left / 1000), (unsigned)(left % 1000 / 100));
  ko_text_right(f, KO_COLUMNS, 0, text, false);
  unsigned step = w->combo / 5;
  /* The multiplier the next hit will get, since whack_press reads the combo before raising it.
     Zero hides it. */
  score_line(f, s->score, w->combo > 4 ? (step < 3 ? step : 3) + 1 : 0);
  feedback_lines(s, f, now, w->combo);
  /* The bar shrinks from 116 pixels; 15000 ms left gives 58. */
  if (left >= 5000 || blink_on(now)) ko_fill_rect(f, 6, 54, (int)(left * 116 / 30000), 4, true);
}

static void beat_screen(const kg_state* s, ko_frame* f, uint32_t now) {
  const kg_beat* b = &s->beat;
  char text[24];
  ko_text(f, 0, 0, "BEAT", false);
  /* One beat per spacing: 600 ms shows 100 BPM, 400 ms shows 150. */
  kc_path_fmt(text, sizeof text, "%u BPM", (unsigned)(60000 / (b->spacing ? b->spacing : 600)));
  ko_text_right(f, KO_COLUMNS, 0, text, false);
  unsigned step = b->combo / 10;
  score_line(f, s->score, b->combo > 9 ? (step < 3 ? step : 3) + 1 : 0);
  feedback_lines(s, f, now, b->combo);
  uint32_t played = now - b->start;
  /* Play can run past 40 s while the last note is pending; the limit keeps the bar at its full 116
     pixels. */
  if (played > 40000) played = 40000;
  ko_fill_rect(f, 6, 54, (int)(played * 116 / 40000), 4, true);
}

static void bricks_screen(const kg_state* s, ko_frame* f) {
  const kg_bricks* b = &s->bricks;
  char text[24];
  kc_path_fmt(text, sizeof text, "BRICKS %u", (unsigned)s->score);
  ko_text(f, 0, 0, text, false);
  char lives[4] = "";
  /* The NUL moves along with each star, and three stars just fill the array. */
  for (unsigned l = 0; l < s->lives && l < 3; l++) lives[l] = '*', lives[l + 1] = 0;
  ko_text_right(f, KO_COLUMNS, 0, lives, false);
  for (int k = 0; k < 16; k++)
    if (b->bricks & (1u << k)) ko_fill_rect(f, (k % 4) * 30 + 4, (k / 4) * 6 + 11, 28, 4, true);
  ko_fill_rect(f, b->paddle - 12, 58, 24, 3, true);
  /* Ball positions are kept in sixteenths of a pixel, while the paddle is already in pixels. */
  ko_fill_rect(f, b->x / 16, b->y / 16, 2, 2, true);
}

static void outline(ko_frame* f, int x, int y, int w, int h) {
  ko_fill_rect(f, x, y, w, 1, true);
  ko_fill_rect(f, x, y + h - 1, w, 1, true);
  ko_fill_rect(f, x, y, 1, h, true);
  ko_fill_rect(f, x + w - 1, y, 1, h, true);
}

static void lights_screen(const kg_state* s, ko_frame* f, uint32_t now) {
  const kg_lights* l = &s->lights;
  char text[32];
  ko_text(f, 0, 0, "LIGHTS", false);
  kc_path_fmt(text, sizeof text, "level %u", (unsigned)l->level);
  ko_text_right(f, KO_COLUMNS, 0, text, false);
  put_uint(text, s->score);
  ko_text2x(f, 1, 1, text, false);
  /* After a solve the grid gives way to the result until lights_tick sets up the next level. */
  if (l->clearing) {
    if (live(now, s->fb_until)) {
      ko_text2x(f, 1, 3, "CLEAR", true);
      ko_fill_rect(f, 4, 24, 2, 16, true);
    }
    kc_path_fmt(text, sizeof text, l->moves > l->par ? "%u moves" : "%u moves, in par", (unsigned)l->moves);
    ko_text(f, 1, 5, text, false);
    return;
  }
  kc_path_fmt(text, sizeof text, "moves %u  par %u", (unsigned)l->moves, (unsigned)l->par);
  /* Left of the grid there is room for 14 characters; a longer count takes two lines. */
  if (strlen(text) <= 14) {
    ko_text(f, 0, 4, text, false);
  } else {
    kc_path_fmt(text, sizeof text, "moves %u", (unsigned)l->moves);
    ko_text(f, 0, 4, text, false);
    kc_path_fmt(text, sizeof text, "par %u", (unsigned)l->par);
    ko_text(f, 0, 5, text, false);
  }
  for (int k = 0; k < 16; k++) {
    /* Cells of 7 pixels at a pitch of 9; lit pads are filled, dark ones only outlined. */
    int x = 86 + 9 * (k % 4), y = 26 + 9 * (k / 4);
    if (l->lights & (1u << k))
      ko_fill_rect(f, x, y, 7, 7, true);
    else
      outline(f, x, y, 7, 7);
  }
}

static const char* const HINT[KG_GAMES] = {"30 s. not the red", "knob 1 moves", "hit the bottom row",
                                           "put all lights out"};

static void over_screen(const kg_state* s, ko_frame* f) {
  char text[32];
  ko_text2x(f, 1, 1, s->game == KG_BRICKS ? "GAME OVER" : "TIME UP", false);
  put_uint(text, s->score);
  ko_text2x(f, 1, 3, text, false);
  /* game_over has already stored a record in best, so a new best shows up here as an equal score.
     A score of zero is never announced. */
  if (s->score && s->score >= s->best[s->game])
    ko_text(f, 1, 5, "new best", false);
  else {
    kc_path_fmt(text, sizeof text, "best %u", (unsigned)s->best[s->game]);
    ko_text(f, 1, 5, text, false);
  }
  if (s->game == KG_BEAT) {
    const kg_beat* b = &s->beat;
    kc_path_fmt(text, sizeof text, "P%u G%u g%u miss %u", (unsigned)b->perfect, (unsigned)b->great,
                (unsigned)b->good, (unsigned)b->misses);
    ko_text(f, 1, 6, text, false);
  } else if (s->game == KG_WHACK) {
    const kg_whack* w = &s->whack;
    /* A round without hits would divide by zero, so its average is shown as 0. */
    kc_path_fmt(text, sizeof text, "avg %ums  combo %u", (unsigned)(w->hits ? w->reaction_sum / w->hits : 0),
                (unsigned)w->best_combo);
    ko_text(f, 1, 6, text, false);
  }
  ko_text(f, 0, 7, "back", false);
  ko_text_right(f, KO_COLUMNS, 7, "again", false);
}

/* Picks the screen by phase, then by game. Unlike kg_leds, it does not blank its target before
   drawing. */
void kg_render(const kg_state* s, ko_frame* f, uint32_t now) {
  if (s->phase == KG_READY) {
    ko_text2x(f, 1, 2, kg_name(s->game), false);
    ko_text(f, 1, 5, HINT[s->game < KG_GAMES ? s->game : 0], false);
    return;
  }
  if (s->phase == KG_OVER) {
    over_screen(s, f);
    return;
  }
  switch (s->game) {
    case KG_WHACK:
      whack_screen(s, f, now);
      break;
    case KG_BRICKS:
      bricks_screen(s, f);
      break;
    case KG_BEAT:
      beat_screen(s, f, now);
      break;
    default:
      lights_screen(s, f, now);
      break;
  }
}
