/* The menu's screens. Titles are double size at column 1, line 1; the button
 * labels sit on the bottom line, left at column 0 and right ending at column 21. */
#include <string.h>

#include "kmenu.h"

/* Normal text starts at column 1 of 21, so 19 characters end at column 19 and leave one column
   free at each edge. */
#define NORMAL_MAX 19
/* A double-size character is 12 pixels wide, so nine of them from column 1 cover x 6 to 113. */
#define BIG_MAX 9
/* On the home screen the name starts at column 4, x 24, so eight double-size characters end at x
   119. */
#define NAME_MAX 8

/* Copies at most n characters and always terminates the result. A null text counts as empty, and a
   small buffer shortens the copy further; size must be at least 1, because one byte is kept for
   the terminator. */
static void cut(char* out, size_t size, const char* text, size_t n) {
  size_t len = text ? strlen(text) : 0;
  if (len > n) len = n;
  if (len >= size) len = size - 1;
  if (len) memcpy(out, text, len);
  out[len] = 0;
}

static void text(ko_frame* f, int column, int line, const char* s) {
  char b[NORMAL_MAX + 1];
  cut(b, sizeof b, s, NORMAL_MAX);
  ko_text(f, column, line, b, false);
}

static void big(ko_frame* f, int column, int line, const char* s, bool inverted) {
  char b[BIG_MAX + 1];
  cut(b, sizeof b, s, BIG_MAX);
  ko_text2x(f, column, line, b, inverted);
}

static void title(ko_frame* f, const char* s) {
  big(f, 1, 1, s, false);
}

/* Either label may be null and is then left out. KO_COLUMNS is the column just past the last one,
   so the right label ends flush with the edge. */
static void labels(ko_frame* f, const char* left, const char* right) {
  if (left) ko_text(f, 0, KO_LINES - 1, left, false);
  if (right) ko_text_right(f, KO_COLUMNS, KO_LINES - 1, right, false);
}

static void outline(ko_frame* f, int x, int y, int w, int h) {
  ko_fill_rect(f, x, y, w, 1, true);
  ko_fill_rect(f, x, y + h - 1, w, 1, true);
  ko_fill_rect(f, x, y, 1, h, true);
  ko_fill_rect(f, x + w - 1, y, 1, h, true);
}

/* The frame spans x 6 to 121 and the fill at most x 8 to 119, which keeps a one-pixel gap inside
   the frame. The value is clamped to 0..maximum first: 75 of 100 gives 75 * 112 / 100 = 84 pixels. */
static void draw_bar(ko_frame* f, int y, int height, int32_t value, int32_t maximum) {
  outline(f, 6, y, 116, height);
  /* Leaves an empty frame and keeps the division below from dividing by zero. */
  if (maximum <= 0) return;
  int32_t v = value < 0 ? 0 : value > maximum ? maximum : value;
  /* The product is taken in 64 bits because a large int32_t value times 112 would overflow 32
     bits. */
  ko_fill_rect(f, 8, y + 2, (int)((int64_t)v * 112 / maximum), height - 4, true);
}

/* A cell has three looks: solid when filled, an outline when not, and an outline with a centre
   pixel when dot is set. The dot wins over filled. A 5 by 4 cell gets its dot at x + 2, y + 2. */
static void map_cell(ko_frame* f, int x, int y, int w, int h, bool filled, bool dot) {
  if (filled && !dot) {
    ko_fill_rect(f, x, y, w, h, true);
    return;
  }
  outline(f, x, y, w, h);
  if (dot) ko_pixel(f, (unsigned)(x + w / 2), (unsigned)(y + h / 2), true);
}

static const char* or_unknown(const char* s) {
  return s && *s ? s : "?";
}

static void start_screen(const kc_config* c, const kmenu_live* live, ko_frame* f) {
  char b[32];
  big(f, 1, 1, c->name, false);
  kc_path_fmt(b, sizeof b, "FW %s", or_unknown(live->version));
  text(f, 1, 3, b);
  kc_path_fmt(b, sizeof b, "SN %s", or_unknown(live->serial));
  text(f, 1, 4, b);
  kmenu_hw_label(live->hw_revision, b, sizeof b);
  text(f, 1, 5, b);
}

