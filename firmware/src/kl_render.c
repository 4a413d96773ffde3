/*
 * Builds the LED frame from key state and several colour sources and scales it down to a current
 * budget. kl_render_fx picks a colour per LED, applies brightness, holds each LED under a fixed
 * weight through kl_limit_element and adds up the weights. If the estimate exceeds the budget, one
 * common factor from largest_factor dims the whole frame. limit_memo and last_factor are unlocked
 * state shared between calls, so rendering must stay in one context at a time.
 */
#include "kl_render.h"

#include <string.h>

/* round(65535 x (i / 255)^2.2) */
const uint16_t KL_GAMMA16[256] = {
    0,     0,     2,     4,     7,     11,    17,    24,    32,    42,    53,    65,    79,    94,    111,
    129,   148,   169,   192,   216,   242,   270,   299,   330,   362,   396,   432,   469,   508,   549,
    591,   635,   681,   729,   779,   830,   883,   938,   995,   1053,  1113,  1175,  1239,  1305,  1373,
    1443,  1514,  1587,  1663,  1740,  1819,  1900,  1983,  2068,  2155,  2243,  2334,  2427,  2521,  2618,
    2717,  2817,  2920,  3024,  3131,  3240,  3350,  3463,  3578,  3694,  3813,  3934,  4057,  4182,  4309,
    4438,  4570,  4703,  4838,  4976,  5115,  5257,  5401,  5547,  5695,  5845,  5998,  6152,  6309,  6468,
    6629,  6792,  6957,  7124,  7294,  7466,  7640,  7816,  7994,  8175,  8358,  8543,  8730,  8919,  9111,
    9305,  9501,  9699,  9900,  10102, 10307, 10515, 10724, 10936, 11150, 11366, 11585, 11806, 12029, 12254,
    12482, 12712, 12944, 13179, 13416, 13655, 13896, 14140, 14386, 14635, 14885, 15138, 15394, 15652, 15912,
    16174, 16439, 16706, 16975, 17247, 17521, 17798, 18077, 18358, 18642, 18928, 19216, 19507, 19800, 20095,
    20393, 20694, 20996, 21301, 21609, 21919, 22231, 22546, 22863, 23182, 23504, 23829, 24156, 24485, 24817,
    25151, 25487, 25826, 26168, 26512, 26858, 27207, 27558, 27912, 28268, 28627, 28988, 29351, 29717, 30086,
    30457, 30830, 31206, 31585, 31966, 32349, 32735, 33124, 33514, 33908, 34304, 34702, 35103, 35507, 35913,
    36321, 36732, 37146, 37562, 37981, 38402, 38825, 39252, 39680, 40112, 40546, 40982, 41421, 41862, 42306,
    42753, 43202, 43654, 44108, 44565, 45025, 45487, 45951, 46418, 46888, 47360, 47835, 48313, 48793, 49275,
    49761, 50249, 50739, 51232, 51728, 52226, 52727, 53230, 53736, 54245, 54756, 55270, 55787, 56306, 56828,
    57352, 57879, 58409, 58941, 59476, 60014, 60554, 61097, 61642, 62190, 62741, 63295, 63851, 64410, 64971,
    65535};

/* round(255 x (i / 255)^2.2), at least 1 from i = 1 on so no lit channel goes dark */
const uint8_t KL_GAMMA[256] = {
    0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,
    1,   1,   1,   1,   1,   2,   2,   2,   2,   2,   2,   2,   3,   3,   3,   3,   3,   4,   4,   4,
    4,   5,   5,   5,   5,   6,   6,   6,   6,   7,   7,   7,   8,   8,   8,   9,   9,   9,   10,  10,
    11,  11,  11,  12,  12,  13,  13,  13,  14,  14,  15,  15,  16,  16,  17,  17,  18,  18,  19,  19,
    20,  20,  21,  22,  22,  23,  23,  24,  25,  25,  26,  26,  27,  28,  28,  29,  30,  30,  31,  32,
    33,  33,  34,  35,  35,  36,  37,  38,  39,  39,  40,  41,  42,  43,  43,  44,  45,  46,  47,  48,
    49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,
    68,  69,  70,  71,  73,  74,  75,  76,  77,  78,  79,  81,  82,  83,  84,  85,  87,  88,  89,  90,
    91,  93,  94,  95,  97,  98,  99,  100, 102, 103, 105, 106, 107, 109, 110, 111, 113, 114, 116, 117,
    119, 120, 121, 123, 124, 126, 127, 129, 130, 132, 133, 135, 137, 138, 140, 141, 143, 145, 146, 148,
    149, 151, 153, 154, 156, 158, 159, 161, 163, 165, 166, 168, 170, 172, 173, 175, 177, 179, 181, 182,
    184, 186, 188, 190, 192, 194, 196, 197, 199, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221,
    223, 225, 227, 229, 231, 234, 236, 238, 240, 242, 244, 246, 248, 251, 253, 255};

