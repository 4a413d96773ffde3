/* The 5 ms UI tick: the two buttons, the answer to a question the host link asks
 * on the unit, the menu and the actions it answers, the OLED's idle states and
 * the picture it shows. */
#include <string.h>

#include "ka_internal.h"

/* Time the right button must stay down to accept a question; the confirm screen also gets it as
   the full scale of its hold display. */
#define CONFIRM_HOLD_MS 1000u
#define OLED_EVERY_MS 20u
#define SPLASH_MS 1500u
#define BOOT_DELAY_MS 150u
#define PANIC_NOTE_MS 1500u
#define FIRMWARE_VERSION "1.4.1"

/* These index the two-element button arrays, and menu_input adds them to 24 for the host link, so
   LEFT is reported as control 24 and RIGHT as 25. */
enum { LEFT = 0, RIGHT = 1 };

static bool confirm_open(const ka_app* app) {
  return app->link.confirm.state == KD_CONFIRM_WAITING;
}

/* Cuts the text to size - 1 bytes and terminates it. size must be at least 1, because size - 1
   would otherwise wrap. */
static void copy_text(char* out, size_t size, const char* text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

/* Builds the snapshot the menu code reads instead of the app state. It is cleared first, so the
   shift fields stay zero when no shift key is held. */
static void fill_live(const ka_app* app, kmenu_live* live) {
  const kd_state* l = &app->link;
  const kc_config* m = &l->live;
  memset(live, 0, sizeof *live);
  live->preset = m->active_preset;
  /* A level_preview of 0 or more is a brightness being tried in the menu; -1 means no preview, and
     the stored brightness is shown. */
  live->level = (uint8_t)(app->level_preview >= 0 ? app->level_preview : m->brightness);
  live->channel = m->midi_channel;
  live->showcase = ka_demo_on(app);
  /* engine_preset counts from 1, and a value below 1 falls back to the first preset, so the index
     cannot go below 0. */
  const kc_preset* active = &m->preset[(app->engine_preset >= 1 ? app->engine_preset : 1) - 1];
  for (unsigned k = 0; k < KC_KEYS; k++) {
    const kc_key* key = &active->key[k];
    if (!(app->keys.shift & (1u << k)) || key->mode != KC_KEY_SHIFT || !key->shift_preset) continue;
    /* With several shift keys held, the masks add up, but the preset shown is that of the
       highest-numbered key, since later keys overwrite it. */
    live->shift_preset = key->shift_preset;
    live->shift_held |= 1u << k;
    live->shift_keys |= key->shift_keys;
    live->shift_faders |= (uint8_t)key->shift_faders;
    live->shift_pots |= (uint8_t)key->shift_pots;
  }
  /* A held shift key is taken out of the shifted set even if another key's mask, or its own,
     includes it. */
  live->shift_keys &= ~live->shift_held;
  copy_text(live->version, sizeof live->version, FIRMWARE_VERSION);
  copy_text(live->serial, sizeof live->serial, l->serial);
  copy_text(live->usb_name, sizeof live->usb_name, l->usb_name[0] ? l->usb_name : "KORVEN");
  live->hw_revision = l->hw_revision;
  live->keyboard = l->keyboard_enabled;
  live->calibrating = l->calibrating;
  live->cal_count = 4;
  memcpy(live->cal, l->cal.current, sizeof live->cal);
}

/* Forces the menu home before posting the message. The message is stamped with app->now, so the
   tick must have set that first. */
static void go_home(ka_app* app, const char* line1, const char* line2) {
  app->menu.state = KMENU_HOME;
  kmenu_message(&app->menu, line1, line2, app->now);
}

static const char* busy_reason(const kd_state* l) {
  return l->transfer_state == KD_CONFIG_WRITE || l->lock_owner ? "config busy: retry" : "config unchanged";
}

static char hex_digit(unsigned v) {
  return (char)(v < 10 ? '0' + v : 'A' + v - 10);
}

/* The calibration steps the menu asks for, on the host link's calibration session. */
static void calibration_step(ka_app* app, uint32_t step) {
  kd_state* l = &app->link;
  /* The session belongs to the host link and may have ended since the last step, so both the local
     flag and the link's state are checked before marking. */
  if (!app->cal_running || !l->cal.active) {
    app->cal_running = 0;
    go_home(app, "CAL ERROR", "stopped");
    return;
  }
  /* Faders take steps 0 and 1, knobs steps 2, 3 and 4. Steps 1 and 4 record the last mark of their
     session and close it with saving on. */
  if (step == 0 || step == 2) {
    kd_cal_mark(l, 0);
  } else if (step == 3) {
    kd_cal_mark(l, 1);
  } else if (step == 1) {
    kd_cal_mark(l, 2);
    /* The result carries two things: the low four bits are the refused controls, and a value of
       256 or more is taken as a failed save. */
    unsigned r = kd_cal_stop(l, true);
    app->cal_fader_refused = (uint8_t)(r & 0x0F);
    app->cal_save_failed = r >= 256;
    /* The knob session starts as soon as the fader session has closed. If it is refused, the run
       ends here, after the fader result has already been handed over for saving. */
    if (!kd_cal_start(l, 1, 0x0F)) {
      app->cal_running = 0;
      go_home(app, "CAL ERROR", "config busy: retry");
    }
  } else if (step == 4) {
    kd_cal_mark(l, 2);
    unsigned r = kd_cal_stop(l, true);
    app->cal_knob_refused = (uint8_t)(r & 0x0F);
    app->cal_running = 0;
    /* A failed save of either session outranks refused controls. cal_save_failed keeps the fader
       outcome until this last step. */
    if (app->cal_save_failed || r >= 256) {
      kmenu_message(&app->menu, "CAL ERROR", "save FAILED", app->now);
    } else if (app->cal_fader_refused || app->cal_knob_refused) {
      /* The digits are patched in at fixed offsets, so the template's length and spacing must not
         change. Refused faders 3 and knobs 5 give "refused F:3 P:05". */
      char text[] = "refused F:0 P:00";
      text[10] = hex_digit(app->cal_fader_refused);
      text[14] = hex_digit(app->cal_knob_refused >> 4);
      text[15] = hex_digit(app->cal_knob_refused & 15);
      kmenu_message(&app->menu, "CAL ERROR", text, app->now);
    }
  }
}

/* Buttons the host presses may not answer what only a person at the unit should decide (in a
 * shipped image): calibrating, resetting and the showcase setting. */
static bool refused_injected(ka_app* app, uint8_t code) {
  /* Returning true means the action is used up here, with a message shown, and apply_menu must not
     carry it out. */
  switch (code) {
    case KMENU_CAL_START:
      go_home(app, "CAL ERROR", "use the buttons");
      return true;
    case KMENU_CAL_STEP:
      /* A run already in progress is ended with saving off, so steps pressed by the host leave no
         half-made calibration behind. */
      if (app->cal_running) kd_cal_stop(&app->link, false);
      app->cal_running = 0;
      go_home(app, "CAL ERROR", "use the buttons");
      return true;
    case KMENU_FACTORY_RESET:
      go_home(app, "RESET", "use the buttons");
      return true;
    case KMENU_STORE_SHOWCASE:
    case KMENU_PREVIEW_SHOWCASE:
      go_home(app, "SHOWCASE", "use the buttons");
      /* Dropping the override as well ends a showcase preview that was running; the LEDs are then
         redrawn from the stored setting. */
      app->demo_override = -1;
      app->leds_dirty = 1;
      return true;
    default:
      return false;
  }
}

/* Carries out one menu action; code 0 means there is none. injected says that the press behind it
   came from the host. */
static void apply_menu(ka_app* app, kmenu_action a, bool injected) {
  kd_state* l = &app->link;
  if (!a.code) return;
  if (a.code == KMENU_STORE_LEVEL || a.code == KMENU_STORE_CHANNEL || a.code == KMENU_STORE_SHOWCASE)
    l->now = app->now;
  /* panel_answer lets the host's presses through. Without it, refused_injected gets the first look
     at the action, before any setter runs. */
  if (injected && !l->panel_answer && refused_injected(app, a.code)) return;
  switch (a.code) {
    case KMENU_SELECT_PRESET:
      kd_set_preset(l, a.value);
      break;
    case KMENU_STORE_LEVEL:
      kd_set_brightness(l, a.value);
      /* Ends the preview so that fill_live reads the stored brightness again, whether or not the
         store succeeded. */
      app->level_preview = -1;
      app->leds_dirty = 1;
      break;
    case KMENU_STORE_CHANNEL:
      /* A successful change is followed by ka_panic, the same call the panic action reports as all
         notes off. A refused one shows why. */
      if (kd_set_midi_channel(l, a.value))
        ka_panic(app);
      else
        go_home(app, "CH ERROR", busy_reason(l));
      break;
    case KMENU_CAL_START:
      if (kd_cal_start(l, 0, 0x0F)) {
        app->cal_running = 1;
        /* The results of an earlier run are cleared only once the new session has started. */
        app->cal_fader_refused = app->cal_knob_refused = app->cal_save_failed = 0;
      } else {
        go_home(app, "CAL ERROR",
                l->transfer_state == KD_CALIBRATING ? "Tobrin calibrating" : "config busy: retry");
      }
      break;
    case KMENU_CAL_STEP:
      calibration_step(app, a.value);
      break;
    case KMENU_CAL_QUIT:
      if (app->cal_running) kd_cal_stop(l, false);
      app->cal_running = 0;
      break;
    case KMENU_FACTORY_RESET:
      kd_factory_reset(l);
      break;
    case KMENU_RESTART:
      kd_request_reboot(l, 1);
      break;
    case KMENU_PANIC:
      ka_panic(app);
      kmenu_message_ms(&app->menu, "PANIC", "all notes off", app->now, PANIC_NOTE_MS);
      break;
    case KMENU_STORE_SHOWCASE:
      /* Both sides are reduced to 0 or 1 before comparing, so storing the setting already in force
         calls no setter and shows no error. */
      if ((a.value != 0) != (l->live.demo != 0) && !kd_set_demo(l, a.value != 0))
        go_home(app, "DEMO ERROR", "config busy: retry");
      app->demo_override = -1;
      app->leds_dirty = 1;
      break;
    case KMENU_PREVIEW_LEVEL:
      /* Clamped to 100 and held as a signed value, so that -1 stays free to mean no preview. */
      app->level_preview = (int16_t)(a.value > 100 ? 100 : a.value);
      app->level_reanchor = 1;
      app->leds_dirty = 1;
      break;
    case KMENU_PREVIEW_SHOWCASE:
      /* The override has three states: 1 forces the showcase on, 0 forces it off and -1 leaves the
         stored setting in charge. */
      app->demo_override = a.value ? 1 : 0;
      app->leds_dirty = 1;
      break;
    default:
      break;
  }
}

/* Whether the host's input override holds a state for this button. */
static bool injected_edge(const ka_app* app, unsigned b) {
  return app->link.inject.active && app->link.inject.button[b] >= 0;
}

static void menu_input(ka_app* app, const kmenu_live* live, unsigned b, bool pressed) {
  bool injected = injected_edge(app, b);
  kd_note_control(&app->link, KA_KIND_KEY, (uint8_t)(24 + b), pressed ? 1 : 0);
  /* Remembered beyond this edge because kmenu_tick can raise an action later while the button is
     held, and ka_tick_ui then needs to know who pressed it. */
  app->injected_press[b] = injected;
  apply_menu(app, kmenu_button(&app->menu, live, b, pressed, app->now), injected);
}

/* Decides who gets a debounced edge: an open question first, then the splash, then a dark screen,
   and the menu last. A press used up before the menu sets swallow, so its release is dropped too
   and the menu does not see half a click. */
static void button_edge(ka_app* app, const kmenu_live* live, unsigned b, bool pressed) {
  kd_state* l = &app->link;
  /* Makes the picture due in this same tick instead of up to 20 ms later. */
  app->next_oled = app->now;
  if (!pressed) {
    if (app->swallow[b]) {
      app->swallow[b] = 0;
      /* Letting go of the right button early cancels the hold, and the question stays open. */
      if (b == RIGHT) app->hold_active = 0;
      return;
    }
    menu_input(app, live, b, false);
    return;
  }
  if (confirm_open(app)) {
    app->swallow[b] = 1;
    /* Refusing takes one press of the left button; accepting starts a timed hold that ka_tick_ui
       completes. */
    if (b == LEFT) {
      kd_confirm_answer(l, false);
    } else {
      app->hold_active = 1;
      app->hold_start = app->now;
    }
    return;
  }
  if (app->splash_on) {
    app->splash_on = 0;
    app->swallow[b] = 1;
    return;
  }
  if (app->screen_off) {
    app->screen_off = 0;
    app->swallow[b] = 1;
    return;
  }
  menu_input(app, live, b, true);
}

static void host_panel(const kd_panel* p, ko_frame* f) {
  ko_clear(f);
  if (p->bitmap_shown) memcpy(f->px, p->bitmap, sizeof f->px);
  for (int line = 0; line < KO_LINES; line++) {
    const char* text = p->lines[line];
    /* Each bit of inverted stands for one text line; a clear bit draws the line plainly from
       column 0. */
    if (!(p->inverted & (1u << line))) {
      ko_text(f, 0, line, text, false);
      continue;
    }
    /* Leading blanks stay dark: the lit band starts with the text. */
    int lead = 0;
    while (text[lead] == ' ') lead++;
    ko_text(f, lead, line, text + lead, true);
  }
  for (int side = 0; side < 2; side++)
    if (p->softkey_set[side]) ko_softkey(f, side, p->softkey[side]);
}

/* The order of the tests is the priority of the screens: supply off, question, screen off, splash,
   host panel, then menu. The dim shift is applied last, to whichever was drawn. */
static void render_oled(ka_app* app, const kmenu_live* live) {
  kd_state* l = &app->link;
  ko_frame* f = &app->oled;
  uint8_t state = app->menu.state;
  if (app->led_supply_off) {
    ko_clear(f);
  } else if (confirm_open(app)) {
    /* The unsigned difference stays right when the millisecond clock wraps. */
    uint32_t held = app->hold_active ? app->now - app->hold_start : 0;
    kmenu_render_confirm(f, l->confirm.action == KD_CONFIRM_KEYBOARD ? 1 : 2, held, CONFIRM_HOLD_MS);
  } else if (app->screen_off) {
    ko_clear(f);
  } else if (app->splash_on) {
    memcpy(f->px, KO_LOGO, sizeof f->px);
    /* The logo is copied straight into the pixels, so the frame has to be marked as changed by
       hand. */
    f->changed = 1;
  } else if (l->panel.active && (state == KMENU_START || state == KMENU_HOME)) {
    /* The host's panel replaces only the start and home screens, so a menu opened at the unit
       remains visible. */
    host_panel(&l->panel, f);
  } else {
    kmenu_render(&app->menu, &l->live, live, f, app->now);
  }
  if (app->dimmed) {
    /* The picture moves to another of six offsets each minute. At 390000 ms the quotient is 6,
       which gives entry 0 again. */
    const uint8_t* d = DIM_SHIFT[(app->now / 60000u) % 6];
    ko_shift(f, d[0], d[1]);
  }
}

/* One tick, in an order that matters: link, question changes, buttons, hold, timed menu actions,
   idle states and then the picture, so that the frame shows the result of this tick's input. */
void ka_tick_ui(ka_app* app, const uint8_t buttons[2], uint32_t now_ms) {
  kd_state* l = &app->link;
  kmenu* menu = &app->menu;
  app->now = now_ms;
  kd_service(l, now_ms);
  kmenu_live live;
  fill_live(app, &live);

  bool open = confirm_open(app);
  /* When a question opens or closes, a button that is already down is swallowed. A press begun for
     the menu therefore cannot answer the question, nor can the answering press reach the menu. */
  if (open != app->confirm_seen) {
    app->confirm_seen = open;
    app->hold_active = 0;
    for (unsigned b = 0; b < 2; b++)
      if (app->btn_stable[b]) app->swallow[b] = 1;
    /* The releases of those buttons will be swallowed, so the menu is told now that nothing is
       held. */
    kmenu_release_buttons(menu);
    app->last_input = now_ms;
    app->next_oled = now_ms;
  }

  /* A question on the unit is answered by the host's buttons only where the image allows it. */
  bool host_may_press = !open || l->panel_answer;
  for (unsigned b = 0; b < 2; b++) {
    uint8_t raw = buttons[b] ? 1 : 0;
    if (host_may_press) raw = kd_inject_button(l, b, raw) ? 1 : 0;
    /* Each change of the raw level restarts the debounce time; an edge counts only after the level
       has held for KA_BUTTON_DEBOUNCE_MS. */
    if (raw != app->btn_raw[b]) {
      app->btn_raw[b] = raw;
      app->btn_change[b] = now_ms;
    }
    if (raw == app->btn_stable[b] || now_ms - app->btn_change[b] < KA_BUTTON_DEBOUNCE_MS) continue;
    app->btn_stable[b] = raw;
    app->last_input = now_ms;
    button_edge(app, &live, b, raw != 0);
  }

  if (app->hold_active) {
    if (app->btn_stable[RIGHT] && now_ms - app->hold_start >= CONFIRM_HOLD_MS) {
      /* Cleared before answering, so one hold gives one answer. */
      app->hold_active = 0;
      kd_confirm_answer(l, true);
    }
    app->next_oled = now_ms;
  }

  apply_menu(app, kmenu_tick(menu, &live, now_ms), app->injected_press[RIGHT]);

  /* A showcase preview lasts only while its menu page is open. Testing after the menu has run also
     catches a page left by a timeout. */
  if (app->demo_override != -1 && menu->state != KMENU_SHOWCASE) {
    app->demo_override = -1;
    app->leds_dirty = 1;
  }

  /* The signed difference keeps the comparison right across the clock's wrap. */
  if (app->splash_on && (int32_t)(now_ms - app->splash_until) >= 0) app->splash_on = 0;
  bool was_dimmed = app->dimmed;
  if (confirm_open(app)) {
    app->screen_off = app->dimmed = 0;
  } else {
    const kc_config* m = &l->live;
    uint32_t idle = now_ms - app->last_input;
    /* A timeout of 0 turns the idle state off. A press that woke the screen has already refreshed
       last_input, so it does not go dark again here; with dim_after_s at 600, dimming begins at
       600000 ms. */
    app->screen_off = m->timeout_s && idle >= m->timeout_s * 1000u;
    app->dimmed = !app->screen_off && m->dim_after_s && idle >= m->dim_after_s * 1000u;
  }
  if (app->dimmed != was_dimmed) app->next_oled = now_ms;

  /* A rejection is announced when its text differs from the last one shown, so a standing one does
     not reopen the message each tick. */
  if (l->reject[0] && strcmp(l->reject, app->reject_shown) != 0) {
    copy_text(app->reject_shown, sizeof app->reject_shown, l->reject);
    kmenu_message(menu, "REJECTED", l->reject, now_ms);
  }

  if ((int32_t)(now_ms - app->next_oled) >= 0) {
    app->next_oled = now_ms + OLED_EVERY_MS;
    /* The first snapshot may be stale by now, since actions above can change settings. */
    fill_live(app, &live);
    render_oled(app, &live);
  }
}

/* Draws at once with the time of the last tick and leaves the refresh schedule alone. */
void ka_render_oled(ka_app* app) {
  kmenu_live live;
  fill_live(app, &live);
  render_oled(app, &live);
}

uint8_t ka_oled_contrast(const ka_app* app) {
  uint8_t c = app->link.live.contrast;
  if (!app->dimmed || c == 0) return c;
  /* Dimming quarters the contrast but keeps it at 1 or more: 128 becomes 32, while 3 becomes 1
     where the division would give 0. A stored 0 was returned above. */
  return c <= 3 ? 1 : (uint8_t)(c / 4);
}

/* Also schedules the boot light run, which begins 150 ms after the splash appears. */
void ka_show_splash(ka_app* app, uint32_t now_ms) {
  app->splash_on = 1;
  app->splash_until = now_ms + SPLASH_MS;
  app->boot_running = 1;
  app->boot_start = now_ms + BOOT_DELAY_MS;
  app->leds_dirty = 1;
  app->next_oled = now_ms;
}

/* Only fills the frame; a later render_oled draws over it. */
void ka_show_update(ka_app* app) {
  kmenu_render_update(&app->oled);
}
