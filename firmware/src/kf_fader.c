/*
 * Turns raw ADC samples from faders and knobs into 7-bit or 14-bit control values, and reports one
 * only when it should be sent. Parameters are built first by kf_params_fader or kf_params_pot, and
 * the state by kf_init. Each sample then passes through input_stage, which averages and steadies
 * it, a mapping step that applies dead zones, curve and range, and emit, which handles pickup and
 * drops repeats. In between, travel is a fraction from 0 to 65535. A last_sent of -1 marks a
 * control with no value yet, which both input_stage and emit treat specially, and kf_rearm brings
 * that state back.
 */
#include "kf_fader.h"

#include <string.h>

#define ONE 65536
#define SMOOTH_GAIN_MAX (200 * ONE)
#define SMOOTH_CORNER 10431335 /* 159.17 in 16.16 */

/* C division rounds towards zero, while the fixed-point code needs rounding down for negative
   values: -1 over 65536 must give -1, not 0. */
static int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

/* Multiplies by 655.35 held in 32.32 fixed point. The constant is rounded slightly up so that 100
   gives exactly 65535 and not 65534; 50 gives 32767. */
uint32_t kf_percent(uint32_t p) { return (uint32_t)(((uint64_t)p * 2814706820055ull) >> 32); }

uint16_t kf_full_scale(int32_t resolution) { return resolution == KC_RES_14BIT ? 16383 : 127; }

void kf_init(kf_state* st) {
  memset(st, 0, sizeof *st);
  /* Zero is a valid output and a valid target, so "none" has to be -1. */
  st->main.last_sent = st->left.last_sent = -1;
  st->main.target = st->left.target = -1;
  st->main.base = st->left.base = -1;
}

/* Returns 2 to the power x, both in 16.16. The top two fraction bits pick a starting value, bits
   13 to 2 each multiply in their own root of two, and the whole part becomes a shift. For x =
   -32768 (-0.5) the fraction is 0x8000, the start is 92682 and n is -1, so the result is 46341, or
   0.707. */
uint32_t kf_exp2_q16(int32_t x) {
  static const struct {
    uint32_t mul;
    uint8_t shift;
  } STEP[12] = {{71468, 16}, {34219, 15}, {66971, 16}, {33125, 15}, {65892, 16}, {32857, 15},
                {65625, 16}, {65580, 16}, {32779, 15}, {65547, 16}, {32771, 15}, {65539, 16}};
  uint32_t f = (uint32_t)x & 0xFFFF;
  uint64_t v;
  switch (f >> 14) {
    case 0: v = 65536; break;
    case 1: v = 77936; break;
    case 2: v = 92682; break;
    default: v = 110218; break;
  }
  for (int k = 13; k >= 2; k--)
    if (f & (1u << k)) v = (v * STEP[13 - k].mul) >> STEP[13 - k].shift;
  /* The last two bits would scale v by so little that adding one is close enough. */
  if (f & 2) v++;
  if (f & 1) v++;
  int32_t n = (int32_t)floor_div(x, ONE);
  /* v stays below 2^17, so a shift of 15 still fits in 32 bits; larger powers saturate. */
  if (n >= 0) return n < 16 ? (uint32_t)(v << n) : 0xFFFFFFFFu;
  return n >= -31 ? (uint32_t)(v >> -n) : 0;
}

/* Maps -100..100 to an exponent of 2^(curve / 50), from 0.25 to 4: 50 gives 2.0 and -50 gives 0.5.
   Zero returns exactly ONE, which kf_apply_curve tests for to skip its work. */
uint32_t kf_curve_exponent(int8_t curve) {
  int32_t c = curve < -100 ? -100 : curve > 100 ? 100 : curve;
  if (c == 0) return ONE;
  int32_t arg = (int32_t)floor_div((int64_t)c * ONE, 50);
  /* Turns rounding down into rounding towards zero. Where the division was exact, as at -50, the
     extra unit is lost in the final shift. */
  if (c < 0) arg += 1;
  return kf_exp2_q16(arg);
}

