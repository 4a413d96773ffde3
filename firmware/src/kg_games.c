/* The games' rules on the 1 ms tick. */
#include "kg_games.h"

#include <string.h>

/* Starting value for kg_random; it has to be non-zero, because the shifts and XORs there turn zero
   into zero. */
#define SEED 0x9E3779B9u
#define READY_MS 900u
#define WHACK_MS 30000u
#define BEAT_MS 40000u
#define FEEDBACK_MS 450u
#define CLEAR_MS 1200u

static const char* const NAMES[KG_GAMES] = {"WHACK", "BRICKS", "BEAT", "LIGHTS"};

const char* kg_name(unsigned number) {
  return number < KG_GAMES ? NAMES[number] : "";
}

/* Xorshift generator: each call advances s->rng and returns the new state, so the number of draws
   made so far decides what every later draw gives. */
uint32_t kg_random(kg_state* s) {
  uint32_t x = s->rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  s->rng = x;
  return x;
}

/* True once now is at or past deadline. The signed difference keeps this right when the 32-bit
   millisecond counter wraps: now 5 and deadline 0xFFFFFFFB differ by 10, so the deadline counts as
   reached. It holds while the two times are less than 2^31 ms apart. */
static bool reached(uint32_t now, uint32_t deadline) {
  return (int32_t)(now - deadline) >= 0;
}

/* Wipes all round state, keeping only the best scores and the random state. The LED fields then
   need -1, since the zero left by memset would mean pad 0. */
static void clear_round(kg_state* s) {
  uint16_t best[KG_GAMES];
  uint32_t rng = s->rng;
  memcpy(best, s->best, sizeof best);
  memset(s, 0, sizeof *s);
  memcpy(s->best, best, sizeof best);
  s->rng = rng;
  s->whack.mole[0].led = s->whack.mole[1].led = -1;
  s->whack.last_led = -1;
}

/* The first memset is needed because clear_round carries best and rng over and would otherwise
   copy uninitialised memory. The seed comes last for the same reason: clear_round would have kept
   the zero. */
void kg_init(kg_state* s) {
  memset(s, 0, sizeof *s);
  clear_round(s);
  s->rng = SEED;
}

/* Begins the READY phase of a round. A number outside the table falls back to KG_WHACK, and the
   return value tells the caller which game really starts. */
uint8_t kg_start(kg_state* s, unsigned number, uint32_t now) {
  clear_round(s);
  /* Mixing in the start time gives rounds begun at different moments different sequences, even
     from the same stored state. */
  uint32_t x = s->rng ^ (now * 0x9E3779B1u);
  /* Never zero: xorshift would stay at zero for ever. */
  s->rng = x == 0xA5A5A5A5u ? 1u : x ^ 0xA5A5A5A5u;
  s->game = (uint8_t)(number < KG_GAMES ? number : KG_WHACK);
  s->phase = KG_READY;
  s->lives = 3;
  s->phase_start = now;
  return s->game;
}

static void feedback(kg_state* s, uint8_t kind, uint16_t value, uint32_t now) {
  s->fb_kind = kind;
  s->fb_value = value;
  s->fb_until = now + (kind == KG_FB_CLEAR ? CLEAR_MS : FEEDBACK_MS);
}

/* phase_start now marks the end of play, from which over_leds times its pulse. Once this has run,
   best is never below score, which over_screen relies on. */
static void game_over(kg_state* s, uint32_t now) {
  s->phase = KG_OVER;
  s->phase_start = now;
  if (s->score > s->best[s->game]) s->best[s->game] = s->score;
}

/* ---- WHACK ---- */

static void whack_setup(kg_state* s, uint32_t now) {
  kg_whack* w = &s->whack;
  w->mole[0].led = w->mole[1].led = -1;
  w->next = now + 300;
  w->end = now + WHACK_MS;
  w->hits = 0;
  w->reaction_sum = 0;
  w->combo = 0;
}

/* Handles one newly pressed pad. A pad without a mole breaks the combo, a bomb costs two seconds,
   and a good mole scores by speed and combo. */
