/*
 * Reads a configuration document into a kc_config and reports findings as a code, a line and a
 * path. kc_parse loads the defaults and runs the subset reader, which calls on_table for headers
 * and on_key for values; on_key hands each value to the reader of the current table. Repeated
 * records such as keys and faders are collected in the reader state and committed by flush when
 * the next unrelated table starts or the document ends. Bad values are noted and reading goes on,
 * while unknown or repeated names stop it. Checks that need the whole document run last.
 */
#include "kc_parse.h"

#include <string.h>

#include "kh_keyboard.h"
#include "klc.h"
#include "kt_toml.h"

/* Says which pending record flush has to commit. Tables that write straight into the model leave
   it at OPEN_NONE. */
enum { OPEN_NONE, OPEN_CONTROL, OPEN_KEY, OPEN_PALETTE, OPEN_CAL };

/* Top-level tables allowed once each. */
enum { SEEN_DEVICE = 1, SEEN_USB = 2, SEEN_MIDI = 4, SEEN_LED = 8, SEEN_OLED = 16, SEEN_OSC = 32, SEEN_CAL = 64 };
/* Sub-tables allowed once per preset or per key. */
enum { SUB_EFFECT = 1, SUB_AMBIENT = 2, SUB_KEY_LED = 4, SUB_KEY_FEEDBACK = 8 };

typedef kc_table_kind table_kind;
typedef kc_pending_extra pending_extra;
typedef kc_open_control open_control;
typedef kc_open_key open_key;
typedef kc_reader reader;

/* The long-work hook is the platform's, set once; its table count runs on across parses. */
static unsigned tables_since_yield;
static void (*parse_yield)(void*);
static void* parse_yield_user;

/* A NULL hook turns yielding off. The hook and its argument are static, so they apply to every
   parse. */
void kc_set_parse_yield(void (*hook)(void* user), void* user) {
  parse_yield = hook;
  parse_yield_user = user;
}

/* ---- findings ---- */

static void add(kc_finding* f, const char* code, uint16_t line, const char* path) {
  /* Codes are exactly three characters, such as "E02"; a longer path is cut to fit the finding. */
  memcpy(f->code, code, 3);
  f->code[3] = '\0';
  f->line = line;
  size_t n = strlen(path);
  if (n > KC_FINDING_PATH - 1) n = KC_FINDING_PATH - 1;
  memcpy(f->path, path, n);
  f->path[n] = '\0';
}

static void err(reader* r, const char* code, uint16_t line, const char* path) {
  kc_report* rep = r->report;
  /* The total goes on counting after the list is full, because kc_parse decides success by it; it
     stops at its maximum instead of wrapping to 0. */
  if (rep->error_total < UINT16_MAX) rep->error_total++;
  if (rep->error_count < KC_REPORT_MAX) add(&rep->errors[rep->error_count++], code, line, path);
}

static void warn(reader* r, const char* code, uint16_t line, const char* path) {
  kc_report* rep = r->report;
  /* Warnings past the list's capacity are dropped, which cannot change the result. */
  if (rep->warning_count < KC_REPORT_MAX) add(&rep->warnings[rep->warning_count++], code, line, path);
}

static void errf(reader* r, const char* code, uint16_t line, const char* table, const char* key) {
  char path[96];
  /* Keys before the first header have an empty table name and are reported under "(root)". */
  kc_path_fmt(path, sizeof path, "%s.%s", table[0] ? table : "(root)", key);
  err(r, code, line, path);
}

/* The abort flag tells kc_parse that reading ended on a finding already recorded and not on a
   syntax error. The false result makes the callback end the read. */
static bool stop(reader* r, const char* code, uint16_t line, const char* table, const char* key) {
  errf(r, code, line, table, key);
  r->abort = true;
  return false;
}

/* ---- value readers; the context of a finding is the key being read ---- */

typedef struct key_ctx {
  reader* r;
  const char* table;
  const char* name;
  const kt_value* v;
  uint16_t line;
} key_ctx;

static void bad(const key_ctx* k, const char* code) { errf(k->r, code, k->line, k->table, k->name); }

/* The pattern of all the value readers: E02 for a wrong type, E04 for a value out of range, and
   out is left alone on failure so that the default stands. */
static bool want_int(const key_ctx* k, int64_t min, int64_t max, int64_t* out) {
  if (k->v->kind != KT_INTEGER) return bad(k, "E02"), false;
  if (k->v->integer < min || k->v->integer > max) return bad(k, "E04"), false;
  *out = k->v->integer;
  return true;
}

/* Goes through a 64-bit temporary, so the range is checked before the value is narrowed to the
   field. */
#define WANT_INT(k, lo, hi, field)                   \
  do {                                               \
    int64_t v_;                                      \
    if (want_int(k, lo, hi, &v_)) (field) = v_;      \
  } while (0)

/* Checks the length in bytes, both ends included. Callers then copy length + 1 bytes to bring the
   terminator along, so a target needs max + 1 bytes. */
static bool want_str(const key_ctx* k, size_t min, size_t max) {
  if (k->v->kind != KT_STRING) return bad(k, "E02"), false;
  if (k->v->length < min || k->v->length > max) return bad(k, "E04"), false;
  return true;
}

/* Returns the word's position, or -1 with the finding already made, so callers need only skip the
   store. */
static int want_enum(const key_ctx* k, const kc_words* words) {
  if (k->v->kind != KT_STRING) return bad(k, "E02"), -1;
  int i = kc_word_find(words, k->v->text);
  if (i < 0) bad(k, "E04");
  return i;
}

#define WANT_ENUM(k, words, field)             \
  do {                                         \
    int e_ = want_enum(k, &(words));           \
    if (e_ >= 0) (field) = (uint8_t)e_;        \
  } while (0)

static bool want_bool(const key_ctx* k, uint8_t* out) {
  if (k->v->kind != KT_BOOLEAN) return bad(k, "E02"), false;
  *out = (uint8_t)(k->v->integer != 0);
  return true;
}

static bool want_color(const key_ctx* k, kc_rgb* out) {
  if (k->v->kind != KT_STRING) return bad(k, "E02"), false;
  if (!kc_color_parse(k->v->text, out)) return bad(k, "E17"), false;
  return true;
}

/* A curve is a number from -100 to 100 or one of four words: "log" stores -50 and "exp" 50, while
   "linear" and "s" both store 0. */
static bool want_curve(const key_ctx* k, int8_t* out) {
  if (k->v->kind == KT_INTEGER) {
    if (k->v->integer < -100 || k->v->integer > 100) return bad(k, "E04"), false;
    *out = (int8_t)k->v->integer;
    return true;
  }
  if (k->v->kind == KT_STRING) {
    static const struct {
      const char* w;
      int8_t v;
    } words[] = {{"linear", 0}, {"log", -50}, {"exp", 50}, {"s", 0}};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i++)
      if (strcmp(words[i].w, k->v->text) == 0) {
        *out = words[i].v;
        return true;
      }
    return bad(k, "E04"), false;
  }
  return bad(k, "E02"), false;
}

static bool is(const key_ctx* k, const char* name) { return strcmp(k->name, name) == 0; }

/* An empty prefix is allowed. Otherwise it starts with a slash and does not end with one, so "/"
   alone is refused. */
static bool prefix_ok(const char* p, size_t n) {
  if (n == 0) return true;
  if (n > 32 || p[0] != '/' || p[n - 1] == '/') return false;
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
          c == '_'))
      return false;
  }
  return true;
}

static bool printable(const char* t, size_t n) {
  /* The cast makes bytes from 0x80 up compare as large values and fail, whatever the sign of plain
     char. */
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)t[i] < 0x20 || (unsigned char)t[i] > 0x7E) return false;
  return true;
}

/* Appends variable-length data to the model's shared pool and returns its offset, which the key
   stores with a length. Nothing changes when the data does not fit. The bytes carry no terminator,
   so the length is needed to read them back. */
static bool pool_take(kc_config* m, const void* bytes, size_t n, uint16_t* at) {
  if ((size_t)m->pool_used + n > KC_POOL) return false;
  memcpy(m->pool + m->pool_used, bytes, n);
  *at = m->pool_used;
  m->pool_used = (uint16_t)(m->pool_used + n);
  return true;
}

/* ---- keys by table ---- */