/* Raises a, as a fraction, to the power e by way of a base-2 logarithm. For a = 32768 and e = 2.0,
   one doubling gives log = -65536, no fraction bits are set, and kf_exp2_q16(-131072) returns
   16384, a quarter. */
uint32_t kf_apply_curve(uint32_t a, uint32_t e) {
  if (e == ONE) return a;
  /* Both ends return unchanged, so a curve can't keep the output from its limits, and the doubling
     loop below never starts from zero, where it would not end. */
  if (a == 0) return 0;
  if (a >= 65535) return 65535;
  int32_t log = 0;
  uint64_t m = a;
  do {
    m <<= 1;
    log -= ONE;
  } while (m <= 65535);
  for (int bit = 15; bit >= 0; bit--) {
    uint64_t sq = m * m;
    /* Squaring doubles the logarithm; if the square reaches 2.0, the next fraction bit is one and
       m is halved to bring it back between 1 and 2. */
    bool one = sq >= (1ull << 33);
    if (one) log += 1 << bit;
    if (bit > 0) {
      m = sq >> 16;
      if (one) m >>= 1;
    }
  }
  uint32_t r = kf_exp2_q16((int32_t)floor_div((int64_t)e * log, ONE));
  return r > 65535 ? 65535 : r;
}

/* Takes one percent off each end so that the limits are reachable even if the control stops a
   little short: 0..4095 becomes 40..4055. Windows narrower than 100 counts, empty or swapped stay
   as they are. */
void kf_trim(const kf_params* p, uint16_t* low, uint16_t* high) {
  uint16_t lo = p->low, hi = p->high;
  if (lo < hi) {
    uint16_t cut = (uint16_t)((hi - lo) / 100);
    lo = (uint16_t)(lo + cut);
    hi = (uint16_t)(hi - cut);
  }
  *low = lo;
  *high = hi;
}

uint32_t kf_dead_zones(uint32_t u, uint8_t dead_low, uint8_t dead_high) {
  if (!dead_low && !dead_high) return u;
  uint32_t d1 = kf_percent(dead_low);
  uint32_t d = d1 + kf_percent(dead_high);
  /* Stretches what lies between the zones back to the full range. With 10 percent at each end, d1
     is 6553 and d is 13106, so 32768 stays 32768. If the zones together fill the range, the next
     line makes a plain switch at d1. */
  if (d < 65535 && u > d1 && u - d1 < 65535 - d) return (uint32_t)((uint64_t)(u - d1) * 65535 / (65535 - d));
  return u > d1 ? 65535 : 0;
}

static int32_t output_range(uint32_t u, const kf_params* p) {
  uint32_t full = kf_full_scale(p->resolution);
  uint32_t lo = p->min < full ? p->min : full;
  uint32_t hi = p->max_given ? (p->max < full ? p->max : full) : full;
  /* A maximum below the minimum runs the output backwards: 100 down to 20, with u at 65535, gives
     20. The subtraction is turned round to keep it unsigned. */
  if (hi < lo) return (int32_t)(lo - ((uint64_t)u * (lo - hi) + 32767) / 65535);
  return (int32_t)(lo + ((uint64_t)u * (hi - lo) + 32767) / 65535);
}

static int32_t shape_and_range(uint32_t u, const kf_params* p) {
  u = kf_dead_zones(u, p->dead_low, p->dead_high);
  u = kf_apply_curve(u, p->exponent);
  /* Inversion comes after the dead zones and curve, so those still belong to the physical ends of
     travel. */
  if (p->invert) u = 65535 - u;
  return output_range(u, p);
}

/* at * 65535 / span, rounded. With at <= span < 2^16 the sum n stays under 2^32 and n / span is below
 * 65536, so n * recip stays under 2^64 and, shifted down by 48, equals n / span (checked for every such
 * pair); otherwise a 32-bit division, and the 64-bit one outside the 16-bit range. */
static inline uint32_t unit_of(uint32_t at, uint32_t span, const kf_params* p) {
  if (at <= span && span == p->recip_span) return (uint32_t)(((uint64_t)(at * 65535u + span / 2) * p->recip) >> 48);
  if (at <= 65535u && span <= 65535u) return (at * 65535u + span / 2) / span;
  return (uint32_t)(((uint64_t)at * 65535 + span / 2) / span);
}