/* Scale per channel out of 65536, in the order red, green, blue: about 0.54, 1 and 0.91. */
const uint16_t KL_BALANCE[3] = {0x8920, 0xFFFF, 0xE855};

/* A limit of about 85 % of full white per LED, some 25 mA. */
#define KL_ELEMENT_LIMIT 136856u
/* estimate_sum uses this twice: as the fixed base and as the current of one channel at full drive. */
#define KL_BASE_MA 12u

static uint8_t pct(uint8_t c, uint32_t p) {
  return (uint8_t)(c * p / 100);
}
/* A factor of 255 leaves c unchanged; anything less truncates. */
static uint8_t fac(uint8_t c, uint32_t g) {
  return (uint8_t)(c * g / 255);
}

/* The product just fits 32 bits, at most 65535 x 65535 = 4294836225. At 255, red gives 35103,
   green 65534 and blue 59476. */
static uint32_t drive_of(uint8_t c, unsigned channel) {
  return (uint32_t)KL_GAMMA16[c] * KL_BALANCE[channel] >> 16;
}

static uint32_t weight(uint8_t r, uint8_t g, uint8_t b) {
  return drive_of(r, 0) + drive_of(g, 1) + drive_of(b, 2);
}

/* Red sits in the low byte, then green, then blue; put and rgb_at rely on the same order. */
static uint32_t pack(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16;
}

static uint32_t scale_colour(uint32_t c, uint32_t g) {
  return pack(fac((uint8_t)c, g), fac((uint8_t)(c >> 8), g), fac((uint8_t)(c >> 16), g));
}

/* Colours that needed the search, with their result: a frame repeats most of its colours. The key
 * carries bit 24 so that an empty entry never matches. */
#define LIMIT_MEMO 64
static struct {
  uint32_t key, out;
} limit_memo[LIMIT_MEMO];

/* Bisects for the largest common factor that keeps the weight below the limit. Full white weighs
   160113; it fits at factor 237 but not at 238, so 0xFFFFFF becomes 0xEDEDED. */
uint32_t kl_limit_element(uint32_t colour) {
  uint8_t r = (uint8_t)colour, g = (uint8_t)(colour >> 8), b = (uint8_t)(colour >> 16);
  if (weight(r, g, b) < KL_ELEMENT_LIMIT) return colour & 0xFFFFFFu;
  uint32_t key = (colour & 0xFFFFFFu) | 0x1000000u;
  /* Different colours may share a slot; the key comparison tells them apart, and the newer result
     replaces the older. */
  unsigned slot = (r * 7u + g * 13u + b * 29u) % LIMIT_MEMO;
  if (limit_memo[slot].key == key) return limit_memo[slot].out;
  uint32_t out = 0;
  uint32_t lo = 0, hi = 255;
  while (lo < hi) {
    /* Rounding up is needed: with hi = lo + 1, rounding down would give mid = lo and the loop
       would not advance. */
    uint32_t mid = (lo + hi + 1) >> 1;
    if (weight(fac(r, mid), fac(g, mid), fac(b, mid)) >= KL_ELEMENT_LIMIT)
      hi = mid - 1;
    else
      lo = mid;
  }
  out = scale_colour(colour, lo);
  limit_memo[slot].key = key;
  limit_memo[slot].out = out;
  return out;
}

/* The drive part is rounded up: a sum of 0 gives 12, 1 gives 13 and 65535 gives 24. */
static uint16_t estimate_sum(uint64_t sum) {
  uint64_t e = (KL_BASE_MA * sum + 65534) / 65535 + KL_BASE_MA;
  return e > 0xFFFF ? 0xFFFF : (uint16_t)e;
}

uint16_t kl_estimate_ma(const ka_led_frame* frame) {
  uint64_t sum = 0;
  for (unsigned i = 0; i < KL_LEDS; i++)
    sum += weight(frame->rgb[3 * i], frame->rgb[3 * i + 1], frame->rgb[3 * i + 2]);
  return estimate_sum(sum);
}

/* Whether the frame scaled by g estimates within the budget; the weights only add up, so the sum stops
 * as soon as it is past the largest that still fits. */
static bool scaled_fits(const ka_led_frame* frame, uint32_t g, uint64_t most) {
  uint64_t sum = 0;
  for (unsigned i = 0; i < KL_FRAME_BYTES; i += 3) {
    sum += weight(fac(frame->rgb[i], g), fac(frame->rgb[i + 1], g), fac(frame->rgb[i + 2], g));
    if (sum > most) return false;
  }
  return true;
}