static void whack_press(kg_state* s, unsigned pad, uint32_t now) {
  kg_whack* w = &s->whack;
  kg_mole* m = NULL;
  for (int i = 0; i < 2; i++)
    if (w->mole[i].led == (int8_t)pad) m = &w->mole[i];
  if (!m) {
    w->combo = 0;
    feedback(s, KG_FB_MISS, 0, now);
    return;
  }
  uint8_t kind = m->kind;
  uint32_t r = now - m->at;
  m->led = -1;
  if (kind == KG_MOLE_BOMB) {
    w->combo = 0;
    /* This may put the end before now, which is why whack_tick checks the end again after handling
       the presses. */
    w->end -= 2000;
    feedback(s, KG_FB_OUCH, 0, now);
    s->flash_kind = KG_FLASH_BOMB;
    s->flash_end = now + 140;
    return;
  }
  /* Reaction up to 350 ms gives 3 points, up to 650 ms gives 2, later gives 1; a golden mole gives
     5 at any speed. */
  unsigned points = kind == KG_MOLE_GOLDEN ? 5 : r < 351 ? 3 : r < 651 ? 2 : 1;
  /* The multiplier uses the combo before this hit and stops at 4. With a combo of 5 and a reaction
     of 300 ms, step is 1 and the hit adds 3 * 2 = 6. */
  unsigned step = w->combo / 5;
  s->score = (uint16_t)(s->score + points * ((step < 3 ? step : 3) + 1));
  w->combo++;
  if (w->combo > w->best_combo) w->best_combo = w->combo;
  w->hits++;
  w->reaction_sum += r;
  uint8_t fb = kind == KG_MOLE_GOLDEN ? KG_FB_GOLD
               : r < 351              ? KG_FB_PERFECT
               : r < 651              ? KG_FB_GREAT
                                      : KG_FB_GOOD;
  feedback(s, fb, (uint16_t)(r > 65535 ? 65535 : r), now);
  /* last_led drives the fading hit flash and also keeps whack_tick from raising the next mole on
     the same pad. */
  w->last_led = (int8_t)pad;
  w->last_time = now;
  w->flash_colour = kind == KG_MOLE_GOLDEN ? (255u | 230u << 8 | 120u << 16) : 0xFFFFFFu;
}

/* Presses are handled before moles expire, so a hit in the very tick a mole runs out still counts. */
static void whack_tick(kg_state* s, uint16_t pressed, uint32_t now) {
  kg_whack* w = &s->whack;
  if (!reached(now, w->end))
    for (unsigned pad = 0; pad < 16; pad++)
      if (pressed & (1u << pad)) whack_press(s, pad, now);
  if (reached(now, w->end)) {
    game_over(s, now);
    return;
  }
  for (int i = 0; i < 2; i++) {
    kg_mole* m = &w->mole[i];
    if (m->led < 0 || now - m->at < m->life) continue;
    /* A bomb left alone until it expires costs nothing; any other mole that gets away breaks the
       combo. */
    if (m->kind != KG_MOLE_BOMB) {
      w->combo = 0;
      feedback(s, KG_FB_MISS, 0, now);
    }
    m->led = -1;
    /* Keeps at least 150 ms between a mole leaving and the next one rising, without shortening a
       longer wait. */
    if (!reached(w->next, now + 150)) w->next = now + 150;
  }
  uint32_t e = now - s->phase_start;
  int up = (w->mole[0].led >= 0) + (w->mole[1].led >= 0);
  int allowed = e <= 14999 ? 1 : 2;
  if (up >= allowed || !reached(now, w->next)) return;
  int8_t led;
  /* Draws again until the pad is neither occupied nor the one last hit. At most one mole is up
     here, so at most two of the 16 pads are refused. */
  do {
    led = (int8_t)(kg_random(s) & 15);
  } while (led == w->mole[0].led || led == w->mole[1].led || led == w->last_led);
  unsigned q = kg_random(s) % 100;
  kg_mole* m = w->mole[0].led < 0 ? &w->mole[0] : &w->mole[1];
  m->led = led;
  /* Bombs take 18 % of draws, but only after 8 s; before that those draws give normal moles.
     Golden moles take the 6 % from 94 to 99. */
  m->kind = q < 18 && e > 8000 ? KG_MOLE_BOMB : q > 93 ? KG_MOLE_GOLDEN : KG_MOLE_NORMAL;
  m->at = now;
  /* Lifetime shrinks evenly from 1100 ms towards 520 ms: at 15000 ms it is 1100 - 290 = 810. The
     gap to the next mole shrinks likewise from 200 ms towards 80 ms. */
  m->life = (uint16_t)(e >= WHACK_MS ? 520 : 1100 - e * 580 / WHACK_MS);
  w->next = now + 200 - (e < WHACK_MS ? e : WHACK_MS) * 120 / WHACK_MS;
}

/* ---- BRICKS ---- */

static int32_t brick_speed(const kg_state* s) {
  int32_t c = s->score >> 3;
  return (c < 7 ? c : 7) + 9;
}