/* lo and hi: the window kf_trim gives for p. */
static int32_t map_window_in(uint16_t position, const kf_params* p, uint16_t lo, uint16_t hi) {
  /* An empty window has no span to divide by. The result is plain 0, without range or inversion. */
  if (lo == hi) return 0;
  uint32_t span = (uint32_t)(hi - lo);
  uint32_t u = 0;
  if (position > lo) {
    uint32_t at = (position < hi ? position : hi) - lo;
    u = unit_of(at, span, p);
  }
  return shape_and_range(u, p);
}

static int32_t map_window(uint16_t position, const kf_params* p) {
  uint16_t lo, hi;
  kf_trim(p, &lo, &hi);
  return map_window_in(position, p, lo, hi);
}

/* Puts the calibrated centre at exactly 32768 and scales each side on its own. The caller makes
   sure the centre lies strictly between the trimmed ends. With a window of 40..4055 and centre
   2000, position 3000 gives 32768 + 15945 = 48713. */
static int32_t map_two_pieces(uint16_t position, const kf_params* p, uint16_t centre) {
  uint16_t lo, hi;
  kf_trim(p, &lo, &hi);
  uint32_t u;
  if (position <= lo)
    u = 0;
  else if (position >= hi)
    u = 65535;
  else if (position > centre)
    u = 32768 + (uint32_t)(((uint64_t)(position - centre) * 32767 + (uint32_t)(hi - centre) / 2) / (uint32_t)(hi - centre));
  else
    u = (uint32_t)(((uint64_t)(position - lo) * 32768 + (uint32_t)(centre - lo) / 2) / (uint32_t)(centre - lo));
  return shape_and_range(u, p);
}

int32_t kf_map(uint16_t position, const kf_params* p) { return map_window(position, p); }

/* 14-bit output gets none because input_stage smooths it instead. For 7 bits the floor is about
   half an output step: a window of 40..4055 gives 4015 / 256 = 15, which overrides a setting of 6. */
static uint16_t hysteresis_in(const kf_params* p, uint16_t lo, uint16_t hi) {
  if (p->resolution == KC_RES_14BIT) return 0;
  uint16_t w = (uint16_t)((hi - lo) / 256);
  return p->hysteresis > w ? p->hysteresis : w;
}

uint16_t kf_hysteresis(const kf_params* p) {
  uint16_t lo, hi;
  kf_trim(p, &lo, &hi);
  return hysteresis_in(p, lo, hi);
}

static void fill_params(kf_params* p, const kc_control* c, uint16_t adc_max) {
  memset(p, 0, sizeof *p);
  p->adc_max = adc_max ? adc_max : 4095;
  p->averaging = 8;
  p->low = 0;
  p->high = p->adc_max;
  p->hysteresis = 6;
  p->resolution = (int32_t)c->resolution;
  p->curve = c->curve;
  p->exponent = kf_curve_exponent(c->curve);
  p->dead_low = c->dead_low;
  p->dead_high = c->dead_high;
  p->invert = c->invert;
  p->min = c->min;
  p->max = c->max;
  p->max_given = c->max_given;
}

/* Must run after low and high are final. Adding one rounds the reciprocal up, so that unit_of
   never lands just below a whole result. A zero span stores 0, avoiding the division. */
static void set_recip(kf_params* p) {
  uint16_t lo, hi;
  kf_trim(p, &lo, &hi);
  p->recip_span = lo < hi ? (uint16_t)(hi - lo) : 0;
  p->recip = p->recip_span ? ((uint64_t)1 << 48) / p->recip_span + 1 : 0;
}

