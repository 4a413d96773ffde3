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
  if (!state->count || !any_press_light(preset)) return false;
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

/* Everything one event's drawing depends on at one moment; the effects frame is a function of the
 * list of these, so an unchanged list gives the frame drawn before. All bytes are set: compared whole. */
typedef struct ke_drawn {
  uint8_t kind, key, width, color2_given;
  uint8_t color2[3], unused;
  uint32_t colour;
  int32_t front;
  uint32_t fade;
} ke_drawn;

/* One key's share of a spreading effect; s is the raised-cosine weight at offset u from the front. */
static void spread_at(const ke_drawn* d0, uint8_t k, int32_t u, ka_led_frame* frame) {
  int32_t w = d0->width;
  uint32_t s;
  bool second = false;
  if (!d0->color2_given) {
    int32_t au = u < 0 ? -u : u;
    if (au >= 2 * w) return;
    s = RAISED_COS[(2 * w - au) * 128 / (2 * w)];
  } else {
    if (u <= -w || u >= 3 * w) return;
    if (u < 0) {
      s = RAISED_COS[(u + w) * 128 / w];
    } else {
      s = RAISED_COS[128 + u * 128 / (3 * w)];
      second = true;
    }
  }
  uint32_t level = ke_level_floor(s * d0->fade);
  if (!level) return;
  uint32_t c = d0->colour;
  if (second) {
    const kc_rgb color2 = {d0->color2[0], d0->color2[1], d0->color2[2]};
    c = toward(d0->colour, color2, (uint32_t)(u * 255 / (3 * w)));
  }
  light(frame, k, c, level);
}

/* The keys by their distance from each key, nearest first: a ring touches only the keys within its
 * band, found without looking at the others. */
static uint8_t near_order[KL_LEDS][KL_LEDS];
static uint8_t near_ready;

static void sort_by_distance(void) {
  for (unsigned o = 0; o < KL_LEDS; o++) {
    uint8_t* list = near_order[o];
    for (unsigned k = 0; k < KL_LEDS; k++) {
      unsigned at = k;
      while (at > 0 && KE_DISTANCE[list[at - 1]][o] > KE_DISTANCE[k][o]) {
        list[at] = list[at - 1];
        at--;
      }
      list[at] = (uint8_t)k;
    }
  }
  near_ready = 1;
}

static void spread(const ke_drawn* d0, ka_led_frame* frame) {
  uint8_t origin = d0->key;
  if (d0->kind == KC_EFFECT_CROSS) {
    for (uint8_t k = 0; k < KL_LEDS; k++) {
      int32_t dx = ke_key_x(k) - ke_key_x(origin), dy = ke_key_y(k) - ke_key_y(origin), d;
      if (dx == 0)
        d = dy < 0 ? -dy : dy;
      else if (dy == 0)
        d = dx < 0 ? -dx : dx;
      else
        continue;
      spread_at(d0, k, d0->front - d, frame);
    }
    return;
  }
  if (!near_ready) sort_by_distance();
  /* Drawn where front - d lies within (-2w, 2w), or (-w, 3w) with a second colour. */
  int32_t w = d0->width;
  int32_t nearest = d0->front - (d0->color2_given ? 3 * w : 2 * w);
  int32_t farthest = d0->front + (d0->color2_given ? w : 2 * w);
  const uint8_t* list = near_order[origin];
  for (unsigned n = 0; n < KL_LEDS; n++) {
    uint8_t k = list[n];
    int32_t d = KE_DISTANCE[k][origin];
    if (d <= nearest) continue;
    if (d >= farthest) break;
    spread_at(d0, k, d0->front - d, frame);
  }
}

/* Each event's own share of the last effects frame: the frame is the larger of their shares channel
 * by channel, so an event whose drawing is unchanged keeps its share and only the others are drawn.
 * The shares live in a pool that holds those of the last frame and of the one being made. */
typedef struct ke_shares {
  uint8_t count;
  ke_drawn drawn[KE_EVENTS];
  uint8_t slot[KE_EVENTS]; /* each event's share in the pool */
  ka_led_frame frame;
} ke_shares;