/* Presets count from 1 while the array counts from 0. Preset 0 and numbers above KC_PRESETS give
   an empty name instead of reading outside the array. */
static const char* preset_name(const kc_config* c, unsigned preset) {
  return preset >= 1 && preset <= KC_PRESETS ? c->preset[preset - 1].name : "";
}

/* The gauge's control label: "fader 2", "knob 1", "key 12" (the key's default note - 35) or "in". */
static void gauge_who(const kmenu_gauge* g, char* out, size_t size) {
  switch (g->kind) {
    case KMENU_GAUGE_FADER:
      kc_path_fmt(out, size, "fader %u", g->index + 1u);
      break;
    case KMENU_GAUGE_KNOB:
      kc_path_fmt(out, size, "knob %u", g->index + 1u);
      break;
    case KMENU_GAUGE_KEY:
      kc_path_fmt(out, size, "key %d", (int)kc_default_note(g->index) - 35);
      break;
    default:
      kc_path_fmt(out, size, "in");
      break;
  }
}

/* Builds one big line with the source on the left and the value pushed to the right end of nine
   characters, then the bar and a small line naming the control. N60 at 100 uses 3 + 3 characters
   and gets 3 blanks between them. A letter without a branch here leaves the source empty, so the
   value stands alone at the right. */
static void gauge_lines(const kmenu_gauge* g, ko_frame* f) {
  char what[12] = "", value[8], line[32];
  kc_path_fmt(value, sizeof value, "%u", (unsigned)g->value);
  if (g->letter == 'N')
    kc_path_fmt(what, sizeof what, "N%u", (unsigned)g->number);
  else if (g->letter == 'C') {
    kc_path_fmt(what, sizeof what, "CC%u", (unsigned)g->number);
    /* The prefix loses a letter only when source, one blank and value would not fit in nine
       characters. CC100 with 127 is exactly 9 and stays; with 1000 it would be 10, so it becomes
       C100 1000. */
    if (strlen(what) + 1 + strlen(value) > BIG_MAX)
      kc_path_fmt(what, sizeof what, "C%u", (unsigned)g->number);
  } else if (g->letter == 'B')
    kc_path_fmt(what, sizeof what, "PB");
  size_t n = strlen(what);
  memcpy(line, what, n);
  size_t used = n + strlen(value);
  /* At least one blank is kept even when the line is already full; big() then cuts whatever passes
     nine characters. */
  size_t blanks = used < BIG_MAX ? BIG_MAX - used : 1;
  memset(line + n, ' ', blanks);
  strcpy(line + n + blanks, value);
  big(f, 1, 3, line, false);
  draw_bar(f, 41, 6, g->value, g->full);
  char who[16];
  gauge_who(g, who, sizeof who);
  if (g->letter == '-')
    kc_path_fmt(line, sizeof line, "%s  no CC", who);
  else
    kc_path_fmt(line, sizeof line, "%s  ch %u", who, (unsigned)g->channel);
  text(f, 1, 6, line);
}

/* Shows the shift preset's number and name on the left and a small map of the controls on the
   right, four columns wide. From top to bottom the map has the pots, four rows of pads, a row of
   keys, the faders and a second row of keys. Assigned controls are solid and held pads or keys
   show a dot. */
