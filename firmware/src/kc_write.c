/*
 * Produces configuration text in TOML form and sends it piece by piece into a byte sink. The
 * factory writer builds a whole document from constants, optionally carrying over a USB name and
 * calibration values. The patchers walk an existing document line by line, copy what they don't
 * touch and swap calibration tables or single key values. Both routes end in kc_sink_put, which
 * keeps the running total. A failure makes the result false, or 0 in the buffer variants, but
 * pieces accepted earlier stay in the sink, so the caller must discard them.
 */
#include "kc_write.h"

#include <stdarg.h>
#include <string.h>

/* ---- sinks ---- */

static bool buf_put(void* user, const void* bytes, size_t length) {
  kc_sink* s = user;
  if (s->total + length > s->cap) return false;
  /* Writes at total, which kc_sink_put advances only after this returns true, so a refused piece
     leaves the position unchanged. No NUL is added after the bytes. */
  memcpy(s->buf + s->total, bytes, length);
  return true;
}

/* The sink stores its own address in user, so it must not be copied or moved after this call: a
   copy would still pass the original to buf_put. */
void kc_buf_sink(kc_sink* sink, void* buf, size_t cap) {
  memset(sink, 0, sizeof *sink);
  sink->put = buf_put;
  sink->user = sink;
  sink->buf = buf;
  sink->cap = cap;
}

bool kc_sink_put(kc_sink* sink, const void* bytes, size_t length) {
  /* An empty piece succeeds without reaching put, even on a sink that has no put function. */
  if (length == 0) return true;
  if (!sink->put || !sink->put(sink->user, bytes, length)) return false;
  sink->total += length;
  return true;
}

/* ---- the factory writer ---- */

typedef struct writer {
  kc_sink* sink;
  /* Latched by the first piece that is too long or refused. Every later wr call then returns at
     once, so callers can write a whole document and test this once at the end. */
  bool failed;
} writer;

/* Formats one piece on the stack and passes it on. A formatted length of 512 or more counts as a
   failure, so split a longer text over several calls. */
static void wr(writer* w, const char* format, ...) {
  char line[512];
  va_list ap;
  if (w->failed) return;
  va_start(ap, format);
  size_t n = kc_vfmt(line, sizeof line, format, ap);
  va_end(ap);
  if (n >= sizeof line || !kc_sink_put(w->sink, line, n)) w->failed = true;
}

static const char HEX[] = "0123456789ABCDEF";

static void color_text(uint32_t rgb, char out[8]) {
  out[0] = '#';
  /* Takes the six hex digits from the top, shifting by 20, 16 and so on down to 0. Bits above 24
     are lost, so NO_IDLE would come out as #000000; callers test for it first. */
  for (int i = 0; i < 6; i++) out[1 + i] = HEX[(rgb >> (20 - 4 * i)) & 0xF];
  out[7] = '\0';
}

typedef struct factory_look {
  const char* name;
  unsigned channel;
  bool toggle, wide;
  uint32_t idle; /* 0: none */
  uint32_t effect_color, effect_color2;
  unsigned speed, width, decay_ms; /* speed 0: no effect */
} factory_look;

/* One bit above the 24-bit colour range, so no real colour, black included, can equal it.
   write_preset leaves out the idle colour only for this value. */
#define NO_IDLE 0x1000000u

/* Row n - 1 describes preset n. The row order matters beyond the names, because pressed_color and
   the ambient table in write_preset pick presets by number. */