void kf_params_fader(kf_params* p, const kc_config* model, const kc_control* fader, unsigned index,
                     uint16_t adc_max) {
  fill_params(p, fader, adc_max);
  const kc_fader_cal* cal = index < KC_FADERS ? &model->fader_cal[index] : NULL;
  /* Calibration replaces the full ADC range only if it is marked valid, its ends are in order and
     its top is within what the ADC can reach. */
  if (cal && cal->valid && cal->raw_min < cal->raw_max && p->adc_max >= cal->raw_max) {
    p->low = cal->raw_min;
    p->high = cal->raw_max;
    p->hysteresis = cal->deadband;
  }
  set_recip(p);
}

/* Unlike a fader, a knob keeps the default hysteresis. Its calibrated centre isn't copied here;
   kf_update_pot takes the calibration again for that. */
void kf_params_pot(kf_params* p, const kc_config* model, const kc_control* knob, unsigned index, uint16_t adc_max) {
  fill_params(p, knob, adc_max);
  const kc_pot_cal* cal = index < KC_POTS ? &model->pot_cal[index] : NULL;
  if (cal && cal->valid && cal->raw_min < cal->raw_max && p->adc_max >= cal->raw_max) {
    p->low = cal->raw_min;
    p->high = cal->raw_max;
  }
  set_recip(p);
}

static bool cal_applies(const kf_params* p, const kc_pot_cal* cal) {
  return cal && cal->valid && cal->raw_min < cal->raw_max && p->adc_max >= cal->raw_max;
}

/* ---- input stage ---- */

typedef struct stage {
  bool changed;
  uint16_t position;
  /* The trimmed window, passed on so that later steps use the same ends as the input stage. */
  uint16_t lo, hi;
} stage;

static stage input_stage(kf_state* st, uint16_t raw, const kf_params* p) {
  stage s;
  uint16_t input;
  if (p->averaging > 1) {
    /* Filling the whole window with the first sample makes the first average equal to it, where an
       empty window would ramp up from zero. */
    if (st->sample_count == 0) {
      for (int i = 0; i < 8; i++) st->window[i] = raw;
      st->window_sum = 8 * (int32_t)raw;
      st->window_index = 0;
    }
    if (st->sample_count < 8) st->sample_count++;
    /* Running sum: the oldest sample leaves as the new one enters, so the sum must change before
       the slot is overwritten. */
    st->window_sum += (int32_t)raw - st->window[st->window_index];
    st->window[st->window_index] = raw;
    st->window_index = (uint8_t)((st->window_index + 1) & 7);
    input = (uint16_t)((st->window_sum + 4) >> 3);
  } else {
    st->sample_count = 0;
    input = raw;
  }
  st->averaged = input;
  kf_trim(p, &s.lo, &s.hi);
  uint16_t hysteresis = hysteresis_in(p, s.lo, s.hi);

  /* The first sample and anything at or past a trimmed end skip filtering, so hysteresis or
     smoothing lag can't hold the output short of its limits. The smoother jumps along to avoid
     gliding from an old place later. */
  if (st->main.last_sent < 0 || input <= s.lo || input >= s.hi) {
    s.changed = true;
    s.position = input;
    st->held = input;
    st->smooth = (int32_t)input * ONE;
    st->velocity = 0;
    st->smoother_primed = 1;
  } else if (p->resolution == KC_RES_14BIT) {
    if (!st->smoother_primed) {
      st->smooth = (int32_t)st->held * ONE;
      st->velocity = 0;
      st->smoother_primed = 1;
    }
    int64_t error = (int64_t)input * ONE - st->smooth;
    st->velocity += (int32_t)floor_div((error - st->velocity) * 1995, ONE);
    /* The gain follows speed. At rest h is 1.0 and k is about 1/160, which hides noise; in fast
       movement h is capped at 200 and k rises to about 0.56, which cuts lag. */
    int64_t h = (int64_t)(st->velocity < 0 ? -(int64_t)st->velocity : st->velocity) * 10 + ONE;
    if (h > SMOOTH_GAIN_MAX) h = SMOOTH_GAIN_MAX;
    int64_t k = (h << 16) / (h + SMOOTH_CORNER);
    int64_t step = k * error;
    /* Rounds halves away from zero in both directions, so that small steps don't drift to one
       side. */
    int64_t delta = step >= 0 ? (step + 32768) >> 16 : -((-step + 32768) >> 16);
    st->smooth += (int32_t)delta;
    int32_t pos = (st->smooth + 32768) >> 16;
    s.position = (uint16_t)(pos < 0 ? 0 : pos > 65535 ? 65535 : pos);
    /* Compares with held, which emit moves only when it takes a value, so slow creep adds up to a
       whole count and isn't lost. */
    int64_t away = (int64_t)st->smooth - (int64_t)st->held * ONE;
    s.changed = away >= ONE || away <= -ONE;
  } else {
    uint16_t h = hysteresis;
    uint16_t before = st->held;
    /* The held position trails the input by h. With held 1000 and h 15, input 1010 changes
       nothing, 1020 moves held to 1005, and it then takes an input below 990 to move back. */
    if (input > st->held + h)
      st->held = (uint16_t)(input - h);
    else if (input + h < st->held)
      st->held = (uint16_t)(input + h);
    s.changed = st->held != before;
    s.position = st->held;
  }
  if (s.position < s.lo) s.position = s.lo;
  if (s.position > s.hi) s.position = s.hi;

  uint16_t threshold = 24;
  if (p->resolution != KC_RES_14BIT) {
    /* Travel has to exceed what hysteresis alone could explain: h = 15 asks for 32 counts. The
       first sample only sets the anchor. */
    uint16_t t = (uint16_t)(2 * hysteresis + 2);
    if (t > threshold) threshold = t;
  }
  if (st->travel_primed) {
    int d = (int)s.position - (int)st->travel_anchor;
    if (d >= threshold || -d >= threshold) {
      st->travel = 1;
      st->travel_anchor = s.position;
    }
  } else {
    st->travel_anchor = s.position;
    st->travel_primed = 1;
  }
  uint32_t span = (uint32_t)(s.hi - s.lo);
  if (!span)
    st->normalised = 0;
  else if (s.position >= s.lo)
    st->normalised = (uint16_t)unit_of((uint32_t)(s.position - s.lo), span, p);
  else /* a window with its ends swapped */
    st->normalised = (uint16_t)(((uint64_t)(s.position - s.lo) * 65535 + span / 2) / span);
  return s;
}

