/*
 * Turns incoming MIDI messages into light state for the keys. kfb_packet asks kfb_resolve what
 * each key listens to and kfb_color what to show, then records it through set_key in bit masks
 * with one bit per key: claimed for keys under feedback, lit for those on, and pulse for those
 * that throb. kfb_tick runs the pulse and hands keys back after a silent spell. Both return true
 * when the lights need redrawing.
 */
#include "kfb_feedback.h"

#include <string.h>

void kfb_init(kfb_state* fb) {
  memset(fb, 0, sizeof *fb);
}

/* lit and colors keep their old contents. That does no harm, because set_key reports a change
   whenever a key is claimed anew. */
void kfb_release(kfb_state* fb) {
  fb->claimed = 0;
  fb->pulse = 0;
  fb->active = 0;
}

/* Works out the message type, channel and number a key listens to; false means none, with the
   outputs untouched. In automatic mode they follow what the key itself sends. */
bool kfb_resolve(const kc_config* config, const kc_key* key, unsigned key_index, uint8_t* type,
                 uint8_t* channel, uint8_t* number) {
  uint8_t t, n, ch;
  switch (key->fb_source) {
    case KC_FB_AUTO:
      if (key->mode == KC_KEY_PROGRAM && key->program_given) {
        t = KFB_PROGRAM;
        n = key->program;
      } else if (key->mode == KC_KEY_CC && key->cc_given) {
        t = KFB_CC;
        n = key->cc;
      } else if (key->mode == KC_KEY_NOTE) {
        t = KFB_NOTE;
        n = key->note_given ? key->note : kc_default_note(key_index);
      } else {
        return false;
      }
      /* Channel 0 means "not set" here and falls back to the key's channel, then to the global one
         below. Only the omni flag deliberately turns it into "any channel". */
      ch = key->fb_channel ? key->fb_channel : key->channel;
      break;
    case KC_FB_NOTE:
      t = KFB_NOTE;
      n = key->fb_note;
      ch = key->fb_channel;
      break;
    case KC_FB_CC:
      t = KFB_CC;
      n = key->fb_cc;
      ch = key->fb_channel;
      break;
    case KC_FB_PROGRAM:
      t = KFB_PROGRAM;
      n = key->fb_program;
      ch = key->fb_channel;
      break;
    default:
      return false;
  }
  if (key->fb_omni)
    ch = 0;
  else if (ch == 0)
    ch = config->midi_channel;
  *type = t;
  *channel = ch;
  *number = n;
  return true;
}

static unsigned palette_index(uint8_t value) {
  return value >= KC_PALETTE ? KC_PALETTE - 1 : value;
}

bool kfb_color(const kc_config* config, const kc_key* key, uint8_t value, uint32_t* colour) {
  kc_rgb base = key->fb_color_given ? key->fb_color : key->host;
  switch (key->fb_map) {
    case KC_FBMAP_BRIGHTNESS: {
      if (value == 0) return false;
      /* Value 64 on a channel of 255 gives 255 * 64 / 127 = 128. */
      unsigned v = value > 127 ? 127 : value;
      kc_rgb c = {(uint8_t)(base.r * v / 127), (uint8_t)(base.g * v / 127), (uint8_t)(base.b * v / 127)};
      *colour = kc_rgb_pack(c);
      return true;
    }
    case KC_FBMAP_PALETTE:
      if (value == 0) return false;
      *colour = kc_rgb_pack(config->palette[palette_index(value)]);
      return true;
    default:
      /* Zero isn't special in this mode: a threshold of 0 lights the key at any value. */
      if (value < key->fb_threshold) return false;
      *colour = kc_rgb_pack(base);
      return true;
  }
}

/* Sets one claimed key on or off; true when what it shows changed. */
static bool set_key(kfb_state* fb, unsigned k, bool on, uint32_t colour, bool pulse) {
  uint32_t bit = 1u << k;
  bool was_claimed = fb->claimed & bit, was_lit = fb->lit & bit, was_pulse = fb->pulse & bit;
  uint8_t* c = fb->colors + 3 * k;
  fb->claimed |= bit;
  if (!on) {
    fb->lit &= ~bit;
    fb->pulse &= ~bit;
    return !was_claimed || was_lit;
  }
  /* Compared before the bytes are overwritten, or a new colour would go unnoticed. */
  bool same = c[0] == (uint8_t)colour && c[1] == (uint8_t)(colour >> 8) && c[2] == (uint8_t)(colour >> 16);
  c[0] = (uint8_t)colour;
  c[1] = (uint8_t)(colour >> 8);
  c[2] = (uint8_t)(colour >> 16);
  fb->lit |= bit;
  if (pulse)
    fb->pulse |= bit;
  else
    fb->pulse &= ~bit;
  return !was_claimed || !was_lit || !same || was_pulse != pulse;
}