/* The largest weight sum whose estimate is within the budget; none when even 0 is not. */
static bool largest_sum(uint16_t budget_ma, uint64_t* most) {
  if (budget_ma < KL_BASE_MA) return false;
  /* (12 x S + 65534) / 65535 + 12 <= budget  <=>  12 x S + 65534 < (budget - 11) x 65535 */
  uint64_t limit = (uint64_t)(budget_ma - KL_BASE_MA + 1) * 65535u;
  /* Keeps the subtraction below from wrapping. For a budget of 13, limit is 131070 and most
     becomes 65535 / 12 = 5461; that sum estimates 13, while 5462 gives 14. */
  if (limit <= 65534) return false;
  *most = (limit - 65534 - 1) / KL_BASE_MA;
  return true;
}

/* The factor the last limited frame found: the next frame is mostly much like it. */
static uint32_t last_factor = 255;

/* The largest factor 1-255 whose scaled frame fits, else 0. Whether a factor fits only goes from true
 * to false as it grows, so the search starts at the last answer and widens from there before halving. */
static uint32_t largest_factor(const ka_led_frame* frame, uint64_t most) {
  uint32_t lo, hi, at = last_factor;
  if (scaled_fits(frame, at, most)) {
    lo = at; /* fits: look above */
    /* From 100 this tries 101, 103 and 107; if 107 is the first to fail, 103 to 106 are left to
       halve. */
    uint32_t step = 1;
    while (lo + step <= 255 && scaled_fits(frame, lo + step, most)) {
      lo += step;
      step *= 2;
    }
    hi = lo + step - 1 < 255 ? lo + step - 1 : 255;
  } else {
    hi = at - 1; /* does not fit: look below */
    uint32_t step = 1;
    lo = 0;
    /* From 200 this tries 199, 197 and 193; if 193 is the first to fit, 193 to 196 remain. lo
       stays 0 while nothing has fitted. */
    while (hi + 1 > step) {
      uint32_t below = hi + 1 - step;
      if (scaled_fits(frame, below, most)) {
        lo = below;
        break;
      }
      hi = below - 1;
      step *= 2;
    }
  }
  /* Here lo fits or is 0 and everything above hi fails; each halving keeps it so. */
  while (lo < hi) {
    uint32_t mid = (lo + hi + 1) >> 1;
    if (scaled_fits(frame, mid, most))
      lo = mid;
    else
      hi = mid - 1;
  }
  /* Storing at least 1 keeps at - 1 from wrapping in the next call. */
  last_factor = lo ? lo : 1;
  return lo;
}

static void put(ka_led_frame* out, unsigned i, uint32_t c) {
  out->rgb[3 * i] = (uint8_t)c;
  out->rgb[3 * i + 1] = (uint8_t)(c >> 8);
  out->rgb[3 * i + 2] = (uint8_t)(c >> 16);
}

static uint32_t rgb_at(const uint8_t* p) {
  return pack(p[0], p[1], p[2]);
}

static uint32_t percent_of(uint32_t c, uint32_t b) {
  return pack(pct((uint8_t)c, b), pct((uint8_t)(c >> 8), b), pct((uint8_t)(c >> 16), b));
}

/* The first source that applies gives the colour: the pressed look, the host, lit feedback, then
   the ambient frame or the idle colour with effects on top. Host, feedback, ambient and effects
   may each be null. The result is the estimate for the frame left in out. */