static const factory_look LOOKS[KC_PRESETS] = {
    {"Basic", 0, false, false, 0x808080, 0, 0, 0, 0, 0},
    {"Toggles", 0, true, false, 0x7C40FF, 0xB8FFFF, 0x8A34FF, 160, 34, 2600},
    {"14-bit", 0, false, true, 0x00FFA0, 0xFFFFFF, 0x4868A8, 240, 26, 1500},
    {"QLab", 0, false, false, NO_IDLE, 0xFFFFFF, 0x2A2A2A, 220, 30, 1600},
    {"VRChat", 0, false, false, NO_IDLE, 0xC0FFF0, 0x7A30FF, 180, 34, 2400},
    {"Basic 2", 2, false, false, 0x00C0FF, 0xFFFFFF, 0x00C0FF, 220, 26, 1800},
    {"Basic 3", 3, false, false, 0xFFD000, 0xE8F8FF, 0x2A50FF, 260, 22, 1300},
    {"Basic 4", 4, false, false, NO_IDLE, 0xFFD080, 0xFF1800, 200, 30, 1800},
};

/* Pressed colours of presets 4 and 5 by LED index; NO_IDLE where a key has none. */
static uint32_t pressed_color(unsigned preset, unsigned index) {
  static const uint32_t qlab_fn[4] = {0xFFFFFF, 0xFF0000, 0xFFB000, 0x0060FF};
  static const uint32_t qlab_ch[4] = {0xFF0000, 0xFFFFFF, 0xFFFFFF, 0x00FFA0};
  static const uint32_t vr_pads[7] = {0xFFD79A, 0xD99C88, 0x9D8F47, 0x9F0613, 0xF64799, 0xAD3FA3, 0x8D005C};
  static const uint32_t vr_fn[4] = {0x26FF54, 0xFF8B00, 0xE60A00, 0x9805EE};
  static const uint32_t vr_ch[4] = {0x3BBDE3, 0x3BBDE3, 0xEFFFF3, 0xEFFFF3};
  if (preset == 4) {
    if (index < 16) return 0xFFFFFF;
    /* Indices 16 to 19 read the first table and 20 to 23 the second, so index must stay below 24.
       Index 21, for example, gives qlab_ch[1]. */
    return index < 20 ? qlab_fn[index - 16] : qlab_ch[index - 20];
  }
  if (preset == 5) {
    if (index < 7) return vr_pads[index];
    /* Keys 7 to 15 have no pressed colour here, and as this preset's row has NO_IDLE too,
       write_preset gives them no LED table at all. */
    if (index < 16) return NO_IDLE;
    return index < 20 ? vr_fn[index - 16] : vr_ch[index - 20];
  }
  return NO_IDLE;
}

/* Each channel becomes a third of its value, rounded to nearest: 0xFFB000 gives 85, 59 and 0,
   which is 0x553B00. A channel is at most 85, so none spills into its neighbour. */
static uint32_t idle_from_pressed(uint32_t c) {
  uint32_t r = ((c >> 16 & 0xFF) + 1) / 3, g = ((c >> 8 & 0xFF) + 1) / 3, b = ((c & 0xFF) + 1) / 3;
  return r << 16 | g << 8 | b;
}

/* Writes one table per valid calibration entry, faders first, with indices counted from 1. It
   takes the bare sink instead of a writer so that the factory text and the calibration patcher can
   share it. */
static bool emit_cal(kc_sink* sink, const kc_config* config) {
  char t[160];
  for (int i = 0; i < KC_FADERS; i++) {
    const kc_fader_cal* c = &config->fader_cal[i];
    if (!c->valid) continue;
    kc_path_fmt(t, sizeof t, "[[calibration.fader]]\nindex = %d\nraw_min = %u\nraw_max = %u\ndeadband = %u\n\n",
                i + 1, (unsigned)c->raw_min, (unsigned)c->raw_max, (unsigned)c->deadband);
    if (!kc_sink_put(sink, t, strlen(t))) return false;
  }
  for (int i = 0; i < KC_POTS; i++) {
    const kc_pot_cal* c = &config->pot_cal[i];
    /* An entry that isn't valid gets no table, so a unit without any calibration adds nothing to
       the text. */
    if (!c->valid) continue;
    kc_path_fmt(t, sizeof t,
                "[[calibration.pot]]\nindex = %d\nraw_min = %u\nraw_max = %u\nraw_center = %u\ndetent_width = %u\n\n",
                i + 1, (unsigned)c->raw_min, (unsigned)c->raw_max, (unsigned)c->raw_center,
                (unsigned)c->detent_width);
    if (!kc_sink_put(sink, t, strlen(t))) return false;
  }
  return true;
}