static void shift_map(const kc_config* c, const kmenu_live* live, ko_frame* f) {
  char b[8];
  title(f, "SHIFT");
  kc_path_fmt(b, sizeof b, "%u", (unsigned)live->shift_preset);
  big(f, 1, 3, b, false);
  char name[6];
  /* Five double-size characters from x 24 end at x 83, clear of the map that starts at x 97. */
  cut(name, sizeof name, preset_name(c, live->shift_preset), 5);
  big(f, 4, 3, name, false);
  static const int X[4] = {97, 103, 109, 115};
  uint32_t keys = live->shift_keys, held = live->shift_held;
  for (int i = 0; i < 4; i++) {
    map_cell(f, X[i], 8, 5, 5, live->shift_pots & (1u << i), false);
    for (int r = 0; r < 4; r++) {
      /* Bits 0 to 15 of the key masks are the pads, row by row: row 2, column 3 is bit 11. */
      unsigned pad = (unsigned)(4 * r + i);
      bool on = keys & (1u << pad), down = held & (1u << pad);
      map_cell(f, X[i], 15 + 5 * r, 5, 4, on && !down, down);
    }
    for (int row = 0; row < 2; row++) {
      /* Bits 16 to 23 are the two key rows: row 1, column 2 is bit 22. Row 0 is drawn above the
         faders and row 1 below them. */
      unsigned key = (unsigned)(16 + 4 * row + i);
      bool on = keys & (1u << key), down = held & (1u << key);
      map_cell(f, X[i], row ? 52 : 36, 5, 3, on && !down, down);
    }
    map_cell(f, X[i] + 1, 41, 3, 9, live->shift_faders & (1u << i), false);
  }
}

/* Picks what fills the area under the preset line in a fixed priority: message, then gauge, then
   status text. The shift map replaces the whole screen, but only while neither a message nor a
   gauge is up. */
static void home_screen(const kmenu* m, const kc_config* c, const kmenu_live* live, ko_frame* f) {
  /* A nonzero time means the item is showing. The times are not compared with the clock here, so
     an item stays until its field is set back to zero. */
  bool message = m->message_until != 0, gauge = m->gauge_until != 0;
  if (live->shift_preset && !message && !gauge) {
    shift_map(c, live, f);
    return;
  }
  unsigned preset = live->shift_preset ? live->shift_preset : live->preset;
  bool flash = m->preset_until != 0;
  char b[24];
  kc_path_fmt(b, sizeof b, "%u", preset);
  ko_text2x(f, 1, 1, b, flash);
  /* The buffer is reused for the name, which works because the preset number has already been
     drawn into the frame. */
  cut(b, NAME_MAX + 1, preset_name(c, preset), NAME_MAX);
  /* While flashing, the name is padded to eight characters so the inverted bar has the same length
     for every name, even an empty one. */
  if (flash) {
    size_t n = strlen(b);
    while (n < NAME_MAX) b[n++] = ' ';
    b[n] = 0;
    /* Lights the gap between the number, which ends at x 17, and the name, which starts at x 24,
       so a one-digit preset and its name form one solid bar. */
    ko_fill_rect(f, 18, 8, 6, 16, true);
  }
  ko_text2x(f, 4, 1, b, flash);
  if (m->dot_until) ko_fill_rect(f, 119, 53, 3, 3, true);
  if (message) {
    big(f, 1, 3, m->message[0], false);
    text(f, 1, 5, m->message[1]);
  } else if (gauge) {
    gauge_lines(&m->gauge, f);
  } else if (m->status[0][0] || m->status[1][0]) {
    big(f, 1, 3, m->status[0], false);
    text(f, 1, 5, m->status[1]);
  }
}

/* Three rows of a list in double size, the selected one inverted over 9 characters. */
static void list_rows(ko_frame* f, const char* const* rows, int count, int selected) {
  unsigned first = kmenu_list_first(selected, count);
  for (int r = 0; r < 3 && (int)first + r < count; r++) {
    int i = (int)first + r;
    char b[BIG_MAX + 1];
    cut(b, sizeof b, rows[i], BIG_MAX);
    if (i == selected) {
      size_t n = strlen(b);
      while (n < BIG_MAX) b[n++] = ' ';
      b[n] = 0;
    }
    ko_text2x(f, 1, 1 + 2 * r, b, i == selected);
    /* A lit margin before the bar, so a first letter with a stem on its left still reads. */
    if (i == selected) ko_fill_rect(f, 4, 8 * (1 + 2 * r), 2, 16, true);
  }
}