/* ---- pickup stage ---- */

static bool emit(kf_state* st, kf_pick* k, int32_t v, uint16_t position, int32_t full, int32_t* out) {
  /* The first value after kf_init or kf_rearm is recorded but not sent. When scaling, the
     control's place becomes the base and the target stands in as the last value sent. */
  if (k->last_sent < 0) {
    st->held = position;
    if (k->waiting) {
      k->last_sent = v;
      if (v == k->target) k->waiting = 0;
      return false;
    }
    if (k->scaling) {
      k->base = v;
      if (v == k->target)
        k->scaling = 0;
      else
        v = k->target;
    }
    k->last_sent = v;
    return false;
  }
  if (k->waiting) {
    int32_t prev = k->last_sent;
    k->last_sent = v;
    st->held = position;
    /* Tests the whole step and not just its end, so a fast move can't jump over the target: with
       target 64, going from 50 to 70 picks up and sends 70. */
    int32_t lo = prev < v ? prev : v, hi = prev < v ? v : prev;
    if (k->target >= lo && k->target <= hi) {
      k->waiting = 0;
      *out = v;
      return true;
    }
    return false;
  }
  if (k->scaling) {
    /* Each side of the base is scaled separately so that both ends still meet. With target 100,
       base 40 and full 127, position 20 gives 50 and 80 gives 112. */
    int32_t t = k->target, b = k->base, s;
    if (v < b)
      s = b <= 0 ? 0 : (int32_t)(((int64_t)v * t + b / 2) / b);
    else if (v > b && b < full)
      s = t + (int32_t)(((int64_t)(v - b) * (full - t) + (full - b) / 2) / (full - b));
    else
      s = t;
    /* Scaling ends only at an end of travel where the scaled and true values agree, so the
       handover causes no jump. */
    if ((v > 0 && v < full) || v != s)
      v = s;
    else
      k->scaling = 0;
  }
  if (v != k->last_sent) {
    k->last_sent = v;
    st->held = position;
    *out = v;
    return true;
  }
  return false;
}