/* Takes n from 1 to KC_PRESETS. The order of the pieces carries meaning: in TOML, a [preset.x]
   table belongs to the latest [[preset]] above it. Failures aren't returned but stay latched in
   the writer. */
static void write_preset(writer* w, unsigned n) {
  const factory_look* look = &LOOKS[n - 1];
  const char* res = look->wide ? "14bit" : "7bit";
  char c1[8], c2[8];
  wr(w, "# ---- preset %d ----\n[[preset]]\nname = \"%s\"\n\n", (int)n, look->name);
  if (look->speed) {
    color_text(look->effect_color, c1);
    color_text(look->effect_color2, c2);
    wr(w, "[preset.effect]\nkind = \"ripple\"\ncolor = \"%s\"\ncolor2 = \"%s\"\nspeed = %u\nwidth = %u\ndecay_ms = %u\n\n",
       c1, c2, look->speed, look->width, look->decay_ms);
  }
  if (n == 8)
    wr(w, "[preset.ambient]\nkind = \"wave\"\ncolor = \"#FF4A00\"\ncolor2 = \"#120200\"\nperiod_ms = 2600\n"
          "direction = \"up\"\nlength = 110\n\n");
  /* Faders take controllers from 16 and pots from 20. A fifth fader would get 15 + 5 = 20, the
     number of the first pot. */
  for (unsigned j = 1; j <= KC_FADERS; j++)
    wr(w, "[[preset.fader]]\nindex = %u\ncc = %u\nresolution = \"%s\"\ncurve = 0\npickup = \"pickup\"\nchannel = %u\n\n",
       j, 15 + j, res, look->channel);
  for (unsigned j = 1; j <= KC_POTS; j++)
    wr(w, "[[preset.pot]]\nindex = %u\ncc = %u\nresolution = \"%s\"\nmode = \"absolute\"\npickup = \"pickup\"\n"
          "channel = %u\n\n",
       j, 19 + j, res, look->channel);
  for (unsigned i = 0; i < KC_KEYS; i++) {
    char id[12];
    kc_key_id_format(i, id);
    wr(w, "[[preset.key]]\nid = \"%s\"\nmode = \"note\"\nchannel = %u\nnote = %u\n%s\n", id, look->channel,
       (unsigned)kc_default_note(i), look->toggle ? "behavior = \"toggle\"\n" : "");
    /* The LED table must directly follow its own [[preset.key]], since TOML attaches it to the
       latest one. A pressed colour wins over the preset's common idle colour, and its idle colour
       is then derived from it. */
    uint32_t pressed = pressed_color(n, i);
    if (pressed != NO_IDLE) {
      color_text(idle_from_pressed(pressed), c1);
      color_text(pressed, c2);
      wr(w, "[preset.key.led]\nidle = \"%s\"\npressed = \"%s\"\n\n", c1, c2);
    } else if (look->idle != NO_IDLE) {
      color_text(look->idle, c1);
      wr(w, "[preset.key.led]\nidle = \"%s\"\n\n", c1);
    }
  }
}

/* Writes the complete factory document. keep may be NULL; otherwise only its USB name, when not
   empty, and its valid calibration entries survive. */