static void info_screen(const kmenu* m, const kc_config* c, const kmenu_live* live, ko_frame* f) {
  char b[32];
  kc_path_fmt(b, sizeof b, "INFO %d/%d", m->info_page + 1, 4);
  text(f, 1, 0, b);
  switch (m->info_page) {
    case 0:
      title(f, c->name);
      kc_path_fmt(b, sizeof b, "FW %s", or_unknown(live->version));
      big(f, 1, 4, b, false);
      break;
    case 1:
      title(f, "SN");
      text(f, 1, 3, or_unknown(live->serial));
      kmenu_hw_label(live->hw_revision, b, sizeof b);
      big(f, 1, 4, b, false);
      break;
    case 2: {
      /* An empty USB name is replaced by a fixed default so the page is never blank. */
      const char* name = live->usb_name[0] ? live->usb_name : "KORVEN";
      title(f, "PORT");
      if (strlen(name) <= BIG_MAX) {
        big(f, 1, 4, name, false);
      } else {
        text(f, 1, 4, name);
        /* A name of more than 19 characters continues on the next line: 25 characters split into
           19 and 6. What passes 38 is cut. */
        if (strlen(name) > NORMAL_MAX) text(f, 1, 5, name + NORMAL_MAX);
      }
      break;
    }
    /* Takes the fourth page and also any page number outside 0 to 3. */
    default:
      title(f, "KEYBOARD");
      big(f, 1, 4, live->keyboard ? "ON" : "OFF", false);
      break;
  }
  labels(f, "next", "back");
}

static void calibrate_screen(const kmenu* m, const kmenu_live* live, ko_frame* f) {
  char b[40];
  /* Keeps the index into CAL_TEXT at 4 or below, whatever cal_step holds. */
  unsigned step = m->cal_step < 5 ? m->cal_step : 4;
  kc_path_fmt(b, sizeof b, "CAL %d/%d", (int)step + 1, 5);
  title(f, b);
  text(f, 1, 3, CAL_TEXT[step][0]);
  text(f, 1, 4, CAL_TEXT[step][1]);
  /* Four values, right-aligned in four columns each with a blank between them, take 4 * 4 + 3 = 19
     characters, exactly one line of normal text. The values 7 and 1023 come out as three blanks,
     7, a blank and 1023. */
  unsigned count = live->cal_count > 4 ? 4 : live->cal_count;
  size_t n = 0;
  for (unsigned i = 0; i < count; i++) {
    char v[8];
    kc_path_fmt(v, sizeof v, "%u", (unsigned)live->cal[i]);
    if (i) b[n++] = ' ';
    for (size_t pad = strlen(v); pad < 4; pad++) b[n++] = ' ';
    strcpy(b + n, v);
    n += strlen(v);
  }
  b[n] = 0;
  text(f, 1, 5, b);
  labels(f, "hold quit", "ok");
}

/* Redraws the whole screen from the menu state on each call, starting from a cleared frame, so
   nothing of the previous screen remains. It only reads the menu, config and live data. A state
   without a case leaves the frame blank. */
