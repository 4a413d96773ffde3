/*
 * Supplies the configuration model's vocabulary, its default values and the small text conversions
 * that the parser builds on. Word lists turn a setting's text into the number stored in the model,
 * the defaults give a complete configuration before any document is read, and the palette fill
 * completes the colours that a document leaves open. The functions work on storage passed in by
 * the caller and keep no state between calls. A small formatter, used for names and finding paths,
 * does without the standard printf family.
 */
#include "kc_config.h"

#include <stdarg.h>
#include <string.h>

/* Builds a word list together with its length. A word's position is the value stored in the model,
   so the order must match the enum constants and new words belong at the end. */
#define WORDS(name, ...)                                                                  \
  static const char* const name##_list[] = {__VA_ARGS__};                                 \
  const kc_words kc_words_##name = {name##_list, (uint8_t)(sizeof name##_list / sizeof name##_list[0])}

WORDS(held_keys, "keep", "follow");
WORDS(latched_toggles, "keep", "off");
WORDS(shift_pickup, "control", "jump", "pickup", "scale");
WORDS(layout, "us", "jis");
WORDS(local_press, "flash", "hold", "off");
WORDS(palette_base, "korven", "apc", "launchpad", "rgb");
WORDS(effect, "none", "ripple", "cross", "afterglow");
WORDS(ambient, "none", "breathe", "cycle", "rainbow", "wave", "solid", "scan", "sparkle", "comet", "showcase",
      "sequence", "code");
WORDS(direction, "up", "down", "left", "right", "out", "in");
WORDS(pot_mode, "absolute", "bipolar", "split");
WORDS(resolution, "7bit", "14bit");
WORDS(extra_kind, "follow", "zone");
WORDS(zone_direction, "both", "up", "down");
WORDS(key_mode, "note", "cc", "program", "keyboard", "preset", "osc", "none", "sysex", "shift");
WORDS(feedback_source, "auto", "note", "cc", "program", "none");
WORDS(feedback_map, "fixed", "brightness", "palette");
WORDS(press_effect, "preset", "none", "ripple", "cross", "afterglow");
WORDS(pickup, "jump", "pickup", "scale");
WORDS(behavior, "momentary", "toggle");

/* Exact, case-sensitive match; returns the position or -1. In key_mode, "program" gives 2. */
int kc_word_find(const kc_words* list, const char* word) {
  for (int i = 0; i < list->count; i++)
    if (strcmp(list->words[i], word) == 0) return i;
  return -1;
}

static kc_rgb rgb(uint32_t hex) {
  kc_rgb c = {(uint8_t)(hex >> 16), (uint8_t)(hex >> 8), (uint8_t)hex};
  return c;
}

static const uint32_t KORVEN_PALETTE[16] = {0x000000, 0xFF0000, 0xFF4000, 0xFF8000, 0xFFC000, 0xFFFF00,
                                            0x80FF00, 0x00FF00, 0x00FF80, 0x00FFFF, 0x0080FF, 0x0000FF,
                                            0x8000FF, 0xFF00FF, 0xFF0080, 0xFFFFFF};

/* Shared by the apc and launchpad bases, and indexed directly by palette number. */
static const uint32_t PAD_PALETTE[128] = {
    0x000000, 0x1E1E1E, 0x7F7F7F, 0xFFFFFF, 0xFF4C4C, 0xFF0000, 0x590000, 0x190000, 0xFFBD6C, 0xFF5400, 0x591D00,
    0x271B00, 0xFFFF4C, 0xFFFF00, 0x595900, 0x191900, 0x88FF4C, 0x54FF00, 0x1D5900, 0x142B00, 0x4CFF4C, 0x00FF00,
    0x005900, 0x001900, 0x4CFF5E, 0x00FF19, 0x00590D, 0x001902, 0x4CFF88, 0x00FF55, 0x00591D, 0x001F12, 0x4CFFB7,
    0x00FF99, 0x005935, 0x001912, 0x4CC3FF, 0x00A9FF, 0x004152, 0x001019, 0x4C88FF, 0x0055FF, 0x001D59, 0x000819,
    0x4C4CFF, 0x0000FF, 0x000059, 0x000019, 0x874CFF, 0x5400FF, 0x190064, 0x0F0030, 0xFF4CFF, 0xFF00FF, 0x590059,
    0x190019, 0xFF4C87, 0xFF0054, 0x59001D, 0x220013, 0xFF1500, 0x993500, 0x795100, 0x436400, 0x033900, 0x005735,
    0x00547F, 0x0000FF, 0x00454F, 0x2500CC, 0x7F7F7F, 0x202020, 0xFF0000, 0xBDFF2D, 0xAFED06, 0x64FF09, 0x108B00,
    0x00FF87, 0x00A9FF, 0x002AFF, 0x3F00FF, 0x7A00FF, 0xB21A7D, 0x402100, 0xFF4A00, 0x88E106, 0x72FF15, 0x00FF00,
    0x3BFF26, 0x59FF71, 0x38FFCC, 0x5B8AFF, 0x3151C6, 0x877FE9, 0xD31DFF, 0xFF005D, 0xFF7F00, 0xB9B000, 0x90FF00,
    0x835D07, 0x392B00, 0x144C10, 0x0D5038, 0x15152A, 0x16205A, 0x693C1C, 0xA8000A, 0xDE513D, 0xD86A1C, 0xFFE126,
    0x9EE12F, 0x67B50F, 0x1E1E30, 0xDCFF6B, 0x80FFBD, 0x9A99FF, 0x8E66FF, 0x404040, 0x757575, 0xE0FFFF, 0xA00000,
    0x350000, 0x1AD000, 0x074200, 0xB9B000, 0x3F3100, 0xB35F00, 0x4B1502};