static bool device_key(const key_ctx* k) {
  /* As in the other table readers, false means that the name is unknown, which stops the parse. A
     bad value still returns true, because its finding is recorded and reading can go on. */
  kc_config* m = k->r->model;
  if (is(k, "name")) {
    if (!want_str(k, 1, 16)) return true;
    if (!printable(k->v->text, k->v->length)) return bad(k, "E04"), true;
    memcpy(m->name, k->v->text, k->v->length + 1u);
  } else if (is(k, "midi_channel")) {
    WANT_INT(k, 1, 16, m->midi_channel);
  } else if (is(k, "active_preset")) {
    WANT_INT(k, 1, 8, m->active_preset);
  } else if (is(k, "held_keys")) {
    WANT_ENUM(k, kc_words_held_keys, m->held_keys);
  } else if (is(k, "latched_toggles")) {
    WANT_ENUM(k, kc_words_latched_toggles, m->latched_toggles);
  } else if (is(k, "shift_pickup")) {
    WANT_ENUM(k, kc_words_shift_pickup, m->shift_pickup);
  } else {
    return false;
  }
  return true;
}

static bool usb_key(const key_ctx* k) {
  reader* r = k->r;
  kc_config* m = r->model;
  if (is(k, "keyboard_enabled")) {
    want_bool(k, &m->keyboard_enabled);
  } else if (is(k, "msc_enabled")) {
    want_bool(k, &m->msc_enabled);
  } else if (is(k, "keyboard_layout")) {
    WANT_ENUM(k, kc_words_layout, m->keyboard_layout);
  } else if (is(k, "name")) {
    if (k->v->kind != KT_STRING) return bad(k, "E02"), true;
    if (!kc_usb_name_ok(k->v->text, k->v->length)) return bad(k, "E04"), true;
    /* The product word alone is the unit's standard name. */
    if (k->v->length == 6)
      m->usb_name[0] = '\0';
    else
      memcpy(m->usb_name, k->v->text, k->v->length + 1u);
  } else if (is(k, "midi_thru")) {
    /* Held back in the reader because it is another way to set usb_to_trs, and whether that key
       appears is known only at the end. */
    uint8_t b = 0;
    if (want_bool(k, &b)) {
      r->midi_thru_given = true;
      r->midi_thru = b;
    }
  } else {
    return false;
  }
  return true;
}

static bool midi_key(const key_ctx* k) {
  kc_config* m = k->r->model;
  if (is(k, "usb_to_trs")) {
    /* Noted only for a valid value; it makes usb_to_trs win over midi_thru whichever comes first. */
    if (want_bool(k, &m->usb_to_trs)) k->r->usb_to_trs_given = true;
  } else if (is(k, "trs_to_usb")) {
    want_bool(k, &m->trs_to_usb);
  } else if (is(k, "trs_thru")) {
    want_bool(k, &m->trs_thru);
  } else {
    return false;
  }
  return true;
}

static bool led_key(const key_ctx* k) {
  kc_config* m = k->r->model;
  if (is(k, "brightness")) {
    WANT_INT(k, 0, 100, m->brightness);
  } else if (is(k, "idle_brightness")) {
    int64_t v;
    if (want_int(k, 0, 100, &v)) {
      m->idle_brightness = (uint8_t)v;
      /* Without this flag the idle brightness follows brightness at the end of the parse. */
      k->r->idle_given = true;
    }
  } else if (is(k, "current_budget_ma")) {
    /* Checked by hand because the two limits have different codes: above 800 is E16, below 100 is
       E04. */
    if (k->v->kind != KT_INTEGER) return bad(k, "E02"), true;
    if (k->v->integer > 800) return bad(k, "E16"), true;
    if (k->v->integer < 100) return bad(k, "E04"), true;
    m->current_budget_ma = (uint16_t)k->v->integer;
  } else if (is(k, "host_control")) {
    want_bool(k, &m->host_control);
  } else if (is(k, "host_timeout_ms")) {
    WANT_INT(k, 0, 60000, m->host_timeout_ms);
  } else if (is(k, "midi_feedback")) {
    want_bool(k, &m->midi_feedback);
  } else if (is(k, "feedback_timeout_ms")) {
    WANT_INT(k, 0, 60000, m->feedback_timeout_ms);
  } else if (is(k, "local_press")) {
    WANT_ENUM(k, kc_words_local_press, m->local_press);
  } else if (is(k, "local_press_ms")) {
    WANT_INT(k, 0, 5000, m->local_press_ms);
  } else if (is(k, "demo")) {
    want_bool(k, &m->demo);
  } else if (is(k, "light_channel")) {
    WANT_INT(k, 0, 16, m->light_channel);
  } else if (is(k, "palette_base")) {
    WANT_ENUM(k, kc_words_palette_base, m->palette_base);
  } else {
    return false;
  }
  return true;
}

static bool oled_key(const key_ctx* k) {
  kc_config* m = k->r->model;
  if (is(k, "contrast")) {
    WANT_INT(k, 0, 255, m->contrast);
  } else if (is(k, "timeout_s")) {
    WANT_INT(k, 0, 3600, m->timeout_s);
  } else if (is(k, "dim_after_s")) {
    WANT_INT(k, 0, 3600, m->dim_after_s);
  } else if (is(k, "show_midi_in")) {
    want_bool(k, &m->show_midi_in);
  } else if (is(k, "midi_in_channel")) {
    WANT_INT(k, 0, 16, m->midi_in_channel);
  } else if (is(k, "show_values")) {
    /* The key is accepted and its type checked, but the value goes nowhere. */
    uint8_t ignored = 0;
    want_bool(k, &ignored);
  } else {
    return false;
  }
  return true;
}

static bool osc_key(const key_ctx* k) {
  kc_config* m = k->r->model;
  if (is(k, "enabled")) {
    want_bool(k, &m->osc_enabled);
  } else if (is(k, "host")) {
    if (want_str(k, 1, 63)) memcpy(m->osc_host, k->v->text, k->v->length + 1u);
  } else if (is(k, "send_port")) {
    WANT_INT(k, 1, 65535, m->send_port);
  } else if (is(k, "recv_port")) {
    WANT_INT(k, 1, 65535, m->recv_port);
  } else if (is(k, "prefix")) {
    /* The length is left to prefix_ok, which allows up to 32 bytes and gives E14 for any fault in
       the text. */
    if (k->v->kind != KT_STRING) return bad(k, "E02"), true;
    if (!prefix_ok(k->v->text, k->v->length)) return bad(k, "E14"), true;
    memcpy(m->prefix, k->v->text, k->v->length + 1u);
  } else if (is(k, "send_rate_hz")) {
    WANT_INT(k, 1, 200, m->send_rate_hz);
  } else {
    return false;
  }
  return true;
}

/* A wrong type still counts as given, but stores a value outside the valid range, so the flush
   refuses the record. That value is 0 where numbering starts at 1 and -1 for the palette, which
   starts at 0. */
static bool index_key(const key_ctx* k, int64_t other_kind, int64_t* index, bool* given) {
  *given = true;
  if (k->v->kind != KT_INTEGER) {
    bad(k, "E02");
    *index = other_kind;
  } else {
    *index = k->v->integer;
  }
  return true;
}

static bool cal_key(const key_ctx* k) {
  reader* r = k->r;
  int64_t v;
  /* Which keys are known depends on the kind of record: deadband belongs to faders, raw_center and
     detent_width to knobs. One in the wrong place counts as unknown. */
  if (is(k, "index")) return index_key(k, 0, &r->cal.index, &r->cal.index_given);
  if (is(k, "raw_min")) {
    /* Only the 16-bit range is checked here; flush_cal compares the ends with each other and with
       the converter's maximum. */
    if (want_int(k, 0, 65535, &v)) r->cal.raw_min = (uint32_t)v;
  } else if (is(k, "raw_max")) {
    if (want_int(k, 0, 65535, &v)) r->cal.raw_max = (uint32_t)v;
  } else if (!r->cal.pot && is(k, "deadband")) {
    if (want_int(k, 0, 255, &v)) r->cal.deadband = (uint32_t)v;
  } else if (r->cal.pot && is(k, "raw_center")) {
    if (want_int(k, 0, 65535, &v)) {
      r->cal.raw_center = (uint32_t)v;
      r->cal.center_given = true;
    }
  } else if (r->cal.pot && is(k, "detent_width")) {
    if (want_int(k, 0, 1024, &v)) r->cal.detent_width = (uint32_t)v;
  } else {
    return false;
  }
  return true;
}