/* The ball back on the paddle, faster as the score grows, off after 700 ms. */
static void bricks_serve(kg_state* s, uint32_t t) {
  kg_bricks* b = &s->bricks;
  int32_t c = brick_speed(s);
  b->x = b->paddle * 16;
  b->y = 880;
  b->vx = (kg_random(s) & 1) ? c : -c;
  b->vy = -(c + 3);
  b->serve = t + 700;
}

static void bricks_setup(kg_state* s, uint32_t now) {
  kg_bricks* b = &s->bricks;
  b->bricks = 0xFFFF;
  b->x = 1024;
  b->y = 880;
  b->vx = (kg_random(s) & 1) ? 9 : -9;
  b->vy = -12;
  b->serve = now + 700;
  b->step_time = now;
}

/* Brick column or row of a ball coordinate: first..first + 447 (columns) or + 63 (rows),
 * spaced by pitch; -1 between bricks. */
static int brick_cell(int32_t v, int32_t first, int32_t width, int32_t pitch) {
  /* Must come before the division, which rounds towards zero: v one below first would otherwise
     land in cell 0. */
  if (v < first) return -1;
  /* For x = 600 in the columns, (600 - 48) / 480 is 1 and the remainder 72 is below 448, so the
     ball is in column 1. */
  int32_t k = (v - first) / pitch;
  if (k > 3 || (v - first) % pitch >= width) return -1;
  return (int)k;
}

/* Moves the ball by one fixed 10 ms step. Until the serve time it only follows the paddle. */
static void bricks_step(kg_state* s, uint32_t t) {
  kg_bricks* b = &s->bricks;
  if (!reached(t, b->serve)) {
    b->x = b->paddle * 16;
    return;
  }
  b->x += b->vx;
  b->y += b->vy;
  /* Each wall clamps the position and turns the speed only if it still points outwards, so the
     ball cannot flip back and forth at the edge. */
  if (b->x < 0) {
    b->x = 0;
    if (b->vx < 0) b->vx = -b->vx;
  } else if (b->x > 2016) {
    b->x = 2016;
    if (b->vx > 0) b->vx = -b->vx;
  }
  if (b->y <= 143) {
    b->y = 144;
    if (b->vy < 0) b->vy = -b->vy;
  }
  /* Pixels from the paddle's left edge to the ball's. The paddle is 24 wide and the ball 2, so -2
     to 24 means contact. */
  int32_t p = b->x / 16 - (b->paddle - 12);
  /* Only a falling ball bounces, so it cannot be caught twice in the band. The vertical speed is
     at most 19, so a step cannot jump over these 64 units. */
  if (b->vy > 0 && b->y >= 896 && b->y <= 959 && p >= -2 && p <= 24) {
    b->vy = -b->vy;
    /* The hit position steers the ball: -4 at the left end, 0 in the middle, +4 at the right end.
       A result of zero becomes 1 so that the ball never moves straight up and down. */
    b->vx += (p - 11) / 3;
    if (b->vx < -18) b->vx = -18;
    if (b->vx > 18) b->vx = 18;
    if (b->vx == 0) b->vx = 1;
  }
  int col = brick_cell(b->x, 48, 448, 480), row = brick_cell(b->y, 160, 64, 96);
  if (col >= 0 && row >= 0 && (b->bricks & (1u << (row * 4 + col)))) {
    b->bricks &= (uint16_t) ~(1u << (row * 4 + col));
    b->vy = -b->vy;
    b->vx += (int32_t)(kg_random(s) % 3) - 1;
    if (b->vx == 0) b->vx = (kg_random(s) & 1) ? 1 : -1;
    s->score++;
  }
  /* An empty wall is refilled at once and the ball served again at the speed for the new score; no
     life is lost. */
  if (!b->bricks) {
    b->bricks = 0xFFFF;
    bricks_serve(s, t);
    return;
  }
  if (b->y > 1039) {
    s->flash_kind = KG_FLASH_LOST;
    s->flash_end = t + 140;
    if (s->lives <= 1) {
      s->lives = 0;
      game_over(s, t);
      return;
    }
    s->lives--;
    bricks_serve(s, t);
  }
}

static void bricks_tick(kg_state* s, uint16_t knob, uint32_t now) {
  kg_bricks* b = &s->bricks;
  /* Maps the knob range 0 to 1000 to a paddle centre of 12 to 116, which keeps the 24-pixel paddle
     between 0 and 128. */
  b->paddle = (int32_t)(knob > 1000 ? 1000 : knob) * 104 / 1000 + 12;
  /* Catches up in whole 10 ms steps, so ball speed does not depend on how often the tick runs.
     After 25 ms two steps run and 5 ms carry over. The phase test stops the loop when a step ends
     the game. */
  while (s->phase == KG_PLAYING && now - b->step_time >= 10) {
    b->step_time += 10;
    bricks_step(s, b->step_time);
  }
}