/* Bit sets start at the lowest bit of byte 0: index 10 is bit 2 of byte 1. */
static bool bit_get(const uint8_t* set, unsigned i) { return (set[i >> 3] >> (i & 7)) & 1; }
static void bit_set(uint8_t* set, unsigned i) { set[i >> 3] |= (uint8_t)(1u << (i & 7)); }

bool kc_palette_is_marked(const kc_config* config, unsigned index) {
  return index < KC_PALETTE && bit_get(config->palette_marked, index);
}

/* Fills the entries that set does not name, so colours given by a document survive; a NULL set
   fills them all. The marks are rebuilt each time and depend on palette_base, which must be set
   first. */
void kc_palette_fill(kc_config* config, const uint8_t set[KC_PALETTE / 8]) {
  static const uint8_t STEP[4] = {0x00, 0x18, 0x68, 0xFF};
  memset(config->palette_marked, 0, sizeof config->palette_marked);
  for (unsigned i = 0; i < KC_PALETTE; i++) {
    if (set && bit_get(set, i)) continue;
    switch (config->palette_base) {
      case KC_PALETTE_APC:
      case KC_PALETTE_LAUNCHPAD: config->palette[i] = rgb(PAD_PALETTE[i]); break;
      case KC_PALETTE_RGB: {
        /* Reads the index as three base-4 digits for red, green and blue: 27 is 1, 2, 3 and gives
           0x18, 0x68, 0xFF. */
        kc_rgb c = {STEP[(i / 16) % 4], STEP[(i / 4) % 4], STEP[i % 4]};
        config->palette[i] = c;
        /* From 64 on the digits repeat the first 64 colours, so these entries are marked as
           repeats. */
        if (i >= 64) bit_set(config->palette_marked, i);
        break;
      }
      default:
        /* Entries past the table repeat entry 15 as it stands, so a document's own entry 15 carries on. */
        config->palette[i] = i < 16 ? rgb(KORVEN_PALETTE[i]) : config->palette[15];
        break;
    }
  }
}

uint8_t kc_default_note(unsigned index) {
  /* The xor reverses the order of the four pad rows, so the last row has the lowest notes: index 0
     gives 48, index 12 gives 36. The other keys carry on from index 16 at 52. */
  if (index < 16) return (uint8_t)(36 + (index ^ 12));
  return (uint8_t)(index + 36);
}

/* Starting values for one key record. The given flags stay 0, which lets the parser tell a missing
   number from a written one, and channel 0 stands for the device's channel. */
void kc_key_defaults(kc_key* k) {
  memset(k, 0, sizeof *k);
  k->mode = KC_KEY_NOTE;
  k->behavior = KC_BEHAVIOR_MOMENTARY;
  k->velocity = 127;
  k->cc_on = 127;
  k->shift_keys = 0xFFFFFF;
  k->shift_faders = 15;
  k->shift_pots = 15;
  k->idle = rgb(0x0A0A0A);
  k->pressed = rgb(0xFFFFFF);
  k->host = rgb(0x0080FF);
  k->fb_source = KC_FB_AUTO;
  k->fb_map = KC_FBMAP_FIXED;
  k->fb_threshold = 1;
  k->press = KC_PRESS_PRESET;
}

/* n is the preset's number counted from 1. The keys here get a real channel and note, unlike a
   bare kc_key_defaults record, so a preset that no document touches is playable. */