bool kc_write_factory_keep_to(kc_sink* sink, const kc_config* keep) {
  writer w = {sink, false};
  /* schema_version has to come before the first table header, or TOML would read it as a key of
     that table. */
  wr(&w, "# OSWK-0002 KORVEN config.toml (factory default)\n"
         "# Schema: docs/config-schema.md. Unknown keys are refused.\n\nschema_version = %d\n\n",
     1);
  wr(&w, "[device]\nname = \"KORVEN\"\nmidi_channel = 1\nactive_preset = 1\nheld_keys = \"keep\"\n"
         "latched_toggles = \"keep\"\nshift_pickup = \"control\"\n\n");
  wr(&w, "[usb]\n");
  if (keep && keep->usb_name[0]) wr(&w, "name = \"%s\"\n", keep->usb_name);
  wr(&w, "keyboard_enabled = false\nmsc_enabled = true\n\n");
  wr(&w, "[led]\nbrightness = 60\nidle_brightness = 60\ncurrent_budget_ma = 350\nhost_control = true\n"
         "host_timeout_ms = 2000\ndemo = false\n\n");
  wr(&w, "[oled]\ncontrast = 128\ntimeout_s = 0\n\n");
  wr(&w, "[osc]\nenabled = false\nhost = \"127.0.0.1\"\nsend_port = 9000\nrecv_port = 9001\nprefix = \"/korven\"\n"
         "send_rate_hz = 60\n\n");
  wr(&w, "# [[calibration.fader]] / [[calibration.pot]] tables are written by the device.\n\n");
  /* emit_cal bypasses the writer, so the latch is tested before the call and set by hand after it.
     Without this, a lost calibration table could still end in success. */
  if (keep && !w.failed && !emit_cal(sink, keep)) w.failed = true;
  for (unsigned n = 1; n <= KC_PRESETS; n++) write_preset(&w, n);
  return !w.failed;
}

bool kc_write_factory_to(kc_sink* sink) { return kc_write_factory_keep_to(sink, NULL); }

/* Returns the number of bytes written, or 0 when the text doesn't fit. The text isn't
   NUL-terminated, so use the returned length. */
size_t kc_write_factory_text(char* buf, size_t cap) {
  kc_sink s;
  kc_buf_sink(&s, buf, cap);
  return kc_write_factory_to(&s) ? (size_t)s.total : 0;
}

/* ---- patchers ---- */

typedef struct line_view {
  /* Points into the caller's text without copying, so it is valid only as long as that text. */
  const char* at;
  size_t length; /* with its LF, when it has one */
} line_view;

/* Steps pos past one line per call. The search is bounded by length, so the text needs no NUL, and
   a last line without LF is still returned. */
static bool next_line(const char* text, size_t length, size_t* pos, line_view* line) {
  if (*pos >= length) return false;
  const char* start = text + *pos;
  const char* lf = memchr(start, '\n', length - *pos);
  size_t n = lf ? (size_t)(lf - start) + 1 : length - *pos;
  line->at = start;
  line->length = n;
  *pos += n;
  return true;
}

/* A header line: its name without blanks and quotes, and whether it is an array header. */
static bool header_of(const line_view* l, char name[64], bool* is_array) {
  /* Use name and is_array only after a true result. A line such as [[ preset . "key" ]] yields
     preset.key with is_array set; what follows the closing bracket isn't looked at. */
  size_t i = 0, n = 0;
  while (i < l->length && (l->at[i] == ' ' || l->at[i] == '\t')) i++;
  if (i >= l->length || l->at[i] != '[') return false;
  i++;
  *is_array = i < l->length && l->at[i] == '[';
  if (*is_array) i++;
  bool quoted = false;
  for (; i < l->length && l->at[i] != '\n'; i++) {
    char c = l->at[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && c == ']') {
      name[n] = '\0';
      return true;
    }
    if (!quoted && (c == ' ' || c == '\t')) continue;
    /* A name of more than 63 characters makes the whole line count as an ordinary one, not as a
       header. */
    if (n >= 63) return false;
    name[n++] = c;
  }
  return false;
}

static bool is_calibration(const char* name) {
  return !strcmp(name, "calibration") || !strcmp(name, "calibration.fader") || !strcmp(name, "calibration.pot");
}