/* ---- BEAT ---- */

bool kg_column_busy(const kg_state* s, unsigned lane, uint32_t time, uint32_t window) {
  for (int i = 0; i < KG_BEAT_SLOTS; i++) {
    const kg_note* n = &s->beat.note[i];
    int32_t d = (int32_t)(time - n->time);
    if (!n->done && n->lane == lane && d >= 0 && (uint32_t)d < window) return true;
  }
  return false;
}

/* Drops the note without notice if the lane is busy or no slot is free. */
static void beat_place(kg_state* s, unsigned lane, uint32_t time) {
  kg_beat* b = &s->beat;
  if (kg_column_busy(s, lane, time, b->spacing)) return;
  for (int i = 0; i < KG_BEAT_SLOTS; i++)
    if (b->note[i].done) {
      b->note[i] = (kg_note){time, (uint8_t)lane, 0};
      return;
    }
}

static void beat_setup(kg_state* s, uint32_t now) {
  kg_beat* b = &s->beat;
  /* A done slot is a free slot, so marking them all done empties the table. */
  for (int i = 0; i < KG_BEAT_SLOTS; i++) b->note[i].done = 1;
  b->start = now;
  b->end = now + BEAT_MS;
  b->spacing = 600;
  b->next = now + 2400;
  b->combo = b->perfect = b->great = b->good = b->misses = 0;
}

/* Takes the pending note in this lane nearest to now, early or late. Starting best at 181 limits
   the match to 180 ms either way; with no match the press counts as a miss. */
static void beat_press(kg_state* s, unsigned lane, uint32_t now) {
  kg_beat* b = &s->beat;
  kg_note* hit = NULL;
  uint32_t best = 181;
  for (int i = 0; i < KG_BEAT_SLOTS; i++) {
    kg_note* n = &b->note[i];
    if (n->done || n->lane != lane) continue;
    int32_t d = (int32_t)(now - n->time);
    uint32_t v = (uint32_t)(d < 0 ? -d : d);
    if (v < best) {
      best = v;
      hit = n;
    }
  }
  if (!hit) {
    b->combo = 0;
    b->misses++;
    feedback(s, KG_FB_MISS, 0, now);
    return;
  }
  hit->done = 1;
  unsigned grade = best < 61 ? 0 : best < 121 ? 1 : 2;
  if (grade == 0)
    b->perfect++;
  else if (grade == 1)
    b->great++;
  else
    b->good++;
  /* Raised before the multiplier is taken, so the tenth hit in a row already counts double: a
     perfect one adds 2 * 3 = 6. */
  b->combo++;
  if (b->combo > b->best_combo) b->best_combo = b->combo;
  unsigned step = b->combo / 10;
  s->score = (uint16_t)(s->score + ((step < 3 ? step : 3) + 1) * (3 - grade));
  feedback(s, (uint8_t)(KG_FB_PERFECT + grade), (uint16_t)best, now);
  b->last_lane = (uint8_t)lane;
  b->last_time = now;
  b->hit_seen = 1;
}

static void beat_tick(kg_state* s, uint16_t pressed, uint32_t now) {
  kg_beat* b = &s->beat;
  /* Queues notes up to four spacings ahead, the span beat_leds needs to show them moving down the
     four rows, and none at or after the end. */
  while (reached(now + 4 * b->spacing, b->next) && !reached(b->next, b->end)) {
    unsigned q = kg_random(s) % 100;
    uint32_t d = b->next - b->start;
    bool rest = d < 10000 ? q < 30 : q < 15;
    if (!rest) {
      unsigned lane = kg_random(s) & 3;
      beat_place(s, lane, b->next);
      /* After 20 s a fifth of the draws add a second note. The offset of 1 to 3, taken modulo 4,
         always gives another lane. */
      if (d >= 20001 && q >= 80) beat_place(s, ((kg_random(s) % 3) + lane + 1) & 3, b->next);
    }
    /* Spacing falls by 1 ms per 200 ms of play, from 600 towards 400; at 20000 ms it is 500. */
    b->spacing = 600 - ((d < BEAT_MS ? d : BEAT_MS) / 8) / 25;
    b->next += b->spacing;
  }
  for (unsigned pad = 12; pad < 16; pad++)
    if (pressed & (1u << pad)) beat_press(s, pad - 12, now);
  bool all_done = true;
  for (int i = 0; i < KG_BEAT_SLOTS; i++) {
    kg_note* n = &b->note[i];
    if (n->done) continue;
    /* Same 180 ms limit as in beat_press, so a note is not written off while it can still be hit. */
    if ((int32_t)(now - n->time) > 180) {
      n->done = 1;
      b->misses++;
      b->combo = 0;
      feedback(s, KG_FB_MISS, 0, now);
    } else {
      all_done = false;
    }
  }
  /* Notes still pending at the end time can be played or missed before the round closes. */
  if (all_done && reached(now, b->end)) game_over(s, now);
}