/* Keys common to faders and knobs. */
static bool fader_key(const key_ctx* k, open_control* o) {
  /* Faders and knobs share one pending record shaped like a knob; a fader uses just its common
     part, c. */
  kc_control* c = &o->pot.c;
  int64_t v;
  if (is(k, "index")) return index_key(k, 0, &o->index, &o->index_given);
  if (is(k, "enabled")) {
    want_bool(k, &c->enabled);
  } else if (is(k, "channel")) {
    WANT_INT(k, 0, 16, c->channel);
  } else if (is(k, "cc")) {
    if (want_int(k, 0, 127, &v)) {
      c->cc = (uint8_t)v;
      /* Remembered because the default controller number depends on the index, which may come
         later in the table. */
      o->cc_given = true;
    }
  } else if (is(k, "resolution")) {
    int e = want_enum(k, &kc_words_resolution);
    if (e >= 0) c->resolution = (uint32_t)e;
  } else if (is(k, "curve")) {
    want_curve(k, &c->curve);
  } else if (is(k, "invert")) {
    want_bool(k, &c->invert);
  } else if (is(k, "pickup")) {
    int e = want_enum(k, &kc_words_pickup);
    if (e >= 0) c->pickup = (uint32_t)e;
  } else if (is(k, "dead_low")) {
    WANT_INT(k, 0, 100, c->dead_low);
  } else if (is(k, "dead_high")) {
    WANT_INT(k, 0, 100, c->dead_high);
  } else if (is(k, "min")) {
    /* The wide limit applies at any resolution, since that key may follow. control_checks compares
       the value with the real full scale later. */
    WANT_INT(k, 0, 16383, c->min);
  } else if (is(k, "max")) {
    if (want_int(k, 0, 16383, &v)) {
      c->max = (uint16_t)v;
      c->max_given = 1;
    }
  } else if (!o->is_pot) {
    /* The keys below belong to knobs, so a fader that uses one gets the unknown-key finding. */
    return false;
  } else if (is(k, "mode")) {
    int e = want_enum(k, &kc_words_pot_mode);
    if (e >= 0) o->pot.mode = (uint32_t)e;
  } else if (is(k, "detent_snap")) {
    want_bool(k, &o->pot.detent_snap);
  } else if (is(k, "dead_center")) {
    WANT_INT(k, 0, 100, o->pot.dead_center);
  } else if (is(k, "cc_left")) {
    if (want_int(k, 0, 127, &v)) {
      o->pot.cc_left = (uint8_t)v;
      o->cc_left_given = true;
    }
  } else if (is(k, "channel_left")) {
    WANT_INT(k, 0, 16, o->pot.channel_left);
  } else if (is(k, "curve_left")) {
    if (want_curve(k, &o->pot.curve_left)) o->pot.curve_left_given = 1;
  } else {
    return false;
  }
  return true;
}

/* Reads two characters without checking for an end, so the caller must make sure that both are
   there. */