static bool ends_without_lf(const char* text, size_t length) { return length > 0 && text[length - 1] != '\n'; }

/* Drops the old calibration tables and puts the current ones before the first [[preset]], or at
   the end when there is none. The other lines pass through unchanged. */
bool kc_patch_calibration_to(const char* text, size_t length, kc_sink* sink, const kc_config* config) {
  bool skipping = false, emitted = false;
  size_t pos = 0;
  line_view l;
  while (next_line(text, length, &pos, &l)) {
    char name[64];
    bool is_array;
    if (header_of(&l, name, &is_array)) {
      if (is_calibration(name)) {
        /* Skipping lasts until the next header of another table, so comments and blank lines in
           between are dropped too. */
        skipping = true;
        continue;
      }
      skipping = false;
      if (!emitted && is_array && !strcmp(name, "preset")) {
        if (!emit_cal(sink, config)) return false;
        emitted = true;
      }
    } else if (skipping) {
      continue;
    }
    if (!kc_sink_put(sink, l.at, l.length)) return false;
  }
  if (!emitted) {
    /* Without this LF the first calibration header would be glued to the last line of the text. */
    if (ends_without_lf(text, length) && !kc_sink_put(sink, "\n", 1)) return false;
    if (!emit_cal(sink, config)) return false;
  }
  return true;
}

/* buf must not overlap text, because output is written while the input is still being read. */
size_t kc_patch_calibration(const char* text, size_t length, char* buf, size_t cap, const kc_config* config) {
  kc_sink s;
  kc_buf_sink(&s, buf, cap);
  return kc_patch_calibration_to(text, length, &s, config) ? (size_t)s.total : 0;
}

static bool put_item(kc_sink* sink, const kc_patch_item* item) {
  char line[96];
  size_t n;
  if (item->kind == KC_PATCH_BOOLEAN)
    kc_path_fmt(line, sizeof line, "%s = %s\n", item->key, item->value ? "true" : "false");
  else
    kc_path_fmt(line, sizeof line, "%s = %lld\n", item->key, (long long)item->value);
  n = strlen(line);
  /* A key too long for the line buffer would be cut; refuse rather than write a broken line. */
  if (n == 0 || line[n - 1] != '\n') return false;
  return kc_sink_put(sink, line, n);
}

/* Blanks, the key (bare or in double quotes), blanks, then "=". */
static bool line_sets_key(const line_view* l, const char* key) {
  size_t i = 0, k = strlen(key);
  while (i < l->length && (l->at[i] == ' ' || l->at[i] == '\t')) i++;
  bool quoted = i < l->length && l->at[i] == '"';
  if (quoted) i++;
  /* i can't exceed the line length here, so the subtraction doesn't wrap. */
  if (l->length - i < k || memcmp(l->at + i, key, k) != 0) return false;
  i += k;
  if (quoted) {
    if (i >= l->length || l->at[i] != '"') return false;
    i++;
  }
  while (i < l->length && (l->at[i] == ' ' || l->at[i] == '\t')) i++;
  /* Requiring the equals sign keeps a longer key from matching its prefix: for key speed, the line
     speed_max = 3 is refused. */
  return i < l->length && l->at[i] == '=';
}

typedef struct patch {
  kc_sink* sink;
  const kc_patch_item* items;
  size_t count;
  /* Set once an item is in the output, which keeps it from being written a second time. */
  bool written[KC_PATCH_MAX_ITEMS];
  /* Filled by a first pass over the text; tells whether a plain [table] header for the item occurs
     anywhere. */
  bool has_table[KC_PATCH_MAX_ITEMS];
} patch;

static bool write_items_of(patch* p, const char* table) {
  for (size_t i = 0; i < p->count; i++) {
    if (p->written[i] || strcmp(p->items[i].table, table) != 0) continue;
    if (!put_item(p->sink, &p->items[i])) return false;
    p->written[i] = true;
  }
  return true;
}

