#include <string.h>

#include "ke_effects.h"
#include "ke_internal.h"

void ke_init(ke_state* state) {
  memset(state, 0, sizeof *state);
}

void ke_clear(ke_state* state) {
  state->count = 0;
}

static bool any_press_light(const kc_preset* preset) {
  if (preset->effect.kind != KC_EFFECT_NONE) return true;
  for (unsigned k = 0; k < KC_KEYS; k++) {
    uint8_t p = preset->key[k].press;
    if (p == KC_PRESS_RIPPLE || p == KC_PRESS_CROSS || p == KC_PRESS_AFTERGLOW) return true;
  }
  return false;
}

/* The effect an event at time t of a key plays: a showcase's current scene, the key's own
 * press effect, or the preset's. */
static kc_effect effect_for(const kc_preset* preset, uint8_t key, uint32_t t) {
  const kc_ambient* a = &preset->ambient;
  if (a->kind == KC_AMBIENT_SHOWCASE && a->period_ms) return SCENES[t / a->period_ms % KE_SCENES].effect;
  kc_effect e = preset->effect;
  uint8_t press = preset->key[key].press;
  if (press != KC_PRESS_PRESET) {
    e.kind = (uint8_t)(press - 1);
    if (!e.speed) e.speed = 300;
    if (!e.decay_ms) e.decay_ms = 500;
    if (!e.width) e.width = 20;
  }
  return e;
}

/* Ripples and crosses start on a press, an afterglow on a release. */
static bool draws(const kc_effect* e, bool released) {
  if (!e->decay_ms) return false;
  if (released) return e->kind == KC_EFFECT_AFTERGLOW;
  return e->kind == KC_EFFECT_RIPPLE || e->kind == KC_EFFECT_CROSS;
}

static const ke_event* event_at(const ke_state* s, unsigned n) {
  return &s->events[(s->head + n) % KE_EVENTS];
}

static bool animates(const kc_preset* preset, const ke_event* ev, uint32_t now_ms) {
  kc_effect e = effect_for(preset, ev->key, ev->time);
  return draws(&e, ev->released) && now_ms - ev->time < e.decay_ms;
}

static void remove_at(ke_state* s, unsigned n) {
  for (unsigned i = n; i + 1 < s->count; i++) s->events[(s->head + i) % KE_EVENTS] = *event_at(s, i + 1);
  s->count--;
}

static void append(ke_state* s, uint8_t key, bool released, uint32_t now_ms) {
  ke_event* slot = &s->events[(s->head + s->count) % KE_EVENTS];
  slot->key = key;
  slot->released = released;
  slot->time = now_ms;
  s->count++;
}

void ke_note(ke_state* state, uint8_t key, bool released, uint32_t now_ms) {
  if (key >= KC_KEYS) return;
  if (state->count >= KE_EVENTS) remove_at(state, 0);
  append(state, key, released, now_ms);
}

void ke_note_for(ke_state* state, const kc_preset* preset, uint8_t key, bool released, uint32_t now_ms) {
  if (key >= KC_KEYS) return;
  if (!preset) {
    ke_note(state, key, released, now_ms);
    return;
  }
  kc_effect e = effect_for(preset, key, now_ms);
  if (!draws(&e, released)) return;
  if (state->count >= KE_EVENTS) {
    /* Make room where an event has finished, so a long effect outlives later short ones. */
    unsigned gone = 0;
    for (unsigned n = 0; n < state->count; n++)
      if (!animates(preset, event_at(state, n), now_ms)) {
        gone = n;
        break;
      }
    remove_at(state, gone);
  }
  append(state, key, released, now_ms);
}

bool ke_busy(const ke_state* state, const kc_preset* preset, uint32_t now_ms) {
  if (!any_press_light(preset)) return false;
  for (unsigned n = 0; n < state->count; n++)
    if (animates(preset, event_at(state, n), now_ms)) return true;
  return false;
}

static void light(ka_led_frame* frame, unsigned led, uint32_t colour, uint32_t level) {
  for (unsigned ch = 0; ch < 3; ch++) {
    uint8_t v = (uint8_t)(((colour >> (8 * ch)) & 0xFF) * level / 255);
    if (v > frame->rgb[3 * led + ch]) frame->rgb[3 * led + ch] = v;
  }
}

static uint32_t toward(uint32_t c, kc_rgb c2, uint32_t g) {
  const uint8_t second[3] = {c2.r, c2.g, c2.b};
  uint32_t out = 0;
  for (unsigned ch = 0; ch < 3; ch++)
    out |= ((((c >> (8 * ch)) & 0xFF) * (255 - g) + second[ch] * g) / 255) << (8 * ch);
  return out;
}

static void spread(const kc_effect* e, uint8_t origin, uint32_t colour, uint32_t age, uint32_t fade,
                   ka_led_frame* frame) {
  int32_t w = e->width;
  int32_t front = (int32_t)((uint64_t)e->speed * 2 * age / 1000);
  for (uint8_t k = 0; k < KL_LEDS; k++) {
    int32_t d;
    if (e->kind == KC_EFFECT_CROSS) {
      int32_t dx = ke_key_x(k) - ke_key_x(origin), dy = ke_key_y(k) - ke_key_y(origin);
      if (dx == 0)
        d = dy < 0 ? -dy : dy;
      else if (dy == 0)
        d = dx < 0 ? -dx : dx;
      else
        continue;
    } else {
      d = KE_DISTANCE[k][origin];
    }
    int32_t u = front - d;
    uint32_t s, c = colour;
    if (!e->color2_given) {
      int32_t au = u < 0 ? -u : u;
      if (au >= 2 * w) continue;
      s = RAISED_COS[(2 * w - au) * 128 / (2 * w)];
    } else {
      if (u <= -w || u >= 3 * w) continue;
      if (u < 0) {
        s = RAISED_COS[(u + w) * 128 / w];
      } else {
        s = RAISED_COS[128 + u * 128 / (3 * w)];
        c = toward(colour, e->color2, (uint32_t)(u * 255 / (3 * w)));
      }
    }
    uint32_t level = ke_level_floor(s * fade);
    if (level) light(frame, k, c, level);
  }
}

void ke_render(const ke_state* state, const kc_preset* preset, uint32_t now_ms, ka_led_frame* frame) {
  memset(frame->rgb, 0, sizeof frame->rgb);
  if (!any_press_light(preset)) return;
  for (unsigned n = 0; n < state->count; n++) {
    const ke_event* ev = event_at(state, n);
    kc_effect e = effect_for(preset, ev->key, ev->time);
    uint32_t age = now_ms - ev->time;
    if (!draws(&e, ev->released) || age >= e.decay_ms || !e.width) continue;
    uint32_t colour = kc_rgb_pack(e.color_given ? e.color : preset->key[ev->key].pressed);
    uint32_t step = age * 128 / e.decay_ms;
    uint32_t fade = RAISED_COS[128 + step];
    if (e.kind == KC_EFFECT_AFTERGLOW) {
      if (step < 114) light(frame, ev->key, colour, fade);
    } else {
      spread(&e, ev->key, colour, age, fade, frame);
    }
  }
}