void kc_preset_defaults(kc_preset* p, unsigned n) {
  memset(p, 0, sizeof *p);
  kc_path_fmt(p->name, sizeof p->name, "Preset %u", n);
  for (unsigned j = 0; j < KC_FADERS; j++) {
    p->fader[j].enabled = 1;
    p->fader[j].cc = (uint8_t)(16 + j);
  }
  for (unsigned j = 0; j < KC_POTS; j++) {
    p->pot[j].c.enabled = 1;
    p->pot[j].c.cc = (uint8_t)(20 + j);
    p->pot[j].mode = KC_POT_ABSOLUTE;
    p->pot[j].detent_snap = 1;
  }
  for (unsigned i = 0; i < KC_KEYS; i++) {
    kc_key_defaults(&p->key[i]);
    p->key[i].channel = 10;
    p->key[i].note = kc_default_note(i);
    p->key[i].note_given = 1;
  }
  p->effect.kind = KC_EFFECT_NONE;
  p->effect.width = 20;
  p->effect.speed = 300;
  p->effect.decay_ms = 500;
  p->ambient.kind = KC_AMBIENT_NONE;
  p->ambient.period_ms = 4000;
  p->ambient.length = 120;
  p->ambient.color = rgb(0xFFFFFF);
  p->ambient.direction = KC_DIR_UP;
}

/* Clears everything first, so any field not set below is 0, including the pool and extra counters
   that the parser then counts up. */
void kc_defaults(kc_config* c) {
  memset(c, 0, sizeof *c);
  strcpy(c->name, "KORVEN");
  c->midi_channel = 1;
  c->active_preset = 1;
  c->held_keys = KC_HELD_KEEP;
  c->latched_toggles = KC_LATCHED_KEEP;
  c->shift_pickup = KC_SHIFT_PICKUP_CONTROL;
  c->keyboard_enabled = 0;
  c->msc_enabled = 1;
  c->keyboard_layout = KC_LAYOUT_US;
  c->usb_to_trs = 0;
  c->trs_to_usb = 1;
  c->trs_thru = 0;
  c->brightness = 60;
  c->idle_brightness = 60;
  c->current_budget_ma = 350;
  c->host_control = 1;
  c->host_timeout_ms = 2000;
  c->midi_feedback = 1;
  c->feedback_timeout_ms = 0;
  c->local_press = KC_LOCAL_FLASH;
  c->local_press_ms = 120;
  c->palette_base = KC_PALETTE_KORVEN;
  /* Must come after palette_base, which decides the colours. */
  kc_palette_fill(c, NULL);
  c->contrast = 128;
  c->timeout_s = 0;
  c->dim_after_s = 600;
  strcpy(c->osc_host, "127.0.0.1");
  c->send_port = 9000;
  c->recv_port = 9001;
  strcpy(c->prefix, "/korven");
  c->send_rate_hz = 60;
  for (unsigned n = 0; n < KC_PRESETS; n++) kc_preset_defaults(&c->preset[n], n + 1);
}

/* Accepts "pad:row:column", "fn:n" and "ch:n" with digits 1 to 4, giving indexes 0 to 15, 16 to 19
   and 20 to 23. "pad:2:3" is 4 + 2 = 6. index may be NULL to check the text only. */
bool kc_key_id_parse(const char* t, uint8_t* index) {
  unsigned idx;
  if (!t) return false;
  if (strncmp(t, "pad:", 4) == 0) {
    /* The tests run left to right and stop at the first mismatch, so a short text is not read past
       its terminator. */
    if (t[4] < '1' || t[4] > '4' || t[5] != ':' || t[6] < '1' || t[6] > '4' || t[7] != '\0') return false;
    idx = (unsigned)(t[4] - '1') * 4 + (unsigned)(t[6] - '1');
  } else if (strncmp(t, "fn:", 3) == 0 || strncmp(t, "ch:", 3) == 0) {
    if (t[3] < '1' || t[3] > '4' || t[4] != '\0') return false;
    /* The bases are one below the first index because the digit counts from 1: "ch:1" is 19 + 1 =
       20. */
    idx = (t[0] == 'f' ? 15u : 19u) + (unsigned)(t[3] - '0');
  } else {
    return false;
  }
  if (index) *index = (uint8_t)idx;
  return true;
}