uint16_t kl_render_fx(const kc_config* config, const kc_preset* preset, uint32_t pressed, uint32_t flash,
                      const kl_host* host, const kfb_state* feedback, const ka_led_frame* ambient,
                      const ka_led_frame* effects, int32_t brightness, uint16_t budget_ma,
                      ka_led_frame* out) {
  uint32_t b = brightness >= 0 ? (uint32_t)brightness : config->brightness;
  /* Above 100, pct would wrap in its byte: 255 x 101 / 100 is 257. */
  if (b > 100) b = 100;
  bool host_on = host && host->active == 1 && config->host_control;
  bool fb_on = feedback && config->midi_feedback;
  uint64_t sum = 0;

  for (unsigned i = 0; i < KL_LEDS; i++) {
    uint32_t bit = 1u << i;
    const kc_key* key = &preset->key[i];
    bool has_source = false, plain = true;
    uint32_t source = 0;
    if (host_on && (host->mask & bit)) {
      source = rgb_at(host->live + 3 * i);
      has_source = true;
      plain = false;
    } else if (fb_on && (feedback->claimed & bit)) {
      /* A claimed but unlit LED shows its idle look, yet it is not plain, so by default a press
         shows on it only while its flash bit is set. */
      plain = false;
      if (feedback->lit & bit) {
        source = rgb_at(feedback->colors + 3 * i);
        if (feedback->pulse & bit) source = scale_colour(source, feedback->level);
        has_source = true;
      }
    }

    bool pressed_look;
    /* Shift keys show their pressed colour whatever local_press says. */
    if (key->mode == KC_KEY_SHIFT)
      pressed_look = pressed & bit;
    else if (!(pressed & bit))
      pressed_look = false;
    else if (config->local_press == KC_LOCAL_HOLD)
      pressed_look = true;
    else if (config->local_press == KC_LOCAL_OFF)
      pressed_look = false;
    else
      pressed_look = (flash & bit) || plain;

    uint32_t c;
    if (pressed_look) {
      c = percent_of(kc_rgb_pack(key->pressed), b);
    } else if (has_source) {
      c = percent_of(source, b);
    } else {
      uint32_t base = ambient ? rgb_at(ambient->rgb + 3 * i) : kc_rgb_pack(key->idle);
      c = percent_of(base, b);
      /* An unlit effects pixel raises no channel. */
      uint32_t lit = effects ? rgb_at(effects->rgb + 3 * i) : 0;
      if (lit) {
        uint32_t e = percent_of(lit, b);
        /* Each channel takes the brighter of the two, so effects can brighten the base but not
           darken it. */
        for (unsigned s = 0; s < 24; s += 8) {
          uint32_t mask = 0xFFu << s;
          if ((e & mask) > (c & mask)) c = (c & ~mask) | (e & mask);
        }
      }
    }
    /* The weight that decides the limit is the one the estimate adds up. */
    uint32_t w = weight((uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16));
    if (w >= KL_ELEMENT_LIMIT) {
      c = kl_limit_element(c);
      w = weight((uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16));
    }
    put(out, i, c);
    sum += w;
  }

  uint16_t estimate = estimate_sum(sum);
  if (estimate <= budget_ma) return estimate;
  uint64_t most = 0;
  /* Not even a dark frame meets a budget below 12; the factor is then 0, the frame goes black and
     12 is returned. */
  uint32_t lo = largest_sum(budget_ma, &most) ? largest_factor(out, most) : 0;
  for (unsigned i = 0; i < KL_FRAME_BYTES; i++) out->rgb[i] = fac(out->rgb[i], lo);
  /* Added up afresh, because sum still describes the frame before scaling. */
  return kl_estimate_ma(out);
}

uint16_t kl_render(const kc_config* config, const kc_preset* preset, uint32_t pressed, uint32_t flash,
                   const kl_host* host, const kfb_state* feedback, int32_t brightness, uint16_t budget_ma,
                   ka_led_frame* out) {
  return kl_render_fx(config, preset, pressed, flash, host, feedback, NULL, NULL, brightness, budget_ma, out);
}

/* Uses the 8-bit table alone, without the channel balance that kl_drive_dither applies. */
uint32_t kl_drive(uint32_t colour) {
  return pack(KL_GAMMA[(uint8_t)colour], KL_GAMMA[(uint8_t)(colour >> 8)], KL_GAMMA[(uint8_t)(colour >> 16)]);
}

/* Spreads the fraction of the 16-bit drive over frames: phase gathers step, and each time it
   passes 256 the output is one level higher. A step of 0x40 raises every fourth frame. The caller
   keeps phase between frames, and clears changed beforehand because it is only ever set here. */
uint32_t kl_drive_dither(uint32_t colour, uint8_t phase[3], bool* changed) {
  uint32_t out[3];
  for (unsigned ch = 0; ch < 3; ch++) {
    uint32_t v = drive_of((uint8_t)(colour >> (8 * ch)), ch);
    uint32_t hi = v >> 8, f = v & 0xF0;
    /* A fraction this close to the next level is rounded up for good, with no dithering. */
    if (f == 0xF0) {
      out[ch] = hi + 1;
      phase[ch] = 0;
      continue;
    }
    /* f rounded to a multiple of 0x20: the phase then wraps after a whole number of frames. */
    uint32_t step = (f + 16) & ~0x1Fu;
    if (step == 0) {
      phase[ch] = 0;
      out[ch] = hi;
      continue;
    }
    *changed = true;
    uint32_t sum = phase[ch] + step;
    phase[ch] = (uint8_t)sum;
    out[ch] = sum >= 256 ? hi + 1 : hi;
  }
  /* Green at 255 has a drive of 65534, which the rounding above turns into 256. The balance keeps
     red and blue well below that. */
  if (out[1] > 255) out[1] = 255;
  return pack((uint8_t)out[0], (uint8_t)out[1], (uint8_t)out[2]);
}

/* Columns 0 to 3 are numbered row by row, the two further columns from top to bottom: row 2 gives
   11 in column 3, 18 in column 4 and 22 in column 5. */
uint8_t kl_chain_index(uint8_t row, uint8_t column) {
  if (column < 4) return (uint8_t)(row * 4 + column);
  if (column == 4) return (uint8_t)(16 + row);
  return (uint8_t)(20 + row);
}
