/*
 * Turns raw key bits into a list of output events. Each kk_tick debounces the keys, settles the
 * shift bits, lets engaged keys follow a changed layer, and then reports and fires the keys that
 * changed. A press copies the key's settings into kk_state and the matching release works from
 * that copy, so the off message fits the on message even if the configuration or layer has changed
 * since. Only fire sets an engaged bit, and it fills the copy first.
 */
#include "kk_keys.h"

#include <string.h>

void kk_init(kk_state* st) { memset(st, 0, sizeof *st); }

/* Presets count from 1 in the configuration and from 0 in the array; a number out of range, such
   as 0, falls back to index 0. */
static uint8_t active_index(const kc_config* m) {
  return (uint8_t)((m->active_preset >= 1 && m->active_preset <= KC_PRESETS ? m->active_preset : 1) - 1);
}

static uint8_t channel_of(const kc_config* m, uint8_t channel) { return channel ? channel : m->midi_channel; }

#define ALL_KEYS ((1u << KC_KEYS) - 1u)

/* The lowest set bit's index; keys are visited from the lowest, as a plain loop over them would. */
static unsigned lowest(uint32_t bits) {
#if defined(__GNUC__)
  /* bits must not be 0: the builtin is undefined there and the fallback loop would never end.
     Callers test their mask first. */
  return (unsigned)__builtin_ctz(bits);
#else
  unsigned k = 0;
  while (!(bits & 1u)) {
    bits >>= 1;
    k++;
  }
  return k;
#endif
}

/* kind picks the mask to test: 0 for keys, 1 for faders, 2 for pots. The loop does not stop at a
   hit, so when several active shift keys claim one control the highest-numbered key decides. */
uint8_t kk_source(const kk_state* st, const kc_config* m, int kind, unsigned index) {
  uint8_t active = active_index(m);
  uint8_t src = active;
  if (!st->shift) return src;
  const kc_preset* p = &m->preset[active];
  for (unsigned k = 0; k < KC_KEYS; k++) {
    const kc_key* s = &p->key[k];
    if (!(st->shift & (1u << k)) || s->mode != KC_KEY_SHIFT || s->shift_preset == 0) continue;
    bool hit = (kind == 0 && index != k && (s->shift_keys & (1u << index))) ||
               (kind == 1 && (s->shift_faders & (1u << index))) || (kind == 2 && (s->shift_pots & (1u << index)));
    if (hit) src = (uint8_t)(s->shift_preset - 1);
  }
  return src;
}

static void add(kk_list* l, uint32_t kind, uint8_t key, uint8_t ch, uint8_t d0, uint8_t d1, uint16_t at,
                uint8_t len, uint8_t forced) {
  if (l->count >= KK_MAX_OUT) return;
  kk_out* o = &l->out[l->count++];
  o->kind = kind;
  o->key = key;
  o->channel = ch;
  o->data[0] = d0;
  o->data[1] = d1;
  o->pool_at = at;
  o->length = len;
  o->forced = forced;
}

/* The outputs of an engaged key's snapshot, switched on or off. */
static void actions(kk_state* st, uint8_t k, bool on, kk_list* l) {
  const kc_key* s = &st->snapshot[k];
  uint8_t ch = s->channel;
  switch (s->mode) {
    case KC_KEY_NOTE:
      if (on) {
        add(l, KK_NOTE_ON, k, ch, s->note, s->velocity, 0, 0, 0);
        st->notes_held |= 1u << k;
      } else {
        add(l, KK_NOTE_OFF, k, ch, s->note, 0, 0, 0, 0);
        st->notes_held &= ~(1u << k);
      }
      break;
    case KC_KEY_CC:
      /* The last argument sets forced for the off value only; the extras below do the same. */
      add(l, KK_CC, k, ch, s->cc, on ? s->cc_on : s->cc_off, 0, 0, (uint8_t)!on);
      break;
    case KC_KEY_PROGRAM:
      if (on) add(l, KK_PROGRAM, k, ch, s->program, 0, 0, 0, 0);
      break;
    case KC_KEY_KEYBOARD:
      /* A keystroke wins over a macro, and a macro over text. data[0] of KK_TYPE tells the two
         pools apart, 1 for a macro and 0 for text. */
      if (s->keystroke_given) {
        if (on)
          add(l, KK_KEY_DOWN, k, ch, s->key_modifiers, s->key_usage, 0, 0, 0);
        else
          add(l, KK_KEY_UP, k, ch, 0, 0, 0, 0, 0);
      } else if (on && s->macro_len) {
        add(l, KK_TYPE, k, ch, 1, 0, s->macro_at, (uint8_t)s->macro_len, 0);
      } else if (on && s->text_len) {
        add(l, KK_TYPE, k, ch, 0, 0, s->text_at, (uint8_t)s->text_len, 0);
      }
      break;
    case KC_KEY_PRESET:
      if (on) add(l, KK_PRESET, k, ch, s->preset, 0, 0, 0, 0);
      break;
    case KC_KEY_SYSEX:
      if (on && s->sysex_len) add(l, KK_SYSEX, k, ch, 0, 0, s->sysex_at, s->sysex_len, 0);
      break;
    default: break;
  }
  for (int e = 0; e < s->extra_count && e < KC_EXTRAS_PER_RECORD; e++) {
    const kc_extra* x = &st->extra_snapshot[k][e];
    if (x->mode == 1)
      add(l, KK_CC, k, x->channel, x->number, on ? x->velocity : x->cc_off, 0, 0, (uint8_t)!on);
    else if (x->mode == 0)
      add(l, on ? KK_NOTE_ON : KK_NOTE_OFF, k, x->channel, x->number, on ? x->velocity : 0, 0, 0, 0);
    else if (on)
      add(l, KK_PROGRAM, k, x->channel, x->number, 0, 0, 0, 0);
  }
}