/* The reverse of kc_key_id_parse; an index of 24 or more gives an empty text. */
void kc_key_id_format(unsigned index, char out[12]) {
  if (index < 16)
    kc_path_fmt(out, 12, "pad:%u:%u", index / 4 + 1, index % 4 + 1);
  else if (index < 20)
    kc_path_fmt(out, 12, "fn:%u", index - 15);
  else if (index < 24)
    kc_path_fmt(out, 12, "ch:%u", index - 19);
  else
    out[0] = '\0';
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Takes exactly "#" and six hex digits in either case. out may be NULL, and it is written only
   once the whole text has passed. */
bool kc_color_parse(const char* t, kc_rgb* out) {
  if (!t || t[0] != '#') return false;
  int v[6];
  for (int i = 0; i < 6; i++) {
    v[i] = hexval(t[1 + i]);
    if (v[i] < 0) return false; /* also stops at the terminator of a short text */
  }
  if (t[7] != '\0') return false;
  if (out) {
    out->r = (uint8_t)(v[0] * 16 + v[1]);
    out->g = (uint8_t)(v[2] * 16 + v[3]);
    out->b = (uint8_t)(v[4] * 16 + v[5]);
  }
  return true;
}

/* n is the length without the terminator. The length test comes first because the comparison reads
   six bytes and the trailing-blank test reads t[n - 1]. */
bool kc_usb_name_ok(const char* t, size_t n) {
  if (!t || n < 6 || n > 24) return false;
  if (memcmp(t, "KORVEN", 6) != 0) return false;
  if (t[n - 1] == ' ') return false;
  for (size_t i = 0; i < n; i++) {
    char c = t[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  /* The words "TRS IN" are refused anywhere in the name; the bound keeps each six-byte comparison
     inside it. */
  for (size_t i = 0; i + 6 <= n; i++)
    if (memcmp(t + i, "TRS IN", 6) == 0) return false;
  return true;
}

/* Xors in each byte and multiplies, wrapping at 32 bits. Different names can share a value, so
   on_key compares the names as well. */
uint32_t kc_key_hash(const char* t) {
  uint32_t h = 0x811C9DC5u;
  for (; *t; t++) {
    h ^= (uint8_t)*t;
    h *= 16777619u;
  }
  return h;
}

/* Counts the character even when it no longer fits, so n ends as the full length wanted. One byte
   is kept back for the terminator. */
static void put_char(char* buf, size_t size, size_t* n, char c) {
  if (*n + 1 < size) buf[*n] = c;
  (*n)++;
}

static void put_unsigned(char* buf, size_t size, size_t* n, unsigned long long v) {
  char tmp[24];
  int k = 0;
  /* Digits come out lowest first and are emitted backwards. The do loop makes 0 print as one
     digit, and 24 places hold the 20 digits of the largest 64-bit value. */
  do {
    tmp[k++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (k) put_char(buf, size, n, tmp[--k]);
}

static void put_signed(char* buf, size_t size, size_t* n, long long v) {
  if (v < 0) {
    put_char(buf, size, n, '-');
    /* Negating as unsigned also works for the most negative value, whose positive counterpart does
       not fit a signed type. */
    put_unsigned(buf, size, n, 0ull - (unsigned long long)v);
  } else {
    put_unsigned(buf, size, n, (unsigned long long)v);
  }
}

/* Handles d, u, s, ld, lu, lld and llu without widths or flags; anything else is copied with its
   percent sign. Returns the untruncated length, so a result of size or more means that the text
   was cut. */
size_t kc_vfmt(char* buf, size_t size, const char* f, va_list ap) {
  size_t n = 0;
  for (; *f; f++) {
    if (*f != '%') {
      put_char(buf, size, &n, *f);
      continue;
    }
    f++;
    /* A lone percent sign at the end is printed, and the loop must stop here or its increment
       would step over the terminator. */
    if (*f == '\0') {
      put_char(buf, size, &n, '%');
      break;
    }
    if (f[0] == 'd') {
      put_signed(buf, size, &n, va_arg(ap, int));
    } else if (f[0] == 'u') {
      put_unsigned(buf, size, &n, va_arg(ap, unsigned));
    } else if (f[0] == 's') {
      const char* s = va_arg(ap, const char*);
      /* A null string argument prints nothing. */
      for (; s && *s; s++) put_char(buf, size, &n, *s);
    } else if (f[0] == 'l' && f[1] == 'd') {
      put_signed(buf, size, &n, va_arg(ap, long));
      f++;
    } else if (f[0] == 'l' && f[1] == 'u') {
      put_unsigned(buf, size, &n, va_arg(ap, unsigned long));
      f++;
    } else if (f[0] == 'l' && f[1] == 'l' && f[2] == 'd') {
      put_signed(buf, size, &n, va_arg(ap, long long));
      f += 2;
    } else if (f[0] == 'l' && f[1] == 'l' && f[2] == 'u') {
      put_unsigned(buf, size, &n, va_arg(ap, unsigned long long));
      f += 2;
    } else {
      put_char(buf, size, &n, '%');
      put_char(buf, size, &n, *f);
    }
  }
  /* Terminates at the end of the text or in the last byte of the buffer; a size of 0 writes
     nothing. */
  if (size) buf[n < size ? n : size - 1] = '\0';
  return n;
}

void kc_path_fmt(char* buf, size_t size, const char* f, ...) {
  va_list ap;
  if (!buf || size == 0) return;
  va_start(ap, f);
  kc_vfmt(buf, size, f, ap);
  va_end(ap);
}