static int hex_pair(const char* t) {
  int v = 0;
  for (int i = 0; i < 2; i++) {
    char c = t[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

/* Hexadecimal byte pairs with blanks between them; F0 ... F7 with 7-bit data. */
static int sysex_bytes(const char* t, size_t n, uint8_t out[32]) {
  /* The shortest message is "F0F7", four characters; 96 leaves room for 32 pairs, each with a
     blank. */
  if (n < 4 || n > 96) return -1;
  int count = 0;
  size_t i = 0;
  while (i < n) {
    if (t[i] == ' ' || t[i] == '\t') {
      i++;
      continue;
    }
    /* A digit left alone at the end, or a 33rd byte, refuses the whole text. */
    if (i + 1 >= n || count >= 32) return -1;
    int b = hex_pair(t + i);
    if (b < 0) return -1;
    out[count++] = (uint8_t)b;
    i += 2;
  }
  /* The message must carry its own F0 and F7, and the bytes between them must be below 0x80. "F0
     7E F7" returns 3. */
  if (count < 2 || out[0] != 0xF0 || out[count - 1] != 0xF7) return -1;
  for (int j = 1; j < count - 1; j++)
    if (out[j] >= 0x80) return -1;
  return count;
}

static bool action_key(const key_ctx* k, open_key* o) {
  kc_key* key = &o->key;
  kc_config* m = k->r->model;
  int64_t v;
  if (is(k, "id")) {
    o->id_given = true;
    /* The id is kept as text until the flush. Emptying it first makes a bad value fail there as
       well, instead of leaving an earlier one in place. */
    o->id[0] = '\0';
    if (want_str(k, 1, 12)) memcpy(o->id, k->v->text, k->v->length + 1u);
  } else if (is(k, "mode")) {
    int e = want_enum(k, &kc_words_key_mode);
    if (e >= 0) key->mode = (uint32_t)e;
  } else if (is(k, "channel")) {
    WANT_INT(k, 0, 16, key->channel);
  } else if (is(k, "behavior")) {
    int e = want_enum(k, &kc_words_behavior);
    if (e >= 0) key->behavior = (uint32_t)e;
  } else if (is(k, "note")) {
    /* The number and its given flag are set together; flush_key uses the flag to find required
       numbers that are missing. */
    if (want_int(k, 0, 127, &v)) key->note = (uint8_t)v, key->note_given = 1;
  } else if (is(k, "velocity")) {
    WANT_INT(k, 1, 127, key->velocity);
  } else if (is(k, "cc")) {
    if (want_int(k, 0, 127, &v)) key->cc = (uint8_t)v, key->cc_given = 1;
  } else if (is(k, "cc_on")) {
    WANT_INT(k, 0, 127, key->cc_on);
  } else if (is(k, "cc_off")) {
    WANT_INT(k, 0, 127, key->cc_off);
  } else if (is(k, "program")) {
    if (want_int(k, 0, 127, &v)) key->program = (uint8_t)v, key->program_given = 1;
  } else if (is(k, "preset")) {
    if (want_int(k, 1, 8, &v)) key->preset = (uint8_t)v, key->preset_given = 1;
  } else if (is(k, "shift_preset")) {
    WANT_INT(k, 1, 8, key->shift_preset);
  } else if (is(k, "shift_keys")) {
    WANT_INT(k, 0, 0xFFFFFF, key->shift_keys);
  } else if (is(k, "shift_faders")) {
    WANT_INT(k, 0, 15, key->shift_faders);
  } else if (is(k, "shift_pots")) {
    WANT_INT(k, 0, 15, key->shift_pots);
  } else if (is(k, "keystroke")) {
    uint8_t mods, usage;
    if (k->v->kind != KT_STRING) return bad(k, "E02"), true;
    /* Parsed into locals, so a bad keystroke leaves the key untouched. */
    if (!kh_keystroke_parse(k->v->text, &mods, &usage)) return bad(k, "E12"), true;
    key->key_modifiers = mods;
    key->key_usage = usage;
    key->keystroke_given = 1;
  } else if (is(k, "macro")) {
    if (!want_str(k, 0, KH_MACRO_MAX)) return true;
    /* Checked before pool_take, so a faulty macro uses up no pool space. */
    if (!kh_macro_check(k->v->text, k->v->length)) return bad(k, "E12"), true;
    if (!pool_take(m, k->v->text, k->v->length, &key->macro_at)) return bad(k, "E04"), true;
    key->macro_len = k->v->length;
  } else if (is(k, "text")) {
    if (!want_str(k, 0, 64)) return true;
    if (!printable(k->v->text, k->v->length)) return bad(k, "E04"), true;
    if (!pool_take(m, k->v->text, k->v->length, &key->text_at)) return bad(k, "E04"), true;
    key->text_len = k->v->length;
  } else if (is(k, "sysex")) {
    uint8_t bytes[32];
    if (k->v->kind != KT_STRING) return bad(k, "E02"), true;
    int n = sysex_bytes(k->v->text, k->v->length, bytes);
    /* The sign test has to come first, because -1 cast to size_t would be a huge length. */
    if (n < 0 || !pool_take(m, bytes, (size_t)n, &key->sysex_at)) return bad(k, "E04"), true;
    key->sysex_len = (uint8_t)n;
    key->sysex_given = 1;
  } else {
    return false;
  }
  return true;
}

static bool key_led_key(const key_ctx* k, kc_key* key) {
  if (is(k, "idle")) {
    want_color(k, &key->idle);
  } else if (is(k, "pressed")) {
    want_color(k, &key->pressed);
  } else if (is(k, "host")) {
    want_color(k, &key->host);
  } else if (is(k, "press")) {
    WANT_ENUM(k, kc_words_press_effect, key->press);
  } else {
    return false;
  }
  return true;
}

/* The given flags let flush_key take a missing feedback number from the key's own settings. */
static bool feedback_key(const key_ctx* k, kc_key* key) {
  int64_t v;
  if (is(k, "source")) {
    WANT_ENUM(k, kc_words_feedback_source, key->fb_source);
  } else if (is(k, "map")) {
    WANT_ENUM(k, kc_words_feedback_map, key->fb_map);
  } else if (is(k, "channel")) {
    WANT_INT(k, 0, 16, key->fb_channel);
  } else if (is(k, "omni")) {
    want_bool(k, &key->fb_omni);
  } else if (is(k, "note")) {
    if (want_int(k, 0, 127, &v)) key->fb_note = (uint8_t)v, key->fb_note_given = 1;
  } else if (is(k, "cc")) {
    if (want_int(k, 0, 127, &v)) key->fb_cc = (uint8_t)v, key->fb_cc_given = 1;
  } else if (is(k, "program")) {
    if (want_int(k, 0, 127, &v)) key->fb_program = (uint8_t)v, key->fb_program_given = 1;
  } else if (is(k, "threshold")) {
    WANT_INT(k, 1, 127, key->fb_threshold);
  } else if (is(k, "color")) {
    if (want_color(k, &key->fb_color)) key->fb_color_given = 1;
  } else {
    return false;
  }
  return true;
}

static bool effect_key(const key_ctx* k, kc_effect* e) {
  if (is(k, "kind")) {
    WANT_ENUM(k, kc_words_effect, e->kind);
  } else if (is(k, "color")) {
    /* The flag records that a colour was written, since black is a valid colour and cannot stand
       for none. */
    if (want_color(k, &e->color)) e->color_given = 1;
  } else if (is(k, "color2")) {
    if (want_color(k, &e->color2)) e->color2_given = 1;
  } else if (is(k, "speed")) {
    WANT_INT(k, 20, 2000, e->speed);
  } else if (is(k, "width")) {
    WANT_INT(k, 5, 100, e->width);
  } else if (is(k, "decay_ms")) {
    WANT_INT(k, 50, 5000, e->decay_ms);
  } else {
    return false;
  }
  return true;
}

/* Keys shared by the ambient and the scenes; kind is read by the caller. */
static bool ambient_common(const key_ctx* k, kc_ambient* a) {
  if (is(k, "color")) {
    want_color(k, &a->color);
  } else if (is(k, "color2")) {
    want_color(k, &a->color2);
  } else if (is(k, "period_ms")) {
    WANT_INT(k, 200, 30000, a->period_ms);
  } else if (is(k, "period_beats")) {
    WANT_INT(k, 1, 64, a->period_beats);
  } else if (is(k, "direction")) {
    WANT_ENUM(k, kc_words_direction, a->direction);
  } else if (is(k, "length")) {
    WANT_INT(k, 20, 1000, a->length);
  } else {
    return false;
  }
  return true;
}

static bool ambient_key(const key_ctx* k, kc_preset* p) {
  if (is(k, "kind")) {
    WANT_ENUM(k, kc_words_ambient, p->ambient.kind);
    return true;
  }
  if (is(k, "code")) {
    if (!want_str(k, 1, KLC_MAX_TEXT)) return true;
    /* The text is compiled straight into the preset, so a faulty program is reported as E04 while
       the document is being read. */
    if (!klc_compile(k->v->text, &p->code, NULL)) bad(k, "E04");
    return true;
  }
  return ambient_common(k, &p->ambient);
}

static bool scene_key(const key_ctx* k, kc_scene* s) {
  if (is(k, "kind")) {
    /* A scene cannot be empty or itself a showcase or sequence. When the word is unknown,
       want_enum has already reported it, and -1 falls through both tests without a second finding. */
    int e = want_enum(k, &kc_words_ambient);
    if (e == KC_AMBIENT_NONE || e == KC_AMBIENT_SHOWCASE || e == KC_AMBIENT_SEQUENCE)
      bad(k, "E04");
    else if (e >= 0)
      s->a.kind = (uint8_t)e;
    return true;
  }
  if (is(k, "time_ms")) {
    WANT_INT(k, 500, 60000, s->time_ms);
    return true;
  }
  if (is(k, "blend_ms")) {
    WANT_INT(k, 0, 10000, s->blend_ms);
    return true;
  }
  return ambient_common(k, &s->a);
}

static bool palette_key(const key_ctx* k) {
  reader* r = k->r;
  if (is(k, "index")) return index_key(k, -1, &r->palette.index, &r->palette.index_given);
  if (is(k, "color")) {
    if (want_color(k, &r->palette.color)) r->palette.color_given = true;
    return true;
  }
  return false;
}

/* The position is the stored mode. Extras of faders and knobs may use only the first two, extras
   of keys all three. */
static const char* const EXTRA_MODES[] = {"note", "cc", "program"};

static int extra_mode(const key_ctx* k, int modes) {
  if (k->v->kind != KT_STRING) return bad(k, "E02"), -1;
  for (int i = 0; i < modes; i++)
    if (strcmp(EXTRA_MODES[i], k->v->text) == 0) return i;
  bad(k, "E04");
  return -1;
}

static bool extra_key(const key_ctx* k, pending_extra* x, bool control) {
  /* control chooses between two sets of keys: after the shared ones, a key's extra knows only
     program, while a control's extra knows the scaling and zone keys but not program. */
  int64_t v;
  if (is(k, "mode")) {
    int e = extra_mode(k, control ? 2 : 3);
    if (e >= 0) x->mode = (int8_t)e;
  } else if (is(k, "channel")) {
    WANT_INT(k, 0, 16, x->e.channel);
  } else if (is(k, "note")) {
    if (want_int(k, 0, 127, &v)) x->note = (uint8_t)v, x->note_given = 1;
  } else if (is(k, "velocity")) {
    if (want_int(k, 1, 127, &v)) x->e.velocity = (uint8_t)v, x->velocity_given = 1;
  } else if (is(k, "cc")) {
    if (want_int(k, 0, 127, &v)) x->cc = (uint8_t)v, x->cc_given = 1;
  } else if (is(k, "cc_on")) {
    /* Shares the velocity field, as an extra sends either a note or a controller; if both are
       written, the later one counts. */
    if (want_int(k, 0, 127, &v)) x->e.velocity = (uint8_t)v, x->velocity_given = 1;
  } else if (is(k, "cc_off")) {
    WANT_INT(k, 0, 127, x->e.cc_off);
  } else if (!control) {
    if (!is(k, "program")) return false;
    if (want_int(k, 0, 127, &v)) x->program = (uint8_t)v, x->program_given = 1;
  } else if (is(k, "resolution")) {
    WANT_ENUM(k, kc_words_resolution, x->e.resolution);
  } else if (is(k, "min")) {
    WANT_INT(k, 0, 16383, x->min);
  } else if (is(k, "max")) {
    if (want_int(k, 0, 16383, &v)) x->max = (uint16_t)v, x->max_given = 1;
  } else if (is(k, "curve")) {
    WANT_INT(k, -100, 100, x->e.curve);
  } else if (is(k, "dead_low")) {
    WANT_INT(k, 0, 100, x->e.dead_low);
  } else if (is(k, "dead_high")) {
    WANT_INT(k, 0, 100, x->e.dead_high);
  } else if (is(k, "kind")) {
    WANT_ENUM(k, kc_words_extra_kind, x->kind);
  } else if (is(k, "from")) {
    /* Zone limits are percentages of travel from 0 to 100; their order is checked at the commit. */
    if (want_int(k, 0, 100, &v)) x->from = (uint16_t)v, x->from_given = 1;
  } else if (is(k, "to")) {
    if (want_int(k, 0, 100, &v)) x->to = (uint16_t)v, x->to_given = 1;
  } else if (is(k, "direction")) {
    WANT_ENUM(k, kc_words_zone_direction, x->zone_direction);
  } else {
    return false;
  }
  return true;
}

/* ---- committing records ---- */

static uint16_t full_scale(uint32_t resolution) { return resolution == KC_RES_14BIT ? 16383 : 127; }

/* Moves the pending extras to the end of the model's shared table as one run. The owner keeps only
   the first index and the count, so the run must stay contiguous. */
static void commit_extras(reader* r, const char* path, bool control, uint8_t* first, uint8_t* count) {
  kc_config* m = r->model;
  *first = m->extra_count;
  *count = 0;
  if (r->extra_count == 0) return;
  /* All or none: when the table cannot hold them all, none is copied and the owner's count stays
     0. */
  if (m->extra_count + r->extra_count > KC_EXTRAS) {
    char p[96];
    kc_path_fmt(p, sizeof p, "%s.extra", path);
    err(r, "E19", r->extras[0].line, p);
    return;
  }
  for (int i = 0; i < r->extra_count; i++) {
    pending_extra* x = &r->extras[i];
    kc_extra e = x->e;
    char p[96];
    int n = i + 1;
    if (control && x->kind == KC_EXTRA_ZONE) {
      /* A zone without a mode sends a controller. An extra of a key without one sends a note
         instead. */
      int mode = x->mode < 0 ? 1 : x->mode;
      if (mode == 0 && !x->note_given) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].%s", path, n, "note");
        err(r, "E10", x->line, p);
      } else if (mode == 1 && !x->cc_given) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].%s", path, n, "cc");
        err(r, "E10", x->line, p);
      }
      /* One finding covers both limits, naming the missing one, or from if both are missing. */
      if (!x->from_given || !x->to_given) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].%s", path, n, x->from_given ? "to" : "from");
        err(r, "E10", x->line, p);
      } else if (x->from >= x->to) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].to", path, n);
        err(r, "E04", x->line, p);
      }
      e.mode = (uint8_t)mode;
      e.number = mode == 0 ? x->note : x->cc;
      e.min = x->from;
      e.max = x->to;
      /* Shifted by one so that 0 stays reserved for extras that follow the control: both, up and
         down become 1, 2 and 3. cc_checks relies on this. */
      e.direction = (uint8_t)(x->zone_direction + 1);
      e.resolution = KC_RES_7BIT;
      /* Outside the -100 to 100 that a document can write, so it cannot be mistaken for a curve
         that was set. */
      e.curve = -128;
      e.dead_low = e.dead_high = 0;
    } else if (control) {
      uint16_t full = full_scale(e.resolution);
      if (!x->cc_given) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].cc", path, n);
        err(r, "E10", x->line, p);
      } else if (e.resolution == KC_RES_14BIT && x->cc >= 32) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].cc", path, n);
        err(r, "E08", x->line, p);
      }
      e.min = x->min;
      /* A missing max means the full scale of the chosen resolution, 127 or 16383; this is why it
         is settled here and not when the record begins. */
      e.max = x->max_given ? x->max : full;
      if (e.min > full || e.max > full) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].max", path, n);
        err(r, "E04", x->line, p);
      }
      e.mode = 1;
      e.number = x->cc;
      e.direction = 0;
    } else {
      static const char* const need[] = {"note", "cc", "program"};
      int mode = x->mode < 0 ? 0 : x->mode;
      bool given = mode == 0 ? x->note_given : mode == 1 ? x->cc_given : x->program_given;
      if (!given) {
        kc_path_fmt(p, sizeof p, "%s.extra[%d].%s", path, n, need[mode]);
        err(r, "E10", x->line, p);
      }
      e.mode = (uint8_t)mode;
      e.number = mode == 0 ? x->note : mode == 1 ? x->cc : x->program;
    }
    m->extra[m->extra_count++] = e;
  }
  *count = (uint8_t)r->extra_count;
}