/* Adds the tables that the text lacks. write_items_of marks all items of a table as written, so
   several items for one missing table share a single header. */
static bool write_missing_tables(patch* p, bool blank_after) {
  for (size_t i = 0; i < p->count; i++) {
    if (p->written[i] || p->has_table[i]) continue;
    char head[80];
    kc_path_fmt(head, sizeof head, "[%s]\n", p->items[i].table);
    if (!kc_sink_put(p->sink, head, strlen(head))) return false;
    if (!write_items_of(p, p->items[i].table)) return false;
    if (blank_after && !kc_sink_put(p->sink, "\n", 1)) return false;
  }
  return true;
}

/* Sets the given keys in a text. A key that is present is replaced in place, one missing from its
   table is added at the table's end, and a missing table is created. */
bool kc_patch_ints_to(const char* text, size_t length, kc_sink* sink, const kc_patch_item* items, size_t count) {
  patch p;
  memset(&p, 0, sizeof p);
  /* Must come before the loops below, which index the fixed-size flag arrays by item. */
  if (count > KC_PATCH_MAX_ITEMS) return false;
  for (size_t i = 0; i < count; i++)
    if (!items[i].table || !items[i].table[0] || !items[i].key || strlen(items[i].table) > 63) return false;
  p.sink = sink;
  p.items = items;
  p.count = count;

  size_t pos = 0;
  line_view l;
  char name[64];
  bool is_array;
  /* This pass must finish before any output: missing tables are written at the first header, when
     later headers haven't been reached yet. Array headers don't count. */
  while (next_line(text, length, &pos, &l))
    if (header_of(&l, name, &is_array) && !is_array)
      for (size_t i = 0; i < count; i++)
        if (!strcmp(items[i].table, name)) p.has_table[i] = true;

  char current[64] = "";
  bool plain = false, seen_header = false;
  bool last_replaced = false;
  pos = 0;
  while (next_line(text, length, &pos, &l)) {
    last_replaced = false;
    if (header_of(&l, name, &is_array)) {
      /* A new header closes the current table, so its items not yet written have to go out now,
         before the header line. */
      if (plain && !write_items_of(&p, current)) return false;
      if (!seen_header && !write_missing_tables(&p, true)) return false;
      seen_header = true;
      plain = !is_array;
      memcpy(current, name, sizeof current);
      if (!kc_sink_put(sink, l.at, l.length)) return false;
      continue;
    }
    if (plain) {
      bool replaced = false;
      for (size_t i = 0; i < count && !replaced; i++) {
        /* Skipping written items means that one item replaces one line; a repeat of the same key
           further down is copied as it is. */
        if (p.written[i] || strcmp(items[i].table, current) != 0 || !line_sets_key(&l, items[i].key)) continue;
        if (!put_item(sink, &items[i])) return false;
        p.written[i] = true;
        replaced = true;
      }
      last_replaced = replaced;
      if (replaced) continue;
    }
    if (!kc_sink_put(sink, l.at, l.length)) return false;
  }
  /* A replaced last line already ends with its own LF. */
  if (ends_without_lf(text, length) && !last_replaced && !kc_sink_put(sink, "\n", 1)) return false;
  /* The last table has no following header to close it, so its remaining items are written here. */
  if (plain && !write_items_of(&p, current)) return false;
  if (!seen_header && !write_missing_tables(&p, false)) return false;
  return true;
}

size_t kc_patch_int(const char* text, size_t length, char* buf, size_t cap, const char* table, const char* key,
                    int64_t value) {
  kc_patch_item item = {table, key, value, KC_PATCH_INTEGER};
  kc_sink s;
  kc_buf_sink(&s, buf, cap);
  return kc_patch_ints_to(text, length, &s, &item, 1) ? (size_t)s.total : 0;
}