static bool channel_matches(uint8_t listen, uint8_t ch) {
  return listen == 0 || listen == ch;
}

bool kfb_packet(kfb_state* fb, const kc_config* config, const kc_preset* working, const uint8_t packet[4],
                uint32_t now_ms) {
  uint8_t code = packet[0];
  /* These USB-MIDI codes are note off, note on, control change and program change. The whole byte
     is compared, so only cable 0 gets through. */
  if (!config->midi_feedback || (code != 0x08 && code != 0x09 && code != 0x0B && code != 0x0C)) return false;
  uint8_t ch = (uint8_t)((packet[1] & 0x0F) + 1);
  uint8_t d1 = packet[2] & 0x7F, d2 = packet[3] & 0x7F;
  /* Note off counts as value 0 and a program change, which carries no value, as full. */
  uint8_t value = code == 0x08 ? 0 : code == 0x0C ? 127 : d2;
  fb->last_ms = now_ms;
  fb->active = 1;

  bool changed = false;
  /* All sound off, reset all controllers and all notes off give back every key listening on that
     channel, whatever its type, and are never treated as ordinary control changes. */
  if (code == 0x0B && (d1 == 120 || d1 == 121 || d1 == 123)) {
    for (unsigned k = 0; k < KC_KEYS; k++) {
      uint8_t type, listen, number;
      if (!kfb_resolve(config, &working->key[k], k, &type, &listen, &number) || !channel_matches(listen, ch))
        continue;
      uint32_t bit = 1u << k;
      if (fb->claimed & bit) changed = true;
      fb->claimed &= ~bit;
      fb->lit &= ~bit;
      fb->pulse &= ~bit;
    }
    /* With no key left claimed, the timeout in kfb_tick has nothing to watch. */
    if (!fb->claimed) fb->active = 0;
    return changed;
  }

  uint8_t want = code == 0x0C ? KFB_PROGRAM : code == 0x0B ? KFB_CC : KFB_NOTE;
  for (unsigned k = 0; k < KC_KEYS; k++) {
    const kc_key* key = &working->key[k];
    uint8_t type, listen, number;
    if (!kfb_resolve(config, key, k, &type, &listen, &number) || type != want || !channel_matches(listen, ch))
      continue;
    uint32_t colour = 0;
    if (want == KFB_PROGRAM) {
      /* A programme change lights exactly the matching key of its group, never pulsing. */
      bool on = number == d1 && kfb_color(config, key, 127, &colour);
      changed |= set_key(fb, k, on, colour, false);
    } else if (number == d1) {
      bool on = kfb_color(config, key, value, &colour);
      bool pulse =
          on && key->fb_map == KC_FBMAP_PALETTE && kc_palette_is_marked(config, palette_index(value));
      changed |= set_key(fb, k, on, colour, pulse);
    }
  }
  return changed;
}

bool kfb_tick(kfb_state* fb, const kc_config* config, uint32_t now_ms) {
  bool changed = false;
  if (fb->lit & fb->pulse) {
    uint32_t m = now_ms % 1000;
    /* A triangle wave over one second: level goes from 64 at 0 ms through 159 at 250 ms to 255 at
       500 ms and back. It depends only on the clock, so pulsing keys stay in step. */
    uint32_t q = m < 500 ? m : 1000 - m;
    uint8_t level = (uint8_t)(q * 191 / 500 + 64);
    changed = level != fb->level;
    fb->level = level;
  }
  /* Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps. A
     timeout of 0 turns this off. */
  if (fb->active && config->feedback_timeout_ms && now_ms - fb->last_ms >= config->feedback_timeout_ms) {
    changed |= fb->claimed != 0;
    kfb_release(fb);
  }
  return changed;
}