/* ---- LIGHTS ---- */

static uint16_t lights_move(unsigned k) {
  uint16_t m = (uint16_t)(1u << k);
  if (k >= 4) m |= (uint16_t)(1u << (k - 4));
  if (k < 12) m |= (uint16_t)(1u << (k + 4));
  if (k % 4) m |= (uint16_t)(1u << (k - 1));
  if (k % 4 != 3) m |= (uint16_t)(1u << (k + 1));
  return m;
}

/* n moves on distinct pads from all off: solvable in n moves at most. */
static void lights_puzzle(kg_state* s, unsigned n) {
  kg_lights* l = &s->lights;
  do {
    uint16_t used = 0;
    l->lights = 0;
    /* n must not exceed 16, or there would be no unused pad left to draw. Distinct moves can still
       cancel each other out, so an all-dark result is drawn again. */
    for (unsigned made = 0; made < n;) {
      unsigned k = kg_random(s) & 15;
      if (used & (1u << k)) continue;
      used |= (uint16_t)(1u << k);
      l->lights ^= lights_move(k);
      made++;
    }
  } while (l->lights == 0);
  l->par = (uint16_t)n;
  l->moves = 0;
}

static void lights_setup(kg_state* s) {
  s->lights.level = 1;
  s->lights.clearing = 0;
  lights_puzzle(s, 3);
}

static void lights_tick(kg_state* s, uint16_t pressed, uint32_t now) {
  kg_lights* l = &s->lights;
  /* Presses are ignored while the clear animation runs. The next level then gets one more move
     than the last, up to 10: level 1 has 3, level 2 has 4. */
  if (l->clearing) {
    if (now - l->clear_at < CLEAR_MS) return;
    unsigned old = l->level;
    l->clearing = 0;
    l->level++;
    lights_puzzle(s, old + 3 < 10 ? old + 3 : 10);
  }
  /* The loop stops as soon as the grid is solved, so a second pad pressed in the same tick cannot
     light it up again. */
  for (unsigned pad = 0; pad < 16 && !l->clearing; pad++) {
    if (!(pressed & (1u << pad))) continue;
    l->lights ^= lights_move(pad);
    l->moves++;
    l->last_pad = (uint8_t)pad;
    if (l->lights) continue;
    /* Solving level 4 within par adds 12 points, over par it adds 4. */
    s->score = (uint16_t)(s->score + l->level * (l->moves <= l->par ? 3 : 1));
    feedback(s, KG_FB_CLEAR, 0, now);
    l->clearing = 1;
    l->clear_at = now;
  }
}

/* Turns held pads into presses by comparing with the previous call. pads_before is updated in
   every phase, so a pad held since the READY phase does not count as a press when play begins. */
void kg_tick(kg_state* s, uint16_t pads, const uint16_t faders[4], const uint16_t knobs[4], uint32_t now) {
  (void)faders;
  uint16_t pressed = pads & (uint16_t)~s->pads_before;
  s->pads_before = pads;
  if (s->phase == KG_READY) {
    if (now - s->phase_start <= READY_MS - 1) return;
    s->phase = KG_PLAYING;
    /* From here game time is measured from the start of play. The code falls through, so the
       game's first tick runs in this same call. */
    s->phase_start = now;
    s->score = 0;
    switch (s->game) {
      case KG_WHACK:
        whack_setup(s, now);
        break;
      case KG_BRICKS:
        bricks_setup(s, now);
        break;
      case KG_BEAT:
        beat_setup(s, now);
        break;
      default:
        lights_setup(s);
        break;
    }
  }
  if (s->phase != KG_PLAYING) return;
  switch (s->game) {
    case KG_WHACK:
      whack_tick(s, pressed, now);
      break;
    case KG_BRICKS:
      bricks_tick(s, knobs[0], now);
      break;
    case KG_BEAT:
      beat_tick(s, pressed, now);
      break;
    default:
      lights_tick(s, pressed, now);
      break;
  }
}