bool kf_update(kf_state* st, uint16_t raw, const kf_params* p, int32_t* value) {
  /* Has to run for each sample, even if nothing is sent, to keep the average and smoother current.
     On false, value is left untouched. */
  stage s = input_stage(st, raw, p);
  if (!s.changed) return false;
  int32_t v = map_window_in(s.position, p, s.lo, s.hi);
  return emit(st, &st->main, v, s.position, kf_full_scale(p->resolution), value);
}

/* Centre and detent half-width of a bipolar or split knob. */
static void knob_centre(const kf_params* p, const kc_pot* knob, const kc_pot_cal* cal, uint16_t lo, uint16_t hi,
                        int32_t* c, int32_t* w) {
  bool calibrated = cal_applies(p, cal) && cal->center_set;
  *c = calibrated ? cal->raw_center : (lo + hi) / 2;
  if (calibrated)
    *w = knob->detent_snap ? cal->detent_width : 0;
  else
    *w = knob->detent_snap ? 24 : 0;
  if (knob->dead_center) {
    /* Percent of half the untrimmed range: 0..4095 at 10 gives 204 counts. The wider of this and
       the detent wins. */
    int32_t d = (int32_t)(p->high - p->low) / 2 * knob->dead_center / 100;
    if (d > *w) *w = d;
  }
}

/* Unit-range travel from the dead edge towards one end, with an outer dead zone in percent. */
static uint32_t half_travel(int32_t distance, int32_t span, uint8_t outer) {
  /* The dead centre reaches the end of travel, so anything beyond it counts as full. */
  if (span <= 0) return 65535;
  if (distance > span) distance = span;
  if (distance < 0) distance = 0;
  uint32_t u = (uint32_t)(((uint64_t)distance * 65535 + (uint32_t)span / 2) / (uint32_t)span);
  if (outer >= 100) return 65535;
  if (outer) {
    uint32_t edge = 65535 - kf_percent(outer);
    u = u >= edge ? 65535 : (uint32_t)((uint64_t)u * 65535 / edge);
  }
  return u;
}

static int32_t bipolar_value(uint16_t position, const kf_params* p, const kc_pot* knob, const kc_pot_cal* cal) {
  uint16_t lo, hi;
  kf_trim(p, &lo, &hi);
  int32_t c, w;
  knob_centre(p, knob, cal, lo, hi, &c, &w);
  bool wide = p->resolution == KC_RES_14BIT;
  int32_t full = kf_full_scale(p->resolution);
  /* Below the centre there are 64 steps and above it 63, since 64 has to reach both 0 and 127; in
     14 bits it is 8192 and 8191. The curve works outwards from the centre on both sides. */
  int32_t z = wide ? 8192 : 64, v = z;
  if (position < c - w) {
    uint32_t u = kf_apply_curve(half_travel((c - w) - position, (c - w) - lo, p->dead_low), p->exponent);
    v = z - (int32_t)(((uint64_t)(wide ? 8192 : 64) * u + 32767) / 65535);
  } else if (position > c + w) {
    uint32_t u = kf_apply_curve(half_travel(position - (c + w), hi - (c + w), p->dead_high), p->exponent);
    v = z + (int32_t)(((uint64_t)(wide ? 8191 : 63) * u + 32767) / 65535);
  }
  int32_t lo_o = p->min < full ? p->min : full;
  int32_t hi_o = p->max_given ? (p->max < full ? p->max : full) : full;
  int32_t vv = p->invert ? full - v : v;
  if (hi_o < lo_o) return lo_o - (int32_t)(((int64_t)vv * (lo_o - hi_o) + (full - 1) / 2) / full);
  return lo_o + (int32_t)(((int64_t)vv * (hi_o - lo_o) + (full - 1) / 2) / full);
}

