/* What the on-unit menu asks of the 1 kHz tick and of incoming MIDI: game mode,
 * fader 1 as the LED level on its screen, knob 1 as the MIDI channel on its
 * screen, status lines and the incoming-MIDI gauge. */
#include <string.h>

#include "ka_internal.h"

/* Feeds control readings, keys and incoming MIDI to the menu and its games. ka_game_step,
   level_screen and channel_screen each compare menu.state with a flag of their own to notice entry
   and exit, and on exit call ka_rearm_quiet for the controls they borrowed. The two screens leave
   their value alone until the control has moved clear of an anchor taken on opening.
   ka_midi_in_screen works apart from these: a packet either extends a SysEx capture kept in app
   between calls or becomes one gauge reading. */
#define GAME_MOVE 40
#define CHANNEL_MOVE 40

typedef struct range {
  int32_t low, span;
} range;

/* A control's calibrated window, or the whole converter range. */
static range window_of(const ka_app* app, unsigned c) {
  const kc_config* m = &app->link.live;
  range r = {0, app->link.adc_max};
  if (c < KC_FADERS) {
    const kc_fader_cal* cal = &m->fader_cal[c];
    /* A calibration is used only if its maximum lies above its minimum, so a calibrated span is
       always positive. */
    if (cal->valid && cal->raw_max > cal->raw_min) r = (range){cal->raw_min, cal->raw_max - cal->raw_min};
  } else {
    const kc_pot_cal* cal = &m->pot_cal[c - KC_FADERS];
    if (cal->valid && cal->raw_max > cal->raw_min) r = (range){cal->raw_min, cal->raw_max - cal->raw_min};
  }
  return r;
}

static int32_t distance(int32_t a, int32_t b) {
  return a > b ? a - b : b - a;
}

/* More than 1/50 of the window away from where the screen opened. */
static bool moved_off(int32_t raw, int32_t anchor, int32_t span) {
  /* Multiplying avoids the rounding of a division: with a span of 4095, 81 counts (4050) is not
     enough and 82 (4100) is. */
  return distance(raw, anchor) * 50 > span;
}

bool ka_game_step(ka_app* app, uint32_t keys) {
  if (app->menu.state != KMENU_GAME) {
    if (app->in_game) {
      app->in_game = 0;
      ka_rearm_quiet(app, 0x0F, 0x0F);
    }
    return false;
  }
  if (!app->in_game) {
    app->in_game = 1;
    /* The order matters: the releases are put in outs, ka_run_outputs carries them out, and only
       then is the keyboard queue emptied and closed with an all-keys-up report. */
    kk_release_held(&app->keys, &app->link.live, &app->outs);
    ka_run_outputs(app);
    ka_kbd_release_all(app);
    /* Taking the present readings and keys as the baseline keeps entry itself from counting as
       input. */
    memcpy(app->game_raw, app->raw, sizeof app->game_raw);
    app->game_keys = keys;
  }
  uint16_t position[KA_CONTROLS];
  bool input = keys != app->game_keys;
  for (unsigned c = 0; c < KA_CONTROLS; c++) {
    range r = window_of(app, c);
    /* Scales to 0-1000 of the window: with low 100 and span 4000, a reading of 2100 gives 500.
       Readings outside the window are clamped below. */
    int32_t v = r.span > 0 ? ((int32_t)app->raw[c] - r.low) * 1000 / r.span : 0;
    position[c] = (uint16_t)(v < 0 ? 0 : v > 1000 ? 1000 : v);
    /* The comparison is with the last noted reading, not the last tick's, so jitter is ignored
       while a slow movement still adds up. */
    if (distance(app->raw[c], app->game_raw[c]) > GAME_MOVE) {
      app->game_raw[c] = app->raw[c];
      input = true;
    }
  }
  app->game_keys = keys;
  if (input) {
    app->last_input = app->now;
    kmenu_note_input(&app->menu, app->now);
  }
  /* The games get the first 16 keys only; position holds the faders first, then the knobs. */
  kg_tick(&app->menu.games, (uint16_t)(keys & 0xFFFF), position, position + KC_FADERS, app->now);
  return true;
}

static void level_screen(ka_app* app) {
  bool open = app->menu.state == KMENU_LED_LEVEL;
  int32_t raw = app->raw[0];
  if (open && !app->level_screen) {
    app->level_screen = 1;
    app->level_preview = -1;
    app->level_anchor = (uint16_t)raw;
    app->level_engaged = 0;
    app->leds_dirty = 1;
  } else if (!open && app->level_screen) {
    app->level_screen = 0;
    /* A level left without "set" is not kept: the LEDs go back to the stored brightness. */
    if (app->level_preview >= 0) app->leds_dirty = 1;
    /* With -1 brightness_now no longer sees a preview. */
    app->level_preview = -1;
    ka_rearm_quiet(app, 0x01, 0);
  }
  if (!open) return;
  /* A one-time request: the fader must move away from its present place again, while the level
     previewed so far stays. */
  if (app->level_reanchor) {
    app->level_reanchor = 0;
    app->level_engaged = 0;
    app->level_anchor = (uint16_t)raw;
  }
  range r = window_of(app, 0);
  if (r.span <= 0) return;
  /* Once engaged it stays so, which lets the fader return to its starting point and still set the
     level. */
  if (!app->level_engaged && moved_off(raw, app->level_anchor, r.span)) app->level_engaged = 1;
  if (!app->level_engaged) return;
  int32_t level = (raw - r.low) * 100 / r.span;
  level = level < 0 ? 0 : level > 100 ? 100 : level;
  /* Acting only on a change keeps a resting fader from forcing a render on every tick. */
  if (level != app->level_preview) {
    app->level_preview = (int16_t)level;
    app->leds_dirty = 1;
    app->last_input = app->now;
  }
}