/* Engages a key on press and runs its outputs. A momentary key is on while held. A toggle acts on
   presses only: the first engages it and sends on, the second sends off and disengages it. */
static void fire(kk_state* st, const kc_config* m, uint8_t k, bool press, uint8_t src, kk_list* l) {
  uint32_t bit = 1u << k;
  if (press && !(st->engaged & bit)) {
    const kc_key* key = &m->preset[src].key[k];
    st->snapshot[k] = *key;
    /* The channel is resolved now, so a later change of midi_channel cannot send the off message
       elsewhere. */
    st->snapshot[k].channel = channel_of(m, key->channel);
    int n = key->extra_count < KC_EXTRAS_PER_RECORD ? key->extra_count : KC_EXTRAS_PER_RECORD;
    /* Extras past the table's end are not there: the snapshot must not count them either. */
    if (key->first_extra + n > KC_EXTRAS) n = key->first_extra < KC_EXTRAS ? KC_EXTRAS - key->first_extra : 0;
    st->snapshot[k].extra_count = (uint8_t)n;
    for (int e = 0; e < n; e++) {
      st->extra_snapshot[k][e] = m->extra[key->first_extra + e];
      st->extra_snapshot[k][e].channel = channel_of(m, m->extra[key->first_extra + e].channel);
    }
    st->engaged |= bit;
    st->source[k] = src;
  }
  /* A release with no engaged press, for example after kk_release_held, yields no output. */
  if (!(st->engaged & bit)) return;
  bool on;
  if (st->snapshot[k].behavior == KC_BEHAVIOR_TOGGLE) {
    if (!press) return;
    bool was_on = st->toggles_on & bit;
    st->toggles_on ^= bit;
    if (was_on) st->engaged &= ~bit;
    on = !was_on;
  } else {
    on = press;
    if (!press) st->engaged &= ~bit;
  }
  actions(st, k, on, l);
}

/* Any extras make two actions count as different, because their contents are not compared. */
static bool same_action(const kc_config* m, const kc_key* snap, const kc_key* next) {
  if (snap->mode != next->mode || snap->behavior != next->behavior) return false;
  if (snap->channel != channel_of(m, next->channel)) return false;
  if (snap->extra_count || next->extra_count) return false;
  switch (snap->mode) {
    case KC_KEY_NOTE: return snap->note == next->note && snap->velocity == next->velocity;
    case KC_KEY_CC: return snap->cc == next->cc && snap->cc_on == next->cc_on && snap->cc_off == next->cc_off;
    case KC_KEY_PROGRAM: return snap->program == next->program;
    default: return false;
  }
}

/* Moves engaged keys to the layer kk_source now gives them. Keys that stay on keep their snapshot
   and only record the new source; the others get their off outputs from the old snapshot. */
static void follow_layers(kk_state* st, const kc_config* m, kk_list* l) {
  for (uint32_t todo = st->engaged & ALL_KEYS; todo; todo &= todo - 1) {
    uint8_t k = (uint8_t)lowest(todo);
    uint32_t bit = 1u << k;
    if (!(st->engaged & bit)) continue;
    uint8_t src = kk_source(st, m, 0, k);
    if (src == st->source[k]) continue;
    const kc_key* snap = &st->snapshot[k];
    const kc_key* next = &m->preset[src].key[k];
    if (snap->behavior == KC_BEHAVIOR_TOGGLE) {
      if (m->latched_toggles == KC_LATCHED_KEEP) {
        st->source[k] = src;
      } else {
        st->toggles_on &= ~bit;
        st->engaged &= ~bit;
        actions(st, k, false, l);
      }
      continue;
    }
    if (m->held_keys == KC_HELD_KEEP || snap->mode == KC_KEY_PRESET || snap->mode == KC_KEY_SHIFT ||
        same_action(m, snap, next)) {
      st->source[k] = src;
      continue;
    }
    /* Disengaging comes first because fire takes a new snapshot only of a key that is not engaged. */
    st->engaged &= ~bit;
    actions(st, k, false, l);
    /* Preset changes, typed text and SysEx are left out, so a layer change alone does not trigger
       them. */
    bool refire = next->behavior == KC_BEHAVIOR_MOMENTARY &&
                  (next->mode == KC_KEY_NOTE || next->mode == KC_KEY_CC || next->mode == KC_KEY_PROGRAM ||
                   (next->mode == KC_KEY_KEYBOARD && next->keystroke_given));
    if ((st->debounced & bit) && refire) fire(st, m, k, true, src, l);
  }
}