bool kf_update_pot(kf_state* st, uint16_t raw, const kf_params* p, const kc_pot* knob, const kc_pot_cal* cal,
                   int32_t* value) {
  stage s = input_stage(st, raw, p);
  if (!s.changed) return false;
  int32_t v;
  if (knob->mode == KC_POT_BIPOLAR) {
    v = bipolar_value(s.position, p, knob, cal);
  } else if (cal_applies(p, cal) && cal->center_set && cal->raw_center > s.lo && cal->raw_center < s.hi) {
    v = map_two_pieces(s.position, p, cal->raw_center);
  } else {
    v = map_window_in(s.position, p, s.lo, s.hi);
  }
  return emit(st, &st->main, v, s.position, kf_full_scale(p->resolution), value);
}

/* The right half drives the main value and the left half the left value, each rising from zero at
   the centre. Bit 1 of the result says main is to be sent, bit 2 left; the current values are
   written either way, with 0 for none yet. */
int kf_update_pot_split(kf_state* st, uint16_t raw, const kf_params* p, const kc_pot* knob, const kc_pot_cal* cal,
                        int32_t* main_value, int32_t* left_value) {
  stage s = input_stage(st, raw, p);
  int result = 0;
  if (s.changed) {
    int32_t c, w;
    knob_centre(p, knob, cal, s.lo, s.hi, &c, &w);
    int32_t full = kf_full_scale(p->resolution);
    uint32_t e_main = p->exponent;
    uint32_t e_left = knob->curve_left_given && knob->curve_left != p->curve ? kf_curve_exponent(knob->curve_left)
                                                                            : p->exponent;
    int32_t right = 0, left = 0;
    if (s.position < c - w) {
      uint32_t u = half_travel((c - w) - s.position, (c - w) - s.lo, p->dead_low);
      /* Inversion swaps the two outputs below, so the curves are swapped here to stay with their
         output. */
      left = (int32_t)(((uint64_t)full * kf_apply_curve(u, p->invert ? e_main : e_left) + 32767) / 65535);
    } else if (s.position > c + w) {
      uint32_t u = half_travel(s.position - (c + w), s.hi - (c + w), p->dead_high);
      right = (int32_t)(((uint64_t)full * kf_apply_curve(u, p->invert ? e_left : e_main) + 32767) / 65535);
    }
    int32_t main_v = p->invert ? left : right, left_v = p->invert ? right : left;
    int32_t out;
    if (emit(st, &st->main, main_v, s.position, full, &out)) result |= 1;
    if (emit(st, &st->left, left_v, s.position, full, &out)) result |= 2;
  }
  *main_value = st->main.last_sent < 0 ? 0 : st->main.last_sent;
  *left_value = st->left.last_sent < 0 ? 0 : st->left.last_sent;
  return result;
}

/* Shapes a 0..65535 position for an extra mapping: the control's own dead zones, then the extra
   ones, then the extra curve. The control's curve is not applied, but its inversion is, last. */
uint32_t kf_extra_shape(uint16_t n, const kc_control* mapping, uint8_t dead_low, uint8_t dead_high, int8_t curve) {
  uint32_t u = kf_dead_zones(n, mapping->dead_low, mapping->dead_high);
  u = kf_dead_zones(u, dead_low, dead_high);
  if (curve != 0) u = kf_apply_curve(u, kf_curve_exponent(curve));
  if (mapping->invert) u = 65535 - u;
  return u;
}

static void arm(kf_pick* k, int mode, int32_t target) {
  k->last_sent = -1;
  /* A negative target means there is nothing to meet, so both modes stay off. */
  k->waiting = mode == KF_PICKUP && target >= 0;
  k->scaling = mode == KF_SCALE && target >= 0;
  k->target = target;
  k->base = -1;
}

void kf_rearm(kf_state* st, int mode, int32_t target) {
  arm(&st->main, mode, target);
  st->left.last_sent = -1;
  /* Makes the next sample refill the averaging window, so that readings from before don't leak in. */
  st->sample_count = 0;
  st->smoother_primed = 0;
}

void kf_rearm_split(kf_state* st, int mode, int32_t target, int32_t left_target) {
  kf_rearm(st, mode, target);
  arm(&st->left, mode, left_target);
}