static void flush_control(reader* r) {
  open_control* o = &r->control;
  int n = r->preset + 1;
  const char* what = o->is_pot ? "pot" : "fader";
  uint8_t* taken = o->is_pot ? &r->pots_taken[r->preset] : &r->faders_taken[r->preset];
  char path[96];
  /* The range is tested before the shift, which needs an index of 1 to 4. A refused record is
     dropped whole, along with its extras. */
  if (!o->index_given || o->index < 1 || o->index > 4 || (*taken & (1u << (o->index - 1)))) {
    kc_path_fmt(path, sizeof path, "preset[%d].%s.index", n, what);
    err(r, "E05", o->line, path);
    return;
  }
  int idx = (int)o->index;
  /* The same numbers as in kc_preset_defaults: fader 1 gets 16 and knob 1 gets 20. */
  if (!o->cc_given) o->pot.c.cc = (uint8_t)((o->is_pot ? 19 : 15) + idx);
  if (o->is_pot) {
    /* The left half of a split knob has no default controller, so one must be written. */
    if (o->pot.mode == KC_POT_SPLIT && !o->cc_left_given) {
      kc_path_fmt(path, sizeof path, "preset[%d].pot[%d].cc_left", n, idx);
      err(r, "E10", o->line, path);
      return;
    }
    /* A left curve that changes nothing, outside split mode or equal to the right one, is cleared,
       so both ways of writing the setting give the same model. */
    if (o->pot.curve_left_given && (o->pot.mode != KC_POT_SPLIT || o->pot.curve_left == o->pot.c.curve)) {
      o->pot.curve_left = 0;
      o->pot.curve_left_given = 0;
    }
  }
  kc_path_fmt(path, sizeof path, "preset[%d].%s[%d]", n, what, idx);
  /* Done only after the record has passed, so a refused control leaves no extras in the shared
     table. */
  commit_extras(r, path, true, &o->pot.c.first_extra, &o->pot.c.extra_count);
  *taken |= (uint8_t)(1u << (idx - 1));
  /* The record replaces the preset's default as a whole. A key left out of the table has the value
     set in on_table, not the one it had in the preset. */
  kc_preset* p = &r->model->preset[r->preset];
  if (o->is_pot)
    p->pot[idx - 1] = o->pot;
  else
    p->fader[idx - 1] = o->pot.c;
}

static void flush_key(reader* r) {
  open_key* o = &r->key;
  kc_key* k = &o->key;
  int n = r->preset + 1;
  char path[96], p[112];
  uint8_t index;
  /* index is set only when the id parses, so the duplicate test must come last. */
  if (!o->id_given || !kc_key_id_parse(o->id, &index) || (r->keys_taken[r->preset] & (1u << index))) {
    kc_path_fmt(path, sizeof path, "preset[%d].key.id", n);
    err(r, "E06", o->line, path);
    return;
  }
  kc_path_fmt(path, sizeof path, "preset[%d].key[%s]", n, o->id);
  uint16_t line = o->line;
  /* The default note depends on the key's position, which is known only now that the id has been
     read. */
  if (k->mode == KC_KEY_NOTE && !k->note_given) {
    k->note = kc_default_note(index);
    k->note_given = 1;
  }
  switch (k->mode) {
    case KC_KEY_CC:
      if (!k->cc_given) kc_path_fmt(p, sizeof p, "%s.cc", path), err(r, "E10", line, p);
      break;
    case KC_KEY_PROGRAM:
      if (!k->program_given) kc_path_fmt(p, sizeof p, "%s.program", path), err(r, "E10", line, p);
      break;
    case KC_KEY_PRESET:
      if (!k->preset_given) kc_path_fmt(p, sizeof p, "%s.preset", path), err(r, "E10", line, p);
      break;
    case KC_KEY_SYSEX:
      if (!k->sysex_given) kc_path_fmt(p, sizeof p, "%s.sysex", path), err(r, "E10", line, p);
      break;
    case KC_KEY_KEYBOARD:
      /* Any one of keystroke, text or macro is enough, but the finding names keystroke. */
      if (!k->keystroke_given && !k->text_len && !k->macro_len)
        kc_path_fmt(p, sizeof p, "%s.keystroke", path), err(r, "E10", line, p);
      /* Checked at the end against keyboard_enabled, which may be set further down the document. */
      r->keyboard_used = true;
      /* A keyboard key cannot be a toggle; it is made momentary with a warning, and the document
         stays valid. */
      if (k->behavior == KC_BEHAVIOR_TOGGLE) {
        k->behavior = KC_BEHAVIOR_MOMENTARY;
        kc_path_fmt(p, sizeof p, "%s.behavior", path);
        warn(r, "W12", line, p);
      }
      break;
    case KC_KEY_SHIFT:
      /* A shift key must name its preset and may not have extras, both being errors. One that
         shifts nothing is only a warning. */
      if (k->shift_preset == 0) err(r, "E04", line, path);
      if (k->shift_keys == 0 && k->shift_faders == 0 && k->shift_pots == 0) warn(r, "W07", line, path);
      if (r->extra_count > 0) err(r, "E20", line, path);
      break;
    default: break;
  }
  /* Controller feedback takes over the key's own number if the key sends a controller; otherwise
     the number must be written. The program case below works the same way. */
  if (k->fb_source == KC_FB_CC && !k->fb_cc_given) {
    if (k->mode == KC_KEY_CC && k->cc_given)
      k->fb_cc = k->cc, k->fb_cc_given = 1;
    else
      kc_path_fmt(p, sizeof p, "%s.feedback.cc", path), err(r, "E10", line, p);
  } else if (k->fb_source == KC_FB_NOTE && !k->fb_note_given) {
    /* Note feedback can always be completed: it uses the key's note if there is one, even in
       another mode, or else the default for its position. */
    k->fb_note = k->note_given ? k->note : kc_default_note(index);
    k->fb_note_given = 1;
  } else if (k->fb_source == KC_FB_PROGRAM && !k->fb_program_given) {
    if (k->mode == KC_KEY_PROGRAM && k->program_given)
      k->fb_program = k->program, k->fb_program_given = 1;
    else
      kc_path_fmt(p, sizeof p, "%s.feedback.program", path), err(r, "E10", line, p);
  }
  commit_extras(r, path, false, &k->first_extra, &k->extra_count);
  /* The bit catches a second record for the same key, and the count lets kc_parse warn about a
     preset that leaves keys out. */
  r->keys_taken[r->preset] |= 1u << index;
  r->keys_committed[r->preset]++;
  r->model->preset[r->preset].key[index] = *k;
}