/* Shift keys are looked up here through active and in kk_source through m, so both must name the
   same preset. The result counts only the outputs this call added. */
int kk_tick(kk_state* st, uint32_t raw, const kc_config* m, const kc_preset* active, uint32_t now_ms, kk_list* l) {
  (void)now_ms;
  int before = l->count;
  /* Shift bits number keys of the old preset, so they are dropped; follow_layers then sees the new
     sources in the same tick. */
  if (m->active_preset != st->preset_seen) {
    st->shift = 0;
    st->preset_seen = m->active_preset;
  }
  /* Only keys that differ from their debounced state, or were counting, have anything to do. */
  uint32_t differ = (raw ^ st->debounced) & ALL_KEYS, changed = 0;
  for (uint32_t todo = differ | st->counting; todo; todo &= todo - 1) {
    unsigned k = lowest(todo);
    uint32_t bit = 1u << k;
    if (differ & bit) {
      if (++st->debounce[k] >= KK_DEBOUNCE) {
        st->debounced ^= bit;
        st->debounce[k] = 0;
        changed |= bit;
      }
    } else {
      st->debounce[k] = 0;
    }
  }
  /* A key that was counting is visited next tick even if it agrees by then, or its old count would
     carry over into the next bounce. */
  st->counting = differ & ~changed;
  if (!changed) {
    follow_layers(st, m, l);
    return l->count - before;
  }
  for (uint32_t todo = changed; todo; todo &= todo - 1) {
    unsigned k = lowest(todo);
    uint32_t bit = 1u << k;
    /* An engaged key still owes the off outputs of its snapshot, so it does not act as a shift key
       yet. */
    if ((st->engaged & bit) || active->key[k].mode != KC_KEY_SHIFT) continue;
    if (active->key[k].behavior == KC_BEHAVIOR_TOGGLE) {
      if (st->debounced & bit) st->shift ^= bit;
    } else {
      st->shift = (st->shift & ~bit) | (st->debounced & bit);
    }
  }
  /* Runs after all shift bits are settled and before any press fires, so a shift key and another
     key pressed in the same tick already use the shifted layer. */
  follow_layers(st, m, l);
  for (uint32_t todo = changed; todo; todo &= todo - 1) {
    uint8_t k = (uint8_t)lowest(todo);
    uint32_t bit = 1u << k;
    bool press = st->debounced & bit;
    uint8_t src = kk_source(st, m, 0, k);
    const kc_key* own = &active->key[k];
    uint8_t ch;
    if (st->engaged & bit)
      ch = st->snapshot[k].channel;
    else
      ch = channel_of(m, own->mode == KC_KEY_SHIFT ? own->channel : m->preset[src].key[k].channel);
    add(l, press ? KK_PRESSED : KK_RELEASED, k, ch, 0, 0, 0, 0, 0);
    if (own->mode == KC_KEY_SHIFT && !(st->engaged & bit)) continue;
    if (m->preset[src].key[k].mode != KC_KEY_SHIFT || (st->engaged & bit)) fire(st, m, k, press, src, l);
  }
  return l->count - before;
}

/* The debounced state is untouched, so letting the key go later still reports KK_RELEASED but
   sends no second off. */
int kk_release_held(kk_state* st, const kc_config* m, kk_list* l) {
  int before = l->count;
  for (uint8_t k = 0; k < KC_KEYS; k++)
    if ((st->engaged & (1u << k)) && st->snapshot[k].behavior == KC_BEHAVIOR_MOMENTARY)
      fire(st, m, k, false, st->source[k], l);
  return l->count - before;
}

int kk_release_toggles(kk_state* st, const kc_config* m, kk_list* l) {
  int before = l->count;
  for (uint8_t k = 0; k < KC_KEYS; k++) {
    uint32_t bit = 1u << k;
    if (!(st->engaged & bit) || st->snapshot[k].behavior != KC_BEHAVIOR_TOGGLE) continue;
    /* To fire, a press on a latched toggle is its second one, which sends the off outputs. */
    if (st->toggles_on & bit) fire(st, m, k, true, st->source[k], l);
    st->toggles_on &= ~bit;
    st->engaged &= ~bit;
  }
  return l->count - before;
}