void kmenu_render(const kmenu* m, const kc_config* c, const kmenu_live* live, ko_frame* f, uint32_t now) {
  char b[32];
  ko_clear(f);
  switch (m->state) {
    case KMENU_START:
      start_screen(c, live, f);
      break;
    case KMENU_HOME:
      home_screen(m, c, live, f);
      break;
    case KMENU_LIST: {
      const char* rows[KMENU_ITEMS];
      for (unsigned i = 0; i < KMENU_ITEMS; i++) rows[i] = kmenu_item_label(i);
      text(f, 1, 0, "MENU");
      list_rows(f, rows, KMENU_ITEMS, m->item);
      labels(f, "next", "ok / hold exit");
      break;
    }
    case KMENU_LED_LEVEL:
      title(f, "LED LEVEL");
      kc_path_fmt(b, sizeof b, "%u %s", (unsigned)live->level, "%");
      big(f, 1, 3, b, false);
      draw_bar(f, 41, 11, live->level, 100);
      labels(f, "+25", "set");
      break;
    case KMENU_MIDI_CH:
      title(f, "MIDI CH");
      kc_path_fmt(b, sizeof b, "%u", (unsigned)m->channel);
      big(f, 1, 4, b, false);
      labels(f, "+1", "set");
      break;
    case KMENU_CALIBRATE:
      calibrate_screen(m, live, f);
      break;
    case KMENU_INFO:
      info_screen(m, c, live, f);
      break;
    case KMENU_RESET:
      title(f, "FACTORY");
      big(f, 1, 3, "RESET?", false);
      text(f, 1, 5, "hold RIGHT 2 s");
      if (m->held[1]) {
        /* Unsigned subtraction stays right when the millisecond counter wraps: a press at
           0xFFFFFF00 seen at 0x100 has lasted 512 ms. The bar is full at 2000; 1500 fills 84 of
           112 pixels. */
        uint32_t held = now - m->press_time[1];
        draw_bar(f, 49, 6, (int32_t)(held > 2000 ? 2000 : held), 2000);
      }
      labels(f, "cancel", "hold yes");
      break;
    case KMENU_RESET_DONE:
      big(f, 1, 2, "RESET", false);
      big(f, 1, 4, "DONE", false);
      text(f, 1, 6, "rebooting");
      break;
    case KMENU_GAMES: {
      /* One row more than there are games, for the way back. A choice equal to KG_GAMES is that
         row, and the right label then reads "ok" instead of "start". */
      const char* rows[KG_GAMES + 1];
      for (unsigned i = 0; i < KG_GAMES; i++) rows[i] = kg_name(i);
      rows[KG_GAMES] = "BACK";
      text(f, 1, 0, "GAMES");
      list_rows(f, rows, KG_GAMES + 1, m->game_choice);
      labels(f, "next", m->game_choice >= KG_GAMES ? "ok" : "start");
      break;
    }
    case KMENU_GAME:
      kg_render(&m->games, f, now);
      break;
    case KMENU_SHOWCASE:
      title(f, "SHOWCASE");
      big(f, 1, 4, live->showcase ? "ON" : "OFF", false);
      /* The left label names the state the button would change to, so it is the opposite of the
         one shown above it. */
      labels(f, live->showcase ? "off" : "on", "set");
      break;
    default:
      break;
  }
}

/* A line wider than normal text breaks at its last blank within the width onto the next line,
 * so a question is never shown cut. */
static void wrapped(ko_frame* f, int line, const char* s) {
  size_t n = strlen(s);
  if (n <= NORMAL_MAX) {
    text(f, 1, line, s);
    return;
  }
  /* The search starts at index 19, one past the width, so a word that ends exactly at the edge
     still fits. The 22-character keyboard question has a blank there and breaks into 19 and 2
     characters. */
  size_t brk = NORMAL_MAX;
  while (brk > 0 && s[brk] != ' ') brk--;
  /* Without a blank to break at, the text is split hard after 19 characters. */
  if (brk == 0) brk = NORMAL_MAX;
  char b[NORMAL_MAX + 1];
  cut(b, sizeof b, s, brk);
  text(f, 1, line, b);
  while (s[brk] == ' ') brk++;
  text(f, 1, line + 1, s + brk);
}

void kmenu_render_confirm(ko_frame* f, unsigned question, uint32_t held_ms, uint32_t full_ms) {
  ko_clear(f);
  title(f, question == 1 ? "KEYBOARD?" : "UPDATE?");
  wrapped(f, 3, question == 1 ? "Tobrin turns typing on" : "Tobrin: new firmware");
  text(f, 1, 5, "hold RIGHT 1 s");
  if (held_ms) draw_bar(f, 49, 6, (int32_t)(held_ms > full_ms ? full_ms : held_ms), (int32_t)full_ms);
  labels(f, "cancel", "hold yes");
}

void kmenu_render_update(ko_frame* f) {
  ko_clear(f);
  big(f, 1, 3, "UPDATING", false);
  text(f, 1, 5, "do not unplug");
}