static void flush_palette(reader* r) {
  char p[48];
  /* The range is tested first because the index then selects a byte of palette_set. */
  if (!r->palette.index_given || r->palette.index < 0 || r->palette.index >= KC_PALETTE ||
      (r->palette_set[r->palette.index / 8] >> (r->palette.index % 8) & 1)) {
    err(r, "E05", r->palette.line, "led.palette.index");
    return;
  }
  int idx = (int)r->palette.index;
  /* The limit is on the number of entries written, 64 per document, not on their indexes. */
  if (r->palette_count >= 64) {
    err(r, "E19", r->palette.line, "led.palette");
    return;
  }
  if (!r->palette.color_given) {
    kc_path_fmt(p, sizeof p, "led.palette[%d].color", idx);
    err(r, "E10", r->palette.line, p);
    return;
  }
  r->model->palette[idx] = r->palette.color;
  /* kc_palette_fill skips the entries marked here, and a repeated index is refused by the same
     bit. */
  r->palette_set[idx / 8] |= (uint8_t)(1u << (idx % 8));
  r->palette_count++;
}

static void flush_cal(reader* r) {
  const char* what = r->cal.pot ? "pot" : "fader";
  int kind = r->cal.pot ? 1 : 0;
  char p[48];
  if (!r->cal.index_given || r->cal.index < 1 || r->cal.index > 4 ||
      (r->cal_taken[kind] & (1u << (r->cal.index - 1)))) {
    kc_path_fmt(p, sizeof p, "calibration.%s.index", what);
    err(r, "E05", r->cal.line, p);
    return;
  }
  int idx = (int)r->cal.index;
  /* Taken before the values are checked, so a second record for the same control is a duplicate
     even if the first one was bad. */
  r->cal_taken[kind] |= (uint8_t)(1u << (idx - 1));
  kc_path_fmt(p, sizeof p, "calibration.%s[%d]", what, idx);
  uint32_t lo = r->cal.raw_min, hi = r->cal.raw_max;
  /* Comparing the total afterwards lets every fault of the record be reported before it is
     dropped. */
  uint16_t errors = r->report->error_total;
  if (lo >= hi) err(r, "E18", r->cal.line, p);
  if (hi > r->adc_max) err(r, "E04", r->cal.line, p);
  if (r->cal.pot && r->cal.center_given && (r->cal.raw_center < lo || r->cal.raw_center > hi))
    err(r, "E04", r->cal.line, p);
  if (r->report->error_total != errors) return;
  /* A span under half the converter's range is kept with a warning: with a maximum of 4095,
     anything below 2047. lo is below hi by now, so the difference cannot wrap. */
  if (hi - lo < r->adc_max / 2u) warn(r, "W04", r->cal.line, p);
  if (r->cal.pot) {
    kc_pot_cal* c = &r->model->pot_cal[idx - 1];
    c->valid = 1;
    c->raw_min = (uint16_t)lo;
    c->raw_max = (uint16_t)hi;
    c->center_set = r->cal.center_given;
    /* Without a measured centre the midpoint is used, 2000 for a range of 100 to 3900; center_set
       still records that it was not given. */
    c->raw_center = (uint16_t)(r->cal.center_given ? r->cal.raw_center : (lo + hi) / 2);
    c->detent_width = (uint16_t)r->cal.detent_width;
  } else {
    kc_fader_cal* c = &r->model->fader_cal[idx - 1];
    c->valid = 1;
    c->raw_min = (uint16_t)lo;
    c->raw_max = (uint16_t)hi;
    c->deadband = (uint8_t)r->cal.deadband;
  }
}

/* Clearing the open state makes a second call harmless. The extras are reset even if their owner
   was refused, so they cannot attach to the next record. */
static void flush(reader* r) {
  switch (r->open) {
    case OPEN_CONTROL: flush_control(r); break;
    case OPEN_KEY: flush_key(r); break;
    case OPEN_PALETTE: flush_palette(r); break;
    case OPEN_CAL: flush_cal(r); break;
    default: break;
  }
  r->open = OPEN_NONE;
  r->extra_count = 0;
  r->extra = NULL;
}

static void begin_extra(reader* r, const char* owner, uint16_t line) {
  pending_extra* x;
  if (r->extra_count >= KC_EXTRAS_PER_RECORD) {
    char p[96];
    if (strcmp(owner, "key") == 0)
      kc_path_fmt(p, sizeof p, "preset[%d].key.extra", r->preset + 1);
    else
      kc_path_fmt(p, sizeof p, "preset[%d].%s.extra", r->preset + 1, owner);
    err(r, "E19", line, p);
    /* The slot after the counted ones takes the keys of a surplus extra, so reading goes on but
       the extra is not committed. The array therefore needs one element more than the limit. */
    x = &r->extras[KC_EXTRAS_PER_RECORD];
  } else {
    x = &r->extras[r->extra_count++];
  }
  memset(x, 0, sizeof *x);
  /* Both -1 here and the curve of -128 mean not given; the default mode differs by owner and is
     chosen in commit_extras. */
  x->mode = -1;
  x->e.velocity = 127;
  x->e.curve = -128;
  x->max = 127;
  x->line = line;
  r->extra = x;
}

/* ---- the subset reader's callbacks ---- */

static bool table_stop(reader* r, const char* code, const char* path, uint16_t line) {
  return stop(r, code, line, "(table)", path);
}