static void channel_screen(ka_app* app) {
  kmenu* menu = &app->menu;
  bool open = menu->state == KMENU_MIDI_CH;
  int32_t raw = app->raw[KC_FADERS];
  if (open && !app->ch_screen) {
    app->ch_screen = 1;
    /* Two baselines: ch_anchor decides when the knob takes over, while ch_noted follows it to
       report activity to the menu. */
    app->ch_anchor = app->ch_noted = (uint16_t)raw;
    app->ch_engaged = 0;
  } else if (!open && app->ch_screen) {
    app->ch_screen = 0;
    ka_rearm_quiet(app, 0, 0x01);
  }
  if (!open) return;
  if (distance(raw, app->ch_noted) > CHANNEL_MOVE) {
    app->ch_noted = (uint16_t)raw;
    kmenu_note_input(menu, app->now);
  }
  /* The buttons changed the channel: the knob has to move again before it counts. */
  if (app->ch_engaged && menu->channel != app->ch_channel) {
    app->ch_engaged = 0;
    app->ch_anchor = (uint16_t)raw;
  }
  range r = window_of(app, KC_FADERS);
  if (!app->ch_engaged && !moved_off(raw, app->ch_anchor, r.span)) return;
  uint8_t c = kmenu_knob_channel(raw - r.low, r.span, menu->channel);
  /* ch_channel may be left from an earlier visit, so a match counts only while engaged; the first
     pass after engaging always writes the channel. */
  if (!(c == app->ch_channel && app->ch_engaged)) menu->channel = c;
  app->ch_channel = c;
  app->ch_engaged = 1;
}

void ka_menu_controls(ka_app* app) {
  level_screen(app);
  channel_screen(app);
}

/* A status line arrives as F0 7D 4B 01, the line number, its text and F7. */
static void status_sysex(ka_app* app, const uint8_t p[4], uint8_t cin) {
  static const uint8_t HEAD[4] = {0xF0, 0x7D, 0x4B, 0x01};
  /* A new start byte also ends the overrun state, which 255 in status_fill marks. */
  if (p[1] == 0xF0) app->status_fill = 0;
  /* The USB-MIDI code index gives the byte count: 5 ends a SysEx with one byte, 6 with two, 7 with
     three, and 4 carries three with more to follow. */
  unsigned n = cin == 0x5 ? 1 : cin == 0x6 ? 2 : 3;
  for (unsigned i = 0; i < n && app->status_fill != 255; i++) {
    if (app->status_fill >= sizeof app->status_capture)
      app->status_fill = 255;
    else
      app->status_capture[app->status_fill++] = p[1 + i];
  }
  if (cin == 0x4) return;
  uint8_t fill = app->status_fill;
  const uint8_t* cap = app->status_capture;
  /* The shortest message accepted is six bytes: header, line number and F7, with empty text. One
     of 16 bytes carries 10 characters. */
  if (fill != 255 && fill > 5 && memcmp(cap, HEAD, 4) == 0 && cap[fill - 1] == 0xF7) {
    char text[KMENU_TEXT + 1];
    unsigned len = fill - 6u;
    if (len > KMENU_TEXT) len = KMENU_TEXT;
    for (unsigned i = 0; i < len; i++) {
      uint8_t c = cap[5 + i];
      text[i] = c >= 32 && c <= 126 ? (char)c : ' ';
    }
    text[len] = 0;
    kmenu_status(&app->menu, cap[4], text);
  }
  app->status_fill = 0;
}

void ka_midi_in_screen(ka_app* app, const uint8_t p[4]) {
  uint8_t cin = p[0] & 15;
  /* SysEx is taken before the filters below, so status lines arrive even with show_midi_in off. */
  if (cin >= 0x4 && cin <= 0x7) {
    status_sysex(app, p, cin);
    return;
  }
  const kc_config* m = &app->link.live;
  uint8_t status = p[1] & 0xF0, channel = (uint8_t)((p[1] & 15) + 1);
  /* A midi_in_channel of 0 lets every channel through; otherwise it counts from 1, like channel. */
  if (!m->show_midi_in || (m->midi_in_channel && m->midi_in_channel != channel)) return;
  kmenu_gauge g = {KMENU_GAUGE_OTHER, 0, 0, 0, channel, 0, 127};
  /* A note-on with velocity 0 means note-off in MIDI and leaves the gauge alone. */
  if (cin == 0x9 && status == 0x90 && p[3]) {
    g.letter = 'N';
    g.number = p[2] & 127;
    g.value = p[3] & 127;
  } else if (cin == 0xE && status == 0xE0) {
    g.letter = 'B';
    /* Joins two 7-bit halves, low one first: data bytes 0 and 64 give 8192, the bend's centre. */
    g.value = (uint16_t)((p[3] & 127) * 128 + (p[2] & 127));
    g.full = 16383;
  } else if (cin == 0xB && status == 0xB0 && !ka_own_cc(app, channel, p[2] & 127)) {
    g.letter = 'C';
    g.number = p[2] & 127;
    g.value = p[3] & 127;
  } else {
    return;
  }
  kmenu_note_gauge(&app->menu, &g, app->now);
}
