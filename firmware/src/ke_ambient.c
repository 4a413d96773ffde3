#include <string.h>

#include "ke_effects.h"
#include "ke_internal.h"

#define BEATLESS NULL

/* Cross-fades frame towards next by w (0 keeps frame). */
static void fade_into(ka_led_frame* frame, const ka_led_frame* next, uint32_t w) {
  for (unsigned i = 0; i < KL_FRAME_BYTES; i++)
    frame->rgb[i] = (uint8_t)((frame->rgb[i] * (255 - w) + next->rgb[i] * w) / 255);
}

/* Ambient phase 0..65535: on the MIDI clock's beats when asked and known, else on time. */
static uint32_t phase_of(const kc_ambient* a, uint32_t now_ms, const ke_clock* clock) {
  uint64_t pos;
  if (a->period_beats && clock && clock->interval && ke_clock_pos(clock, now_ms, &pos)) {
    uint64_t span = (uint64_t)a->period_beats * KE_BEAT_UNITS;
    return (uint32_t)(pos % span * 65536u / span);
  }
  return (uint32_t)((uint64_t)(now_ms % a->period_ms) * 65536u / a->period_ms);
}

static int32_t directional(uint8_t led, uint8_t direction) {
  switch (direction) {
    case KC_DIR_DOWN:
      return -ke_key_y(led);
    case KC_DIR_LEFT:
      return -ke_key_x(led);
    case KC_DIR_RIGHT:
      return ke_key_x(led);
    case KC_DIR_OUT:
      return ke_centre_distance(led);
    case KC_DIR_IN:
      return -ke_centre_distance(led);
    default:
      return ke_key_y(led);
  }
}

/* A key's 8-bit phase: one spatial period is 2 x length position units. */
static uint32_t key_phase(uint32_t p, int32_t coordinate, uint32_t length) {
  int64_t offset = (int64_t)coordinate * 65536 / (int64_t)(2 * length);
  return (uint32_t)(((uint64_t)((int64_t)p - offset) >> 8) & 0xFF);
}

static uint32_t hue(uint32_t h) {
  uint32_t s = h / 43, q = ((h - 43 * s) * 6) & 0xFF;
  switch (s) {
    case 0:
      return 255 | q << 8;
    case 1:
      return (255 - q) | 255u << 8;
    case 2:
      return 255u << 8 | q << 16;
    case 3:
      return (255 - q) << 8 | 255u << 16;
    case 4:
      return q | 255u << 16;
    default:
      return 255 | (255 - q) << 16;
  }
}