static bool on_table(void* ctx, const char* path, bool is_array, uint16_t line) {
  reader* r = ctx;
  /* Calls the hook at every eighth table, so a long document does not hold up the platform's other
     work. */
  if (++tables_since_yield % 8 == 0 && parse_yield) parse_yield(parse_yield_user);

  bool key_open = r->open == OPEN_KEY;
  /* These tables add to the record that is open, so they must not flush it. An extra table counts
     only under its own kind of owner; under another it flushes the record and ends as E03 below. */
  bool sub = (!is_array && key_open && (!strcmp(path, "preset.key.led") || !strcmp(path, "preset.key.feedback"))) ||
             (is_array && r->open == OPEN_CONTROL && !r->control.is_pot && !strcmp(path, "preset.fader.extra")) ||
             (is_array && r->open == OPEN_CONTROL && r->control.is_pot && !strcmp(path, "preset.pot.extra")) ||
             (is_array && key_open && !strcmp(path, "preset.key.extra"));
  if (!sub) flush(r);

  /* Repeated keys are looked for within one table, so the list starts empty at each header. */
  r->n_seen_key = 0;
  memcpy(r->header, path, strlen(path) + 1);

  static const struct {
    const char* name;
    table_kind kind;
    unsigned bit;
  } sections[] = {{"device", T_DEVICE, SEEN_DEVICE}, {"usb", T_USB, SEEN_USB},    {"midi", T_MIDI, SEEN_MIDI},
                  {"led", T_LED, SEEN_LED},          {"oled", T_OLED, SEEN_OLED}, {"osc", T_OSC, SEEN_OSC},
                  {"calibration", T_CALIBRATION, SEEN_CAL}};
  /* The single sections. Meeting one twice stops the parse, but they may come in any order and
     between presets. */
  for (size_t i = 0; i < sizeof sections / sizeof sections[0]; i++) {
    if (strcmp(path, sections[i].name) != 0) continue;
    if (r->tables_seen & sections[i].bit) return table_stop(r, "E02", path, line);
    r->tables_seen |= sections[i].bit;
    r->kind = sections[i].kind;
    return true;
  }
  bool in_preset = r->preset >= 0;
  kc_preset* p = in_preset ? &r->model->preset[r->preset] : NULL;

  if (is_array && (!strcmp(path, "calibration.fader") || !strcmp(path, "calibration.pot"))) {
    memset(&r->cal, 0, sizeof r->cal);
    /* Index 12 is the first letter after "calibration.", which tells pot from fader. */
    r->cal.pot = path[12] == 'p';
    r->cal.raw_max = 4095;
    r->cal.deadband = 6;
    r->cal.detent_width = 24;
    r->cal.line = line;
    r->open = OPEN_CAL;
    r->kind = r->cal.pot ? T_CAL_POT : T_CAL_FADER;
    return true;
  }
  if (is_array && !strcmp(path, "preset")) {
    if (r->preset_count >= KC_PRESETS) {
      r->abort = true;
      err(r, "E07", line, "preset");
      return false;
    }
    /* From here preset is the index from 0 of the current preset, and later preset tables belong
       to it. Paths in findings add 1. */
    r->preset = r->preset_count++;
    kc_preset_defaults(&r->model->preset[r->preset], (unsigned)r->preset + 1);
    r->subs_seen = 0;
    r->kind = T_PRESET;
    return true;
  }
  if (is_array && in_preset && (!strcmp(path, "preset.fader") || !strcmp(path, "preset.pot"))) {
    open_control* o = &r->control;
    /* The pending record starts with its own defaults; the controller number is left for
       flush_control, which knows the index. */
    memset(o, 0, sizeof *o);
    o->is_pot = path[7] == 'p';
    o->pot.c.enabled = 1;
    o->pot.mode = KC_POT_ABSOLUTE;
    o->pot.detent_snap = 1;
    o->line = line;
    r->open = OPEN_CONTROL;
    r->kind = o->is_pot ? T_POT : T_FADER;
    return true;
  }
  if (is_array && in_preset && !strcmp(path, "preset.key")) {
    open_key* o = &r->key;
    memset(o, 0, sizeof *o);
    kc_key_defaults(&o->key);
    o->line = line;
    /* Only the per-key bits are cleared; the effect and ambient bits belong to the preset and must
       last until the next one. */
    r->subs_seen &= ~(unsigned)(SUB_KEY_LED | SUB_KEY_FEEDBACK);
    r->open = OPEN_KEY;
    r->kind = T_KEY;
    return true;
  }
  if (!is_array && in_preset && (!strcmp(path, "preset.effect") || !strcmp(path, "preset.ambient"))) {
    unsigned bit = path[7] == 'e' ? SUB_EFFECT : SUB_AMBIENT;
    if (r->subs_seen & bit) return table_stop(r, "E02", path, line);
    r->subs_seen |= bit;
    r->kind = bit == SUB_EFFECT ? T_EFFECT : T_AMBIENT;
    return true;
  }
  if (is_array && in_preset && !strcmp(path, "preset.scene")) {
    /* Scenes are written straight into the preset in document order, so they need no flush, but
       the limit must be checked before the slot is taken. */
    if (p->scene_count >= KC_SCENES) return table_stop(r, "E04", path, line);
    kc_scene* s = &p->scene[p->scene_count++];
    memset(s, 0, sizeof *s);
    s->a.kind = KC_AMBIENT_WAVE;
    s->a.period_ms = 4000;
    s->a.length = 120;
    s->a.color.r = s->a.color.g = s->a.color.b = 0xFF;
    s->a.direction = KC_DIR_UP;
    s->time_ms = 8000;
    s->blend_ms = 2000;
    r->kind = T_SCENE;
    return true;
  }
  if (is_array && !strcmp(path, "led.palette")) {
    memset(&r->palette, 0, sizeof r->palette);
    /* -1 is outside the palette, so an entry without an index cannot pass for entry 0. */
    r->palette.index = -1;
    r->palette.line = line;
    r->open = OPEN_PALETTE;
    r->kind = T_PALETTE;
    return true;
  }
  if (!is_array && key_open && (!strcmp(path, "preset.key.led") || !strcmp(path, "preset.key.feedback"))) {
    /* Index 11 is the first letter after "preset.key.", l for led and f for feedback. */
    unsigned bit = path[11] == 'l' ? SUB_KEY_LED : SUB_KEY_FEEDBACK;
    if (r->subs_seen & bit) return table_stop(r, "E02", path, line);
    r->subs_seen |= bit;
    r->kind = bit == SUB_KEY_LED ? T_KEY_LED : T_KEY_FEEDBACK;
    return true;
  }
  if (is_array && sub && (!strcmp(path, "preset.fader.extra") || !strcmp(path, "preset.pot.extra"))) {
    begin_extra(r, r->control.is_pot ? "pot" : "fader", line);
    r->kind = T_CONTROL_EXTRA;
    return true;
  }
  if (is_array && sub && !strcmp(path, "preset.key.extra")) {
    begin_extra(r, "key", line);
    r->kind = T_KEY_EXTRA;
    return true;
  }
  /* Reached by an unknown name, by a known one in the wrong form, single or array, and by one with
     no open preset or record to belong to. */
  return table_stop(r, "E03", path, line);
}

static bool on_key(void* ctx, const char* table, const char* name, const kt_value* value, uint16_t line) {
  reader* r = ctx;
  /* A key must belong to the last header seen. The reader starts zeroed, so keys before any header
     match the empty name. */
  if (strcmp(table, r->header) != 0) return stop(r, "E03", line, table, name);
  uint32_t h = kc_key_hash(name);
  /* The hash is a quick filter; the name comparison decides. */
  for (int i = 0; i < r->n_seen_key; i++)
    if (r->seen_hash[i] == h && strcmp(r->seen_name[i], name) == 0) return stop(r, "E02", line, table, name);
  size_t name_len = strlen(name);
  if (r->n_seen_key < KC_SEEN_KEYS && name_len <= KT_PATH_MAX) {
    r->seen_hash[r->n_seen_key] = h;
    memcpy(r->seen_name[r->n_seen_key], name, name_len + 1);
    r->n_seen_key++;
  }

  key_ctx k = {r, table, name, value, line};
  /* NULL before the first preset. The cases that use it are reached only through kinds that
     on_table sets inside a preset. */
  kc_preset* p = r->preset >= 0 ? &r->model->preset[r->preset] : NULL;
  bool known;
  switch (r->kind) {
    case T_ROOT:
      known = strcmp(name, "schema_version") == 0;
      if (known) {
        r->schema_seen = true;
        /* A version that is not an integer becomes -1, so it fails the check in kc_parse instead
           of getting a finding here. */
        r->schema_version = value->kind == KT_INTEGER ? value->integer : -1;
      }
      break;
    case T_DEVICE: known = device_key(&k); break;
    case T_USB: known = usb_key(&k); break;
    case T_MIDI: known = midi_key(&k); break;
    case T_LED: known = led_key(&k); break;
    case T_OLED: known = oled_key(&k); break;
    case T_OSC: known = osc_key(&k); break;
    /* The bare calibration table holds only sub-tables, so any key in it is unknown. */
    case T_CALIBRATION: known = false; break;
    case T_CAL_FADER:
    case T_CAL_POT: known = cal_key(&k); break;
    case T_PRESET:
      known = strcmp(name, "name") == 0;
      if (known && want_str(&k, 1, 12)) memcpy(p->name, value->text, value->length + 1u);
      break;
    case T_FADER:
    case T_POT: known = fader_key(&k, &r->control); break;
    case T_KEY: known = action_key(&k, &r->key); break;
    case T_KEY_LED: known = key_led_key(&k, &r->key.key); break;
    case T_KEY_FEEDBACK: known = feedback_key(&k, &r->key.key); break;
    case T_EFFECT: known = effect_key(&k, &p->effect); break;
    case T_AMBIENT: known = ambient_key(&k, p); break;
    case T_SCENE: known = scene_key(&k, &p->scene[p->scene_count - 1]); break;
    case T_PALETTE: known = palette_key(&k); break;
    case T_CONTROL_EXTRA: known = extra_key(&k, r->extra, true); break;
    case T_KEY_EXTRA: known = extra_key(&k, r->extra, false); break;
    default: known = false; break;
  }
  if (!known) return stop(r, "E03", line, table, name);
  return true;
}

/* ---- checks over the whole document ---- */

static uint8_t channel_or_device(const reader* r, uint8_t channel) {
  /* Channel 0 means the device's channel. This is resolved after the whole document is read, as
     midi_channel may come last. */
  return channel ? channel : r->model->midi_channel;
}