static ke_shares shares[2];
static uint8_t shares_last;
static ka_led_frame share_pool[2 * KE_EVENTS];

static unsigned lowest_clear(uint32_t bits) {
#if defined(__GNUC__)
  return (unsigned)__builtin_ctz(~bits);
#else
  unsigned k = 0;
  while (bits & (1u << k)) k++;
  return k;
#endif
}

/* Channel by channel the larger of the two; a plain loop the compiler turns into vector code. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void take_larger(uint8_t* restrict out, const uint8_t* restrict in) {
  for (unsigned b = 0; b < KL_FRAME_BYTES; b++) out[b] = in[b] > out[b] ? in[b] : out[b];
}

static bool same_drawn(const ke_drawn* a, const ke_drawn* b) {
  return memcmp(a, b, sizeof *a) == 0;
}

static void draw_share(const ke_drawn* d, ka_led_frame* share) {
  memset(share->rgb, 0, sizeof share->rgb);
  if (d->kind == KC_EFFECT_AFTERGLOW)
    light(share, d->key, d->colour, d->fade);
  else
    spread(d, share);
}

void ke_render(const ke_state* state, const kc_preset* preset, uint32_t now_ms, ka_led_frame* frame) {
  ke_drawn list[KE_EVENTS];
  unsigned n = 0;
  if (any_press_light(preset)) {
    for (unsigned i = 0; i < state->count && n < KE_EVENTS; i++) {
      const ke_event* ev = event_at(state, i);
      kc_effect e = effect_for(preset, ev->key, ev->time);
      uint32_t age = now_ms - ev->time;
      if (!draws(&e, ev->released) || age >= e.decay_ms || !e.width) continue;
      uint32_t step = age * 128 / e.decay_ms;
      bool glow = e.kind == KC_EFFECT_AFTERGLOW;
      if (glow && step >= 114) continue;
      ke_drawn* d = &list[n++];
      d->kind = e.kind;
      d->key = ev->key;
      d->width = glow ? 0 : e.width;
      d->color2_given = glow ? 0 : e.color2_given != 0;
      d->color2[0] = d->color2_given ? e.color2.r : 0;
      d->color2[1] = d->color2_given ? e.color2.g : 0;
      d->color2[2] = d->color2_given ? e.color2.b : 0;
      d->unused = 0;
      d->colour = kc_rgb_pack(e.color_given ? e.color : preset->key[ev->key].pressed);
      d->front = glow ? 0 : (int32_t)((uint64_t)e.speed * 2 * age / 1000);
      d->fade = RAISED_COS[128 + step];
    }
  }
  const ke_shares* last = &shares[shares_last];
  ke_shares* next = &shares[shares_last ^ 1];
  uint32_t taken = 0;
  for (unsigned i = 0; i < last->count; i++) taken |= 1u << last->slot[i];
  /* Events keep their order: one that ended drops out of the list and new ones come at its end. */
  unsigned from = 0, kept = 0;
  for (unsigned i = 0; i < n; i++) {
    next->drawn[i] = list[i];
    unsigned at = from;
    if (at < last->count && !same_drawn(&last->drawn[at], &list[i])) at++;
    if (at < last->count && same_drawn(&last->drawn[at], &list[i])) {
      next->slot[i] = last->slot[at];
      from = at + 1;
      kept += at == i;
    } else {
      unsigned free = lowest_clear(taken);
      taken |= 1u << free;
      next->slot[i] = (uint8_t)free;
      draw_share(&list[i], &share_pool[free]);
      from++;
    }
  }
  next->count = (uint8_t)n;
  if (kept == n && n == last->count) {
    next->frame = last->frame;
  } else {
    memset(next->frame.rgb, 0, KL_FRAME_BYTES);
    for (unsigned i = 0; i < n; i++) take_larger(next->frame.rgb, share_pool[next->slot[i]].rgb);
  }
  shares_last ^= 1;
  *frame = next->frame;
}