static uint32_t mixer(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

static void sparkle(const kc_ambient* a, uint32_t now_ms, ka_led_frame* frame) {
  uint32_t period = a->period_ms;
  uint32_t w = period == 1 ? 1 : (period * 3) >> 2;
  for (uint32_t k = 0; k < KL_LEDS; k++) {
    uint32_t sk = 1u + k * 0x9E3779B1u, gk = k * 0x85EBCA6Bu;
    uint32_t c = now_ms + mixer(sk) % period;
    uint32_t n = c / period, age = c % period;
    uint32_t z = age < w ? (w - age) * 255 / w : 0;
    uint32_t h = mixer(gk ^ (n * 0x9E3779B9u));
    if (h & 3) {
      ke_put(frame, k, 0);
      continue;
    }
    uint32_t level = ke_level_floor(z * z), f = (h >> 8) & 0xFF;
    uint32_t out = 0;
    const uint8_t c1[3] = {a->color.r, a->color.g, a->color.b},
                  c2[3] = {a->color2.r, a->color2.g, a->color2.b};
    for (unsigned ch = 0; ch < 3; ch++)
      out |= (level * ((c2[ch] * f + c1[ch] * (255 - f)) / 255) / 255) << (8 * ch);
    ke_put(frame, k, out);
  }
}

static void comet(const kc_ambient* a, uint32_t p, ka_led_frame* frame) {
  memset(frame->rgb, 0, sizeof frame->rgb);
  uint32_t head = p * 3072 >> 16;
  uint32_t tail = a->length > 28 ? (uint32_t)a->length * 64 / 7 : 256;
  for (uint32_t i = 0; i < KE_RIM; i++) {
    uint32_t dist = (head + 3072 - 256 * i) % 3072;
    uint32_t m = 0;
    if (dist < tail) {
      uint32_t j = dist * 128 / tail;
      m = j <= 113 ? RAISED_COS[128 + j] : 0;
    }
    ke_put(frame, RIM[i], ke_blend(a->color, a->color2, m));
  }
}

static void scan(const kc_ambient* a, uint32_t p, ka_led_frame* frame) {
  bool along_x = a->direction == KC_DIR_LEFT || a->direction == KC_DIR_RIGHT;
  int32_t low = along_x ? -84 : 19, high = along_x ? 84 : 151;
  int32_t tri = p < 0x8000 ? (int32_t)(2 * p) : (int32_t)(0x1FFFE - 2 * p);
  int32_t bar = low + (int32_t)((int64_t)tri * (high - low) / 65535);
  int32_t span = 2 * a->length;
  for (uint8_t k = 0; k < KL_LEDS; k++) {
    int32_t e = (along_x ? ke_key_x(k) : ke_key_y(k)) - bar;
    if (e < 0) e = -e;
    uint32_t m = 0;
    if (e < span) {
      int32_t j = 128 - e * 128 / span;
      m = j >= 15 ? RAISED_COS[j] : 0;
    }
    ke_put(frame, k, ke_blend(a->color, a->color2, m));
  }
}

/* Kinds 1 to 8. */
static bool draw(const kc_ambient* a, uint32_t now_ms, const ke_clock* clock, ka_led_frame* frame) {
  if (!a->period_ms || !a->length || a->kind < KC_AMBIENT_BREATHE || a->kind > KC_AMBIENT_COMET) return false;
  uint32_t p = a->kind == KC_AMBIENT_SOLID || a->kind == KC_AMBIENT_SPARKLE ? 0 : phase_of(a, now_ms, clock);
  switch (a->kind) {
    case KC_AMBIENT_SPARKLE:
      sparkle(a, now_ms, frame);
      return true;
    case KC_AMBIENT_COMET:
      comet(a, p, frame);
      return true;
    case KC_AMBIENT_SCAN:
      scan(a, p, frame);
      return true;
    default:
      break;
  }
  for (uint8_t k = 0; k < KL_LEDS; k++) {
    uint32_t c;
    switch (a->kind) {
      case KC_AMBIENT_BREATHE:
        c = ke_blend(a->color, a->color2, p < 3840 || p > 61951 ? 0 : RAISED_COS[p >> 8]);
        break;
      case KC_AMBIENT_CYCLE:
        c = hue(p >> 8);
        break;
      case KC_AMBIENT_RAINBOW:
        c = hue(key_phase(p, directional(k, a->direction), a->length));
        break;
      case KC_AMBIENT_WAVE: {
        uint32_t w = RAISED_COS[key_phase(p, directional(k, a->direction), a->length)];
        c = ke_blend(a->color, a->color2, ke_level_floor(w * w));
        break;
      }
      default:
        c = kc_rgb_pack(a->color);
        break;
    }
    ke_put(frame, k, c);
  }
  return true;
}

static void showcase(const kc_ambient* a, uint32_t now_ms, ka_led_frame* frame) {
  uint32_t period = a->period_ms;
  uint32_t f = now_ms / period % KE_SCENES;
  draw(&SCENES[f].ambient, now_ms, BEATLESS, frame);
  uint32_t fade = period > 8999 ? 3000 : period / 3;
  uint32_t e = now_ms % period;
  if (!fade || e < period - fade) return;
  ka_led_frame next;
  draw(&SCENES[(f + 1) % KE_SCENES].ambient, now_ms, BEATLESS, &next);
  fade_into(frame, &next, RAISED_COS[(e + fade - period) * 128 / fade]);
}

bool ke_ambient_clocked(const kc_ambient* ambient, uint32_t now_ms, const ke_clock* clock,
                        ka_led_frame* frame) {
  if (ambient->kind == KC_AMBIENT_SHOWCASE) {
    if (!ambient->period_ms) return false;
    showcase(ambient, now_ms, frame);
    return true;
  }
  return draw(ambient, now_ms, clock, frame);
}

bool ke_ambient(const kc_ambient* ambient, uint32_t now_ms, ka_led_frame* frame) {
  return ke_ambient_clocked(ambient, now_ms, BEATLESS, frame);
}

void ke_code_inputs(uint8_t led, uint32_t now_ms, klc_inputs* in) {
  static const int32_t PAD_X[4] = {-42, -14, 14, 42};
  static const int32_t PAD_Y[4] = {33, 11, -11, -33};
  uint32_t column = led < 16 ? led % 4u : (led - 16u) % 4u;
  uint32_t row = led < 16 ? led / 4u : led < 20 ? 4 : 5;
  int32_t x = PAD_X[column] * 65536;
  int32_t y = row < 4 ? PAD_Y[row] * 65536 : row == 4 ? -65 * 65536 : -122 * 65536 - 32768;
  in->x = x;
  in->y = y;
  in->r = klc_isqrt64((uint64_t)((int64_t)x * x + (int64_t)y * y));
  in->a = klc_angle(x, y);
  in->u = (int32_t)(column * 65536 / 3);
  in->v = (int32_t)((5 - row) * 65536 / 5);
  in->t = (int32_t)((uint64_t)(now_ms % 3600000u) * 65536u / 1000u);
  in->i = (int32_t)led * 65536;
}

static void ambient_code(const kc_ambient* a, const klc_program* program, uint32_t now_ms,
                         ka_led_frame* frame) {
  /* Every input but t is fixed per LED, so the program is taken apart once per program text. */
  static klc_plan plan;
  int32_t value[KL_LEDS];
  if (program->length) {
    if (!klc_plan_fits(&plan, program)) {
      klc_inputs inputs[KL_LEDS];
      for (uint8_t k = 0; k < KL_LEDS; k++) ke_code_inputs(k, 0, &inputs[k]);
      klc_plan_make(&plan, program, inputs, KL_LEDS);
    }
    klc_plan_run(&plan, (int32_t)((uint64_t)(now_ms % 3600000u) * 65536u / 1000u), value);
  }
  for (uint8_t k = 0; k < KL_LEDS; k++) {
    uint32_t level = 0;
    if (program->length) {
      int32_t v = value[k];
      level = v >= 0x10000 ? 255 : v <= 0 ? 0 : (uint32_t)(((int64_t)v * 255) >> 16);
      if (level < 8) level = 0;
    }
    ke_put(frame, k, ke_blend(a->color, a->color2, level));
  }
}

/* One scene of a sequence; a scene that draws nothing leaves its frame black. */
static void draw_scene(const kc_preset* preset, const kc_scene* scene, uint32_t now_ms, const ke_clock* clock,
                       ka_led_frame* frame) {
  if (scene->a.kind == KC_AMBIENT_CODE)
    ambient_code(&scene->a, &preset->code, now_ms, frame);
  else if (!draw(&scene->a, now_ms, clock, frame))
    memset(frame->rgb, 0, sizeof frame->rgb);
}

static bool sequence(const kc_preset* preset, uint32_t now_ms, const ke_clock* clock, ka_led_frame* frame) {
  unsigned count = preset->scene_count < KC_SCENES ? preset->scene_count : KC_SCENES;
  uint32_t total = 0;
  for (unsigned i = 0; i < count; i++) total += preset->scene[i].time_ms;
  if (!count || !total) return false;
  uint32_t g = now_ms % total;
  unsigned at = 0;
  while (g >= preset->scene[at].time_ms) g -= preset->scene[at++].time_ms;
  const kc_scene* scene = &preset->scene[at];
  draw_scene(preset, scene, now_ms, clock, frame);
  uint32_t b = scene->blend_ms < scene->time_ms ? scene->blend_ms : scene->time_ms;
  if (count > 1 && b && g >= scene->time_ms - b) {
    ka_led_frame next;
    draw_scene(preset, &preset->scene[(at + 1) % count], now_ms, clock, &next);
    fade_into(frame, &next, RAISED_COS[(g + b - scene->time_ms) * 128 / b]);
  }
  return true;
}

bool ke_light_clocked(const kc_preset* preset, uint32_t now_ms, const ke_clock* clock, ka_led_frame* frame) {
  switch (preset->ambient.kind) {
    case KC_AMBIENT_CODE:
      ambient_code(&preset->ambient, &preset->code, now_ms, frame);
      return true;
    case KC_AMBIENT_SEQUENCE:
      return sequence(preset, now_ms, clock, frame);
    default:
      return ke_ambient_clocked(&preset->ambient, now_ms, clock, frame);
  }
}

bool ke_light(const kc_preset* preset, uint32_t now_ms, ka_led_frame* frame) {
  return ke_light_clocked(preset, now_ms, BEATLESS, frame);
}

bool ke_boot(uint32_t t, ka_led_frame* frame) {
  if (t >= KE_BOOT_MS) return false;
  uint64_t e = t < 900 ? 65536u - t * 65536u / 900u : 0;
  int32_t front = (int32_t)((65536u - (e * e * e >> 32)) * 501u >> 16) - 220;
  uint32_t fade = t <= 900 ? 255 : 255 - (255 * t - 229500) / 500;
  for (uint8_t k = 0; k < KL_LEDS; k++) {
    int32_t f = front - ke_key_y(k);
    uint32_t g = 0;
    if (f >= -60 && f < 0)
      g = RAISED_COS[(f * 128 + 7680) / 60];
    else if (f >= 0 && f <= 259)
      g = RAISED_COS[128 + f * 128 / 260];
    uint32_t l = ke_level_floor(g * fade);
    ke_put(frame, k, l | (l * 236 / 255) << 8 | (l * 210 / 255) << 16);
  }
  return true;
}