/* Lists each controller number the preset sends with its final channel, then looks for clashes in
   the list. n counts from 0 here, but from 1 in control_checks. */
static void cc_checks(reader* r, int n) {
  const kc_preset* p = &r->model->preset[n];
  const kc_config* m = r->model;
  int count = 0;
#define USE(ch, c, w)                                                                      \
  do {                                                                                     \
    if (count < KC_CC_USES) {                                                              \
      r->cc_uses[count].channel = (ch);                                                    \
      r->cc_uses[count].cc = (c);                                                          \
      r->cc_uses[count++].wide = (uint8_t)(w);                                             \
    }                                                                                      \
  } while (0)
  for (int j = 0; j < KC_FADERS + KC_POTS; j++) {
    const kc_control* c = j < KC_FADERS ? &p->fader[j] : &p->pot[j - KC_FADERS].c;
    bool wide = c->resolution == KC_RES_14BIT;
    USE(channel_or_device(r, c->channel), c->cc, wide);
    if (j >= KC_FADERS && p->pot[j - KC_FADERS].mode == KC_POT_SPLIT) {
      const kc_pot* k = &p->pot[j - KC_FADERS];
      /* A left half without its own channel uses the right half's, and the device's if that is 0
         too. */
      USE(channel_or_device(r, k->channel_left ? k->channel_left : c->channel), k->cc_left, wide);
    }
    for (int e = 0; e < c->extra_count; e++) {
      const kc_extra* x = &m->extra[c->first_extra + e];
      /* Zones have a direction of 1 or more and are left out, so sharing a number with one raises
         no warning. */
      if (x->direction == 0) USE(channel_or_device(r, x->channel), x->number, x->resolution == KC_RES_14BIT);
    }
  }
  for (int i = 0; i < KC_KEYS; i++) {
    const kc_key* k = &p->key[i];
    if (k->mode == KC_KEY_CC) USE(channel_or_device(r, k->channel), k->cc, 0);
    for (int e = 0; e < k->extra_count; e++) {
      const kc_extra* x = &m->extra[k->first_extra + e];
      if (x->mode == 1) USE(channel_or_device(r, x->channel), x->number, 0);
    }
  }
#undef USE
  char path[32];
  kc_path_fmt(path, sizeof path, "preset[%d].cc", n + 1);
  for (int i = 0; i < count; i++) {
    bool earlier = false, later = false;
    for (int j = 0; j < i && !earlier; j++)
      earlier = r->cc_uses[j].channel == r->cc_uses[i].channel && r->cc_uses[j].cc == r->cc_uses[i].cc;
    for (int j = i + 1; j < count && !later; j++)
      later = r->cc_uses[j].channel == r->cc_uses[i].channel && r->cc_uses[j].cc == r->cc_uses[i].cc;
    /* Warns at the first of a group of equal uses, so three controls on channel 1, controller 20
       give one warning and not three. */
    if (later && !earlier) warn(r, "W01", 0, path);
    /* A 14-bit controller also occupies the number 32 higher: a wide 16 clashes with a plain 48 on
       the same channel. */
    if (r->cc_uses[i].wide) {
      for (int j = 0; j < count; j++)
        if (j != i && r->cc_uses[j].channel == r->cc_uses[i].channel && r->cc_uses[j].cc == r->cc_uses[i].cc + 32) {
          warn(r, "W02", 0, path);
          break;
        }
    }
  }
}

static void control_checks(reader* r, int n, const char* what, int m, const kc_control* c, const kc_pot* pot) {
  char path[48];
  uint16_t full = full_scale(c->resolution);
  bool wide = c->resolution == KC_RES_14BIT;
  if (wide && c->cc >= 32) kc_path_fmt(path, sizeof path, "preset[%d].%s[%d].cc", n, what, m), err(r, "E08", 0, path);
  if (c->min > full) kc_path_fmt(path, sizeof path, "preset[%d].%s[%d].min", n, what, m), err(r, "E04", 0, path);
  if (c->max_given && c->max > full)
    kc_path_fmt(path, sizeof path, "preset[%d].%s[%d].max", n, what, m), err(r, "E04", 0, path);
  if (pot && pot->mode == KC_POT_SPLIT && wide && pot->cc_left >= 32)
    kc_path_fmt(path, sizeof path, "preset[%d].pot[%d].cc_left", n, m), err(r, "E08", 0, path);
  int dead = c->dead_low + c->dead_high;
  /* The percentage of travel left outside the dead zones; the centre zone counts only for bipolar
     and split knobs. With dead_center 20 and 5 at each end, 80 * 190 / 200 = 76. Below 10 the
     control gets a warning. */
  int travel = (pot && pot->mode != KC_POT_ABSOLUTE) ? ((100 - pot->dead_center) * (200 - dead)) / 200 : 100 - dead;
  if (travel < 10) kc_path_fmt(path, sizeof path, "preset[%d].%s[%d]", n, what, m), warn(r, "W08", 0, path);
}

/* Replaces everything found so far with one error, for faults that make the other findings
   meaningless. */
static void clear_report(kc_report* rep, const char* code, uint16_t line, const char* path) {
  memset(rep, 0, sizeof *rep);
  rep->error_total = 1;
  rep->error_count = 1;
  add(&rep->errors[0], code, line, path);
}

/* Returns true only if no error was found; warnings do not count. config is overwritten from the
   start and may be partly filled on failure, so a caller must not put it to use then. */
bool kc_parse(kc_reader* reader_state, const char* text, size_t length, kc_config* config, kc_report* report,
              uint16_t adc_max) {
  reader* r = reader_state;
  memset(r, 0, sizeof *r);
  memset(report, 0, sizeof *report);
  kc_defaults(config);
  r->model = config;
  r->report = report;
  /* An adc_max of 0 means a 12-bit converter's maximum. */
  r->adc_max = adc_max ? adc_max : 4095;
  r->preset = -1;
  r->kind = T_ROOT;

  kt_ops ops = {on_table, on_key};
  kt_error terr;
  bool read = kt_parse(text, length, &ops, r, &terr);
  /* Reading ended without our callbacks asking for it, so it was a syntax error, and its line
     replaces the earlier findings. */
  if (!read && !r->abort) {
    clear_report(report, "E02", terr.line, terr.message ? terr.message : "syntax");
    return false;
  }
  /* Tested before the abort result is returned: a document for another schema is likely to stop at
     an unknown name, and the version is the more useful thing to report. */
  if (!r->schema_seen || r->schema_version != 1) {
    clear_report(report, "E01", 0, "schema_version");
    return false;
  }
  if (r->abort) return false;

  /* No table follows the last record, so it has to be committed here. */
  flush(r);
  /* Waits for the whole document, since palette_base may come after the entries it is combined
     with. */
  kc_palette_fill(config, r->palette_set);
  if (r->midi_thru_given && !r->usb_to_trs_given) config->usb_to_trs = r->midi_thru;

  /* Presets come all together or not at all; with none, the defaults stay. */
  if (r->preset_count != 0 && r->preset_count != KC_PRESETS) {
    err(r, "E07", 0, "preset");
    return false;
  }
  /* Idle brightness copies brightness when not given, and may not exceed it when it is. Both
     values must be final by now. */
  if (!r->idle_given)
    config->idle_brightness = config->brightness;
  else if (config->idle_brightness > config->brightness)
    err(r, "E15", 0, "led.idle_brightness");
  if (config->send_port == config->recv_port) err(r, "E13", 0, "osc.recv_port");
  if (r->keyboard_used && !config->keyboard_enabled) warn(r, "W03", 0, "usb.keyboard_enabled");

  /* The built-in presets are not checked, so these warnings concern only what the document wrote. */
  if (r->preset_count == KC_PRESETS) {
    for (int n = 0; n < KC_PRESETS; n++) {
      const kc_preset* p = &config->preset[n];
      char path[48];
      if (r->keys_committed[n] < KC_KEYS) kc_path_fmt(path, sizeof path, "preset[%d].key", n + 1), warn(r, "W05", 0, path);
      for (int j = 0; j < KC_FADERS; j++) control_checks(r, n + 1, "fader", j + 1, &p->fader[j], NULL);
      for (int j = 0; j < KC_POTS; j++) control_checks(r, n + 1, "pot", j + 1, &p->pot[j].c, &p->pot[j]);
      cc_checks(r, n);
    }
  }
  return report->error_total == 0;
}
