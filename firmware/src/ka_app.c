/*
 * Runs the unit's engine on one ka_app, whose host link holds the live configuration. On each tick
 * ka_tick_1khz takes the control readings and the key mask, lets host injection change them,
 * follows preset and model changes, and turns keys and control moves into MIDI, keyboard reports,
 * host events and menu gauges; typing, feedback and lights come after. MIDI, reports and events
 * wait in queues until the pop functions fetch them. ka_init has to run first, then one of the two
 * load functions. USB, MIDI input and panic calls change the same state between ticks.
 */
#include <string.h>

#include "ka_internal.h"
#include "kh_keyboard.h"

/* ---- host events ---- */

static void note_control(ka_app* app, uint8_t kind, uint8_t index, int32_t value, uint16_t full,
                         uint8_t channel, uint8_t flags) {
  /* The callers use flag 0 for a new value or a key edge, 1 for travel that gave no new value and
     2 for the left side of a split knob. A negative value becomes 0, since the event carries 16
     unsigned bits. */
  kd_note_control_flags(&app->link, kind, index, (uint16_t)(value < 0 ? 0 : value), full, channel, flags);
}

/* Channel 0 in a record stands for the unit's own MIDI channel, so a change of that channel moves
   all such records at once. */
static uint8_t device_channel(const ka_app* app, uint8_t channel) {
  return channel ? channel : app->link.live.midi_channel;
}

/* The status reply carries the USB-C class and the effective LED budget. */
void ka_publish_budget(ka_app* app) {
  app->link.usb_cc = app->usb_cc;
  app->link.led_budget_ma = ka_led_budget_ma(app);
}

/* ---- MIDI out ---- */

void ka_midi_push(ka_app* app, const uint8_t packet[4]) {
  /* Output counts as activity for the menu, which is why the code below queues its packets through
     here and not directly. */
  kmenu_note_activity(&app->menu, app->now);
  km_queue_push(&app->midi, app->midi_store, KM_QUEUE_LEN, packet);
}

bool ka_midi_pop(ka_app* app, uint8_t packet[4]) {
  return km_queue_pop(&app->midi, app->midi_store, KM_QUEUE_LEN, packet);
}

/* A 14-bit value needs two controllers, the number itself and the number + 32, so it takes two
   places in the queue. ka_own_cc counts both numbers as the unit's own. */
static void push_cc(ka_app* app, uint8_t channel, uint8_t number, int32_t value, bool wide) {
  if (wide) {
    uint8_t two[2][4];
    km_cc14(channel, number, (uint16_t)value, two);
    ka_midi_push(app, two[0]);
    ka_midi_push(app, two[1]);
  } else {
    uint8_t p[4];
    km_cc(channel, number, (uint8_t)value, p);
    ka_midi_push(app, p);
  }
}

/* ---- keyboard queue ---- */

/* The keyboard function is the one enumerated at USB set-up, whatever the live model says since. */
static bool kbd_live(const ka_app* app) {
  return app->link.keyboard_enabled && !app->usb_not_mounted;
}

/* Builds a report from the keys held now: byte 0 joins the modifiers of all keys, bytes 2 to 7
   take up to six different usages in key order. Two keys with the same usage share one place, so
   letting go of one leaves it pressed. A seventh usage is left out, but its modifiers still count. */
static void held_report(const ka_app* app, uint8_t r[8]) {
  memset(r, 0, 8);
  int n = 0;
  for (int k = 0; k < KC_KEYS; k++) {
    r[0] |= app->held_mods[k];
    uint8_t u = app->held_usage[k];
    if (!u || n >= 6) continue;
    bool seen = false;
    for (int j = 0; j < n; j++) seen |= r[2 + j] == u;
    if (!seen) r[2 + n++] = u;
  }
}

/* The queue is a ring, with the next free place at head + count, wrapped. If it were 16 long, head
   14 and count 3 would give 17 % 16 = 1. Without a live keyboard the report is dropped, so callers
   need not check first. */
static void kbd_push_report(ka_app* app, const uint8_t report[8]) {
  if (!kbd_live(app)) return;
  if (app->kbd_count >= KA_KBD_QUEUE) {
    /* Collapse to what is held now rather than lose the releases. */
    app->kbd_head = 0;
    app->kbd_count = 1;
    held_report(app, app->kbd[0]);
    return;
  }
  memcpy(app->kbd[(app->kbd_head + app->kbd_count) % KA_KBD_QUEUE], report, 8);
  app->kbd_count++;
}

static void kbd_push(ka_app* app, uint8_t mods, uint8_t usage) {
  uint8_t r[8];
  kh_report(mods, usage, r);
  kbd_push_report(app, r);
}

static void kbd_push_held(ka_app* app) {
  uint8_t r[8];
  held_report(app, r);
  kbd_push_report(app, r);
}

/* The release has to be queued before the state is cleared: release_due means a press has gone
   out, and without its release the host would keep that key down and repeat it. */
static void kbd_stop_text(ka_app* app) {
  if (app->typing.active && app->typing.release_due) kbd_push(app, 0, 0);
  memset(&app->typing, 0, sizeof app->typing);
}

/* Queues no release by itself. Callers that still have a host follow it with an all-up report;
   unmounting and suspending do not. */
static void kbd_reset(ka_app* app) {
  app->kbd_head = app->kbd_count = 0;
  memset(app->held_mods, 0, sizeof app->held_mods);
  memset(app->held_usage, 0, sizeof app->held_usage);
  memset(&app->typing, 0, sizeof app->typing);
}

void ka_kbd_release_all(ka_app* app) {
  kbd_reset(app);
  kbd_push(app, 0, 0);
}

bool ka_kbd_pop(ka_app* app, uint8_t report[8]) {
  if (!app->kbd_count) return false;
  memcpy(report, app->kbd[app->kbd_head], 8);
  app->kbd_head = (uint16_t)((app->kbd_head + 1) % KA_KBD_QUEUE);
  app->kbd_count--;
  return true;
}

/* Does one step of a text or macro, and only when the report queue is empty, so the host's reading
   sets the pace. Each character takes two steps, a press and then an all-up report; without the
   release between them, the two letters of "ll" would reach the host as one press. */
static void typing_step(ka_app* app) {
  ka_typing* t = &app->typing;
  if (!t->active || app->kbd_count) return;
  if (t->release_due) {
    kbd_push(app, 0, 0);
    t->release_due = 0;
    return;
  }
  /* The text is read in place from the live pool and not copied. A new model may move it, so
     ka_tick_1khz stops typing through kbd_reset before this can run on the new pool. */
  const char* text = (const char*)app->link.live.pool + t->at;
  if (t->macro) {
    /* The signed difference stays right when the millisecond count wraps: now 5 and wait_until
       0xFFFFFFF0 give 21, so the wait is over. */
    if ((int32_t)(app->now - t->wait_until) < 0) return;
    size_t pos = t->position;
    uint8_t r[8];
    uint16_t wait = 0;
    int s = kh_macro_step_in(text, t->length, app->link.live.keyboard_layout, &pos, r, &wait);
    t->position = (uint8_t)pos;
    if (s == KH_STEP_REPORT) {
      kbd_push_report(app, r);
      t->release_due = 1;
    } else if (s == KH_STEP_WAIT) {
      t->wait_until = app->now + wait;
    } else {
      /* Any result other than a report or a wait ends the macro. */
      memset(t, 0, sizeof *t);
    }
    return;
  }
  /* Characters the layout cannot type are passed over within the same step and cost no time. If
     only such characters are left, the loop runs out and typing ends. */
  while (t->position < t->length) {
    uint8_t m, u;
    char c = text[t->position++];
    if (kh_char_to_usage_in(c, app->link.live.keyboard_layout, &m, &u)) {
      kbd_push(app, m, u);
      t->release_due = 1;
      return;
    }
  }
  memset(t, 0, sizeof *t);
}

/* ---- zones and CCs of faders and knobs ---- */

static void close_zone(ka_app* app, unsigned c, unsigned k) {
  /* Closes with the values kept at opening and not with the record, which may since have been
     replaced by another preset, a shift layer or a new model. It also sends during calibration, so
     a note begun before it can end. */
  ka_zone_slot* z = &app->zones[c][k];
  uint8_t p[4];
  if (z->is_note)
    km_note_off(z->channel, z->number, p);
  else
    km_cc(z->channel, z->number, z->off, p);
  ka_midi_push(app, p);
  app->zone_flags[c] &= (uint8_t) ~(1u << k);
}

static void release_control_zones(ka_app* app, unsigned c) {
  for (unsigned k = 0; k < KC_EXTRAS_PER_RECORD; k++)
    if (app->zone_flags[c] & (1u << k)) close_zone(app, c, k);
}

static void release_zones(ka_app* app) {
  for (unsigned c = 0; c < KA_CONTROLS; c++) {
    release_control_zones(app, c);
    /* -1 means no known position, so a zone that asks for a direction cannot open on the first
       value after this. */
    app->zone_last[c] = -1;
  }
}

/* Follows a control through the percent windows of its extras: entering opens a zone, leaving
   closes it. Direction 0 is a plain CC left to send_cc, 1 opens either way, 2 only rising, 3 only
   falling. With a window of 20 to 40 and direction 2, a move from 10 to 25 opens it; a move from
   50 to 35 does not, but going on from 35 to 36 does. */
static void zones(ka_app* app, unsigned c, const kc_control* m, int percent) {
  const kc_config* model = &app->link.live;
  for (unsigned k = 0; k < m->extra_count && k < KC_EXTRAS_PER_RECORD; k++) {
    if (m->first_extra + k >= KC_EXTRAS) break;
    const kc_extra* x = &model->extra[m->first_extra + k];
    if (x->direction == 0) continue;
    bool open = app->zone_flags[c] & (1u << k);
    bool inside = percent >= x->min && percent <= x->max;
    if (!inside && open) {
      close_zone(app, c, k);
    } else if (inside && !open) {
      int last = app->zone_last[c];
      bool enter =
          x->direction == 1 ||
          (last >= 0 && ((x->direction == 2 && last < percent) || (x->direction == 3 && last > percent)));
      if (!enter) continue;
      ka_zone_slot* z = &app->zones[c][k];
      /* The channel is resolved now, so the closing message goes where the opening one went even
         if the unit's channel changes in between. */
      z->is_note = x->mode == 0;
      z->channel = device_channel(app, x->channel);
      z->number = x->number;
      z->off = x->cc_off;
      app->zone_flags[c] |= (uint8_t)(1u << k);
      if (!app->link.calibrating) {
        uint8_t p[4];
        if (z->is_note)
          km_note_on(z->channel, z->number, x->velocity, p);
        else
          km_cc(z->channel, z->number, x->velocity, p);
        ka_midi_push(app, p);
      }
    }
  }
  app->zone_last[c] = (int8_t)percent;
}

/* Rounds to the nearest whole number, halves away from zero, because spans can be negative: 7 / 2
   gives 4 and -7 / 2 gives -4, where plain C division gives 3 and -3. d must be positive. */
static int32_t round_div(int64_t n, int64_t d) {
  return (int32_t)(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
}

/* Sends the main CC, then each extra of direction 0 scaled onto its own range. A min above its max
   runs backwards: with min 100 and max 0, a value at full scale gives 100 - 100 = 0. */
static void send_cc(ka_app* app, const kc_control* m, int32_t value, int32_t normalised) {
  bool wide = m->resolution == KC_RES_14BIT;
  push_cc(app, device_channel(app, m->channel), m->cc, value, wide);
  const kc_config* model = &app->link.live;
  int32_t full = kf_full_scale((int32_t)m->resolution);
  for (unsigned k = 0; k < m->extra_count && m->first_extra + k < KC_EXTRAS; k++) {
    const kc_extra* x = &model->extra[m->first_extra + k];
    if (x->direction != 0) continue;
    int32_t span = (int32_t)x->max - (int32_t)x->min, out;
    bool has_dead = x->dead_low || x->dead_high;
    /* An extra with its own curve or dead ends is shaped from the normalised position, 0 to 65535,
       and not from the main value. Curve -128 means it has none and takes the main one. A negative
       normalised means there is no such position, and the plain scaling is used. */
    if (normalised >= 0 && (x->curve != -128 || has_dead)) {
      int8_t curve = x->curve != -128 ? x->curve : m->curve;
      uint32_t shape = kf_extra_shape((uint16_t)normalised, m, x->dead_low, x->dead_high, curve);
      out = x->min + round_div((int64_t)span * shape, 65535);
    } else {
      out = x->min + round_div((int64_t)span * value, full);
    }
    push_cc(app, device_channel(app, x->channel), x->number, out, x->resolution == KC_RES_14BIT);
  }
}

/* Held position in percent of the calibrated window. */
static int percent_of(const kf_state* st, const kf_params* p) {
  /* An empty or reversed window reads as 0 percent, which also keeps the division below from a
     zero divisor. Otherwise a held 1500 in a window of 1000 to 3000 gives 500 * 100 / 2000 = 25. */
  if (p->high <= p->low) return 0;
  int32_t v = ((int32_t)st->held - p->low) * 100 / (p->high - p->low);
  return v < 0 ? 0 : v > 100 ? 100 : v;
}

/* ---- keys ---- */

/* Also for the preset already playing: the host link stores the choice and tells the host. */
static void set_preset(ka_app* app, uint8_t n) {
  /* Numbers count from 1, and others are ignored. Only the link is told here; play compares its
     active preset with engine_preset once the key outputs have run and then does the engine's
     part. */
  if (n >= 1 && n <= KC_PRESETS) kd_set_preset(&app->link, n);
}

/* A key the host pressed through input injection types nothing and sends no SysEx. */
static bool injected(const ka_app* app, uint8_t key) {
  if (key >= KC_KEYS) return false;
  /* Both tests count: the bit remembers how the last press began, even after the injection has
     ended, and the second covers an override that holds now. */
  return (app->pressed_injected & (1u << key)) || kd_inject_overrides_key(&app->link, key);
}

/* The home screen's gauge shows what a control sent. */
static void gauge(ka_app* app, uint8_t kind, uint8_t index, char letter, uint8_t number, uint8_t channel,
                  int32_t value, uint16_t full) {
  kmenu_gauge g = {kind, index, letter, number, channel, (uint16_t)(value < 0 ? 0 : value), full};
  kmenu_note_gauge(&app->menu, &g, app->now);
}

/* Turns one event of the key engine into MIDI, keyboard reports or host events. While calibrating,
   note ons, unforced CCs, program changes and SysEx are held back, but note offs and forced CCs
   still go out, so that what sounded before can end. */
static void handle_key_out(ka_app* app, const kk_out* o) {
  bool cal = app->link.calibrating;
  const kc_config* m = &app->link.live;
  uint8_t p[4];
  switch (o->kind) {
    case KK_NOTE_ON:
      if (cal) return;
      km_note_on(o->channel, o->data[0], o->data[1], p);
      ka_midi_push(app, p);
      gauge(app, KMENU_GAUGE_KEY, o->key, 'N', o->data[0], o->channel, o->data[1], 127);
      break;
    case KK_NOTE_OFF:
      km_note_off(o->channel, o->data[0], p);
      ka_midi_push(app, p);
      break;
    case KK_CC:
      if (cal && !o->forced) return;
      km_cc(o->channel, o->data[0], o->data[1], p);
      ka_midi_push(app, p);
      if (!cal) gauge(app, KMENU_GAUGE_KEY, o->key, 'C', o->data[0], o->channel, o->data[1], 127);
      break;
    case KK_PROGRAM:
      if (cal) return;
      km_program(o->channel, o->data[0], p);
      ka_midi_push(app, p);
      break;
    case KK_KEY_DOWN:
      if (!kbd_live(app) || injected(app, o->key)) return;
      app->held_mods[o->key] = o->data[0];
      app->held_usage[o->key] = o->data[1];
      kbd_push_held(app);
      break;
    case KK_KEY_UP:
      /* Only a recorded press gets a release report. A key that was refused on the way down, or
         whose hold was cleared when typing began, stays silent on the way up. */
      if (app->held_mods[o->key] || app->held_usage[o->key]) {
        app->held_mods[o->key] = app->held_usage[o->key] = 0;
        kbd_push_held(app);
      }
      break;
    case KK_TYPE:
      if (!kbd_live(app) || injected(app, o->key)) return;
      /* Typing takes over the keyboard, so held keys are forgotten and their later releases do not
         break into the text. While a text runs, a second press of its own key stops it and the
         texts of other keys are ignored. */
      if (!app->typing.active) {
        memset(app->held_mods, 0, sizeof app->held_mods);
        memset(app->held_usage, 0, sizeof app->held_usage);
        /* The values are given by position, so this line has to follow any change in the order of
           ka_typing's fields. */
        app->typing = (ka_typing){1, o->pool_at, o->length, 0, 0, o->data[0], app->now, o->key};
      } else if (app->typing.key == o->key) {
        kbd_stop_text(app);
        kmenu_message(&app->menu, "STOPPED", "typing", app->now);
      }
      break;
    case KK_SYSEX: {
      if (cal || injected(app, o->key) || o->pool_at + o->length > KC_POOL) return;
      /* A USB-MIDI packet carries up to three bytes of SysEx, so 86 packets hold 258 bytes. */
      uint8_t packets[86][4];
      int n = km_sysex(m->pool + o->pool_at, o->length, packets);
      /* All or nothing: the message is queued only if every packet fits, as a SysEx with its tail
         missing would be useless to the receiver. A refused message adds one to dropped, however
         many packets it had. */
      if (KM_QUEUE_LEN - app->midi.count < n) {
        app->midi.dropped++;
        return;
      }
      for (int i = 0; i < n; i++) ka_midi_push(app, packets[i]);
      break;
    }
    case KK_PRESET:
      set_preset(app, o->data[0]);
      break;
    case KK_PRESSED:
      note_control(app, KA_KIND_KEY, o->key, 1, 127, o->channel, 0);
      app->press_time[o->key] = app->now;
      app->last_input = app->now;
      if (o->key < KC_KEYS) {
        uint32_t bit = 1u << o->key;
        /* Set or cleared afresh on each press, so a real press after an injected one may type and
           send SysEx again. */
        if (kd_inject_overrides_key(&app->link, o->key))
          app->pressed_injected |= bit;
        else
          app->pressed_injected &= ~bit;
      }
      ke_note_for(&app->press, ka_demo_on(app) ? NULL : ka_light_record(app), o->key, false, app->now);
      app->leds_dirty = 1;
      break;
    case KK_RELEASED:
      note_control(app, KA_KIND_KEY, o->key, 0, 127, o->channel, 0);
      if (!ka_demo_on(app)) ke_note_for(&app->press, ka_light_record(app), o->key, true, app->now);
      app->leds_dirty = 1;
      break;
    default:
      break;
  }
}

/* Works through the events in the order the key engine gave them and then empties the list. It has
   to follow each call that fills the list, such as kk_tick or kk_release_toggles. */
void ka_run_outputs(ka_app* app) {
  for (int i = 0; i < app->outs.count; i++) handle_key_out(app, &app->outs.out[i]);
  app->outs.count = 0;
}

/* ---- the record ---- */

static void forget_controls(ka_app* app) {
  /* -1 marks a value that was never sent, and source 0xFF a control not yet armed. The next
     build_working then finds a changed source for every control and arms each one anew. */
  for (int p = 0; p < KC_PRESETS; p++)
    for (int j = 0; j < 4; j++) app->last_knob[p][j] = app->last_left[p][j] = app->last_fader[p][j] = -1;
  memset(app->control_source, 0xFF, sizeof app->control_source);
}

/* Zeroes everything first, then starts the host link before the others, because the last lines
   copy the active preset out of its live model. Preset numbers count from 1, so preset 1 is at
   index 0. */
void ka_init(ka_app* app, const kd_host_ops* ops, void* host_ctx, const ks_store* store, void* store_ctx,
             uint16_t adc_max) {
  memset(app, 0, sizeof *app);
  kd_init(&app->link, ops, host_ctx, store, store_ctx, adc_max);
  for (int c = 0; c < KA_CONTROLS; c++) {
    kf_init(&app->mappers[c]);
    app->zone_last[c] = -1;
  }
  forget_controls(app);
  kk_init(&app->keys);
  kfb_init(&app->feedback);
  kmenu_init(&app->menu);
  ko_clear(&app->oled);
  kmp_reset(&app->trs);
  ke_init(&app->press);
  ke_clock_init(&app->clock);
  app->brightness_override = -1;
  app->level_preview = -1;
  app->demo_override = -1;
  app->engine_preset = app->link.live.active_preset;
  app->working = app->link.live.preset[app->engine_preset - 1];
  app->leds_dirty = 1;
}

/* The engine takes the model the host link just loaded as the one it already runs. */
static void adopt_loaded(ka_app* app) {
  app->engine_preset = app->link.live.active_preset;
  app->working = app->link.live.preset[app->engine_preset - 1];
  /* Marks the loaded model as already seen. Otherwise the first tick would take it for a change,
     close zones, empty the keyboard queue and forget the control values. */
  app->generation_seen = app->link.generation;
  app->led_ma = ka_render_leds(app, 0);
  app->leds_dirty = 0;
  ka_render_oled(app);
}

/* The model is adopted whether or not loading succeeded, since the engine has to match what the
   link holds in either case. */
bool ka_load(ka_app* app) {
  bool loaded = kd_load(&app->link);
  adopt_loaded(app);
  return loaded;
}

void ka_load_safe(ka_app* app) {
  kd_load_safe(&app->link);
  adopt_loaded(app);
  kmenu_message_ms(&app->menu, "SAFE START", "settings not read", app->now, 60000);
}

/* The result says whether reply is to be sent. A report that does not decode is answered with
   KP_BAD_LENGTH under its own first two bytes, so the host can still match the reply to its
   request. */
bool ka_hid_request(ka_app* app, const uint8_t request[64], uint8_t reply[64]) {
  kp_packet req, rsp;
  bool send = true;
  if (!kp_decode(request, &req)) {
    req.cmd = request[0];
    req.seq = request[1];
    kp_begin_response(&rsp, &req, KP_BAD_LENGTH);
  } else {
    send = kd_handle(&app->link, &req, &rsp);
    /* 0x30 to 0x34 are the LED commands, from KP_CMD_LED_SET to KP_CMD_LED_BRIGHTNESS; the LEDs
       are redrawn whatever status the command got. */
    if (req.cmd >= 0x30 && req.cmd <= 0x34) app->leds_dirty = 1;
  }
  kp_encode(&rsp, reply);
  return send;
}

bool ka_hid_event(ka_app* app, uint8_t report[64]) {
  return kd_pop_event_report(&app->link, report);
}


/* Reduced to 0 or 1 because the memos compare it for equality. A change makes the kept parameters
   and the settled mappers miss, so both are worked out again without another call. */
void ka_set_adc_filtered(ka_app* app, uint8_t on) {
  app->adc_filtered = on ? 1 : 0;
}

static void preset_changed(ka_app* app) {
  release_zones(app);
  kbd_stop_text(app);
  app->engine_preset = app->link.live.active_preset;
}

/* Gets a mapper ready for a record that now comes from preset src, handing it the value that
   preset last sent from this control, or -1 if none, as the point to pick up from. */
static void rearm_control(ka_app* app, unsigned c, uint8_t src, bool shift_move) {
  const kc_config* m = &app->link.live;
  bool knob = c >= KC_FADERS;
  unsigned j = knob ? c - KC_FADERS : c;
  const kc_control* map = knob ? &m->preset[src].pot[j].c : &m->preset[src].fader[j];
  int mode = (int)map->pickup;
  /* Applies only when shift alone changed the source of a control that was already armed.
     shift_pickup counts the modes one higher than pickup does, hence the - 1;
     KC_SHIFT_PICKUP_CONTROL leaves the record's own mode in force. */
  if (shift_move && app->control_source[c] != 0xFF && m->shift_pickup != KC_SHIFT_PICKUP_CONTROL)
    mode = m->shift_pickup - 1;
  if (!knob)
    kf_rearm(&app->mappers[c], mode, app->last_fader[src][j]);
  else if (m->preset[src].pot[j].mode == KC_POT_SPLIT)
    kf_rearm_split(&app->mappers[c], mode, app->last_knob[src][j], app->last_left[src][j]);
  else
    kf_rearm(&app->mappers[c], mode, app->last_knob[src][j]);
}

/* Puts the chosen controls into pickup against their last sent values, whatever mode their records
   ask for, and leaves zones and sources alone. Bit 0 of a mask is the first fader or knob, so
   masks 1 and 0 rearm fader 1 only. */
void ka_rearm_quiet(ka_app* app, uint8_t faders, uint8_t knobs) {
  const kc_config* m = &app->link.live;
  for (unsigned c = 0; c < KA_CONTROLS; c++) {
    bool knob = c >= KC_FADERS;
    unsigned j = knob ? c - KC_FADERS : c;
    if (!((knob ? knobs : faders) & (1u << j))) continue;
    uint8_t src = app->control_source[c];
    if (src >= KC_PRESETS) continue; /* not armed yet: its first source arms it */
    if (!knob)
      kf_rearm(&app->mappers[c], KF_PICKUP, app->last_fader[src][j]);
    else if (m->preset[src].pot[j].mode == KC_POT_SPLIT)
      kf_rearm_split(&app->mappers[c], KF_PICKUP, app->last_knob[src][j], app->last_left[src][j]);
    else
      kf_rearm(&app->mappers[c], KF_PICKUP, app->last_knob[src][j]);
  }
}

/* Makes the preset the controls play this tick: the active one, with single records from other
   presets while shift is held. A control whose source changed has its zones closed and its mapper
   rearmed, so a new record never runs on the old one's state. run_fader and run_knob read the
   result, so this has to come before them. */
static void build_working(ka_app* app, bool shift_move) {
  const kc_config* m = &app->link.live;
  const kc_preset* active = &m->preset[app->engine_preset - 1];
  /* Most ticks find the copy as the last one left it, and reading it is cheaper than writing it. */
  if (memcmp(&app->working, active, sizeof *active) != 0) app->working = *active;
  bool shifted = app->keys.shift != 0;
  if (shifted)
    for (unsigned k = 0; k < KC_KEYS; k++)
      if (active->key[k].mode != KC_KEY_SHIFT)
        app->working.key[k] = m->preset[kk_source(&app->keys, m, 0, k)].key[k];
  /* Without shift every control has the same source. */
  uint8_t unshifted = shifted ? 0 : kk_source(&app->keys, m, 1, 0);
  for (unsigned c = 0; c < KA_CONTROLS; c++) {
    bool knob = c >= KC_FADERS;
    unsigned j = knob ? c - KC_FADERS : c;
    uint8_t src = shifted ? kk_source(&app->keys, m, knob ? 2 : 1, j) : unshifted;
    if (&m->preset[src] == active) {
      /* already copied with the preset */
    } else if (knob) {
      app->working.pot[j] = m->preset[src].pot[j];
    } else {
      app->working.fader[j] = m->preset[src].fader[j];
    }
    /* Stops here while the source stays the same; otherwise a held shift key would rearm the
       control on every tick. */
    if (src == app->control_source[c]) continue;
    release_control_zones(app, c);
    rearm_control(app, c, src, shift_move);
    app->control_source[c] = src;
  }
}

/* A mapper that a reading left silent and as it was stays so for the same reading, records and state:
 * it is not run again until one of them changes. Its parameters come from its record, its calibration,
 * the ADC range and the filter setting, so these stand for them. The averaging window's position turns
 * on every reading; with the window full of that reading it does not matter, so it is left out of the
 * comparison and turned here as the mapper would. */
static inline bool mapper_settled(ka_app* app, unsigned c, const void* record, size_t record_size, const void* cal,
                                  size_t cal_size) {
  /* The cheap tests come first. Structures are compared byte by byte, so a difference that means
     nothing costs one more mapper run but never skips one that was needed. */
  const ka_mapper_memo* mm = &app->mapper_memo[c];
  if (!mm->settled || mm->settled_raw != app->raw[c] || mm->adc_max != app->link.adc_max ||
      mm->filtered != app->adc_filtered || memcmp(&mm->record, record, record_size) != 0 ||
      memcmp(&mm->cal, cal, cal_size) != 0)
    return false;
  kf_state* st = &app->mappers[c];
  kf_state now;
  memcpy(&now, st, sizeof now);
  now.window_index = 0;
  if (memcmp(&now, &mm->settled_state, sizeof now) != 0) return false;
  if (mm->settled == 2) st->window_index = (uint8_t)((st->window_index + 1) & 7);
  return true;
}

/* Called after a mapper run to decide whether the same input may be skipped next time. settled
   becomes 1 if the state did not change, 2 if only the window index moved on with all eight
   samples equal to the reading. It is set to 0 first, so every early return leaves the mapper
   running. */
static inline void note_settled(ka_app* app, unsigned c, const void* record, size_t record_size, const void* cal,
                                size_t cal_size, const kf_state* before, bool moved) {
  ka_mapper_memo* mm = &app->mapper_memo[c];
  uint16_t raw = app->raw[c];
  mm->settled = 0;
  const kf_state* st = &app->mappers[c];
  /* What a moving reading changes first, before the whole state is compared. */
  if (moved || st->window_sum != before->window_sum || st->held != before->held ||
      st->normalised != before->normalised)
    return;
  kf_state after;
  memcpy(&after, &app->mappers[c], sizeof after);
  uint8_t turned = 0;
  if (after.window_index != before->window_index) {
    /* The window has eight places, so index 7 is followed by 0; any other step means more than one
       reading went in. */
    if (after.window_index != ((before->window_index + 1) & 7)) return;
    for (unsigned i = 0; i < 8; i++)
      if (after.window[i] != raw) return;
    turned = 1;
  }
  /* The old index is put back so that its turn does not count as a difference; it then becomes 0,
     the form mapper_settled compares with. */
  after.window_index = before->window_index;
  if (memcmp(&after, before, sizeof after) != 0) return;
  after.window_index = 0;
  memcpy(&mm->settled_state, &after, sizeof after);
  memcpy(&mm->record, record, record_size);
  memcpy(&mm->cal, cal, cal_size);
  mm->adc_max = app->link.adc_max;
  mm->filtered = app->adc_filtered;
  mm->settled_raw = raw;
  mm->settled = turned ? 2 : 1;
}

/* A moving control needs its parameters on every tick; they are made again only when what they come
 * from changed. */
static inline bool params_kept(const ka_app* app, const ka_params_memo* pm, const kc_control* map) {
  return pm->valid && pm->adc_max == app->link.adc_max && pm->filtered == app->adc_filtered &&
         memcmp(&pm->record, map, sizeof *map) == 0;
}

static void params_keep(ka_app* app, ka_params_memo* pm, const kc_control* map) {
  /* With a filtered ADC the record's averaging gives way to 1. This has to come after
     kf_params_fader or kf_params_pot has filled the parameters. */
  if (app->adc_filtered) pm->params.averaging = 1;
  memcpy(&pm->record, map, sizeof *map);
  pm->adc_max = app->link.adc_max;
  pm->filtered = app->adc_filtered;
  pm->valid = 1;
}

static const kf_params* fader_params_make(ka_app* app, unsigned j, const kc_control* map) {
  ka_params_memo* pm = &app->params_memo[j];
  const kc_fader_cal* cal = &app->link.live.fader_cal[j];
  kf_params_fader(&pm->params, &app->link.live, map, j, app->link.adc_max);
  memcpy(&pm->cal.fader, cal, sizeof *cal);
  params_keep(app, pm, map);
  return &pm->params;
}

static inline const kf_params* fader_params(ka_app* app, unsigned j, const kc_control* map) {
  const ka_params_memo* pm = &app->params_memo[j];
  const kc_fader_cal* cal = &app->link.live.fader_cal[j];
  /* The calibration is compared here and not in params_kept because faders and knobs have
     different calibration types. */
  if (params_kept(app, pm, map) && memcmp(&pm->cal.fader, cal, sizeof *cal) == 0) return &pm->params;
  return fader_params_make(app, j, map);
}

static const kf_params* knob_params_make(ka_app* app, unsigned j, const kc_control* map) {
  /* Faders take the first KC_FADERS entries of the per-control arrays, and the knobs follow them. */
  ka_params_memo* pm = &app->params_memo[KC_FADERS + j];
  const kc_pot_cal* cal = &app->link.live.pot_cal[j];
  kf_params_pot(&pm->params, &app->link.live, map, j, app->link.adc_max);
  memcpy(&pm->cal.pot, cal, sizeof *cal);
  params_keep(app, pm, map);
  return &pm->params;
}

static inline const kf_params* knob_params(ka_app* app, unsigned j, const kc_control* map) {
  const ka_params_memo* pm = &app->params_memo[KC_FADERS + j];
  const kc_pot_cal* cal = &app->link.live.pot_cal[j];
  if (params_kept(app, pm, map) && memcmp(&pm->cal.pot, cal, sizeof *cal) == 0) return &pm->params;
  return knob_params_make(app, j, map);
}

/* Runs the mapper unless its memo shows that the reading changes nothing. A new value goes to the
   host, MIDI, the zones and the gauge; travel without one goes to the host alone, with the last
   sent value, or 0 if there is none, and flag 1. */
static void run_fader(ka_app* app, unsigned j) {
  const kc_control* map = &app->working.fader[j];
  const kc_fader_cal* cal = &app->link.live.fader_cal[j];
  uint8_t src = app->control_source[j];
  /* Stays NULL when the mapper was skipped. That is harmless, as it is read again only if moved is
     true, which takes a run. */
  const kf_params* p = NULL;
  kf_state* st = &app->mappers[j];
  int32_t v;
  bool moved = false;
  if (!mapper_settled(app, j, map, sizeof *map, cal, sizeof *cal)) {
    p = fader_params(app, j, map);
    kf_state before;
    memcpy(&before, st, sizeof before);
    moved = kf_update(st, app->raw[j], p, &v);
    note_settled(app, j, map, sizeof *map, cal, sizeof *cal, &before, moved);
  }
  /* Most readings of a moving control send nothing: what a message needs is looked up for one. */
  if (moved) {
    uint16_t full = kf_full_scale((int32_t)map->resolution);
    uint8_t ch = device_channel(app, map->channel);
    st->travel = 0;
    app->last_input = app->now;
    note_control(app, KA_KIND_FADER, (uint8_t)(j + 1), v, full, ch, 0);
    /* A disabled fader, or one moved during calibration, is still reported to the host and the
       gauge, but no CC goes out and last_fader keeps the last value really sent, which a later
       rearm hands to the mapper. */
    bool sent = map->enabled && !app->link.calibrating;
    if (sent) {
      app->last_fader[src][j] = v;
      send_cc(app, map, v, st->normalised);
    }
    zones(app, j, map, percent_of(st, p));
    gauge(app, KMENU_GAUGE_FADER, (uint8_t)j, sent ? 'C' : '-', map->cc, ch, v, full);
  } else if (st->travel) {
    st->travel = 0;
    int32_t last = app->last_fader[src][j];
    note_control(app, KA_KIND_FADER, (uint8_t)(j + 1), last < 0 ? 0 : last,
                 kf_full_scale((int32_t)map->resolution), device_channel(app, map->channel), 1);
  }
}

/* Works as run_fader does, with a branch of its own for split knobs, whose two sides send separate
   CCs. That branch has no settled test, so a split knob's mapper runs on every tick. */
static void run_knob(ka_app* app, unsigned j) {
  const kc_config* m = &app->link.live;
  unsigned c = KC_FADERS + j;
  const kc_pot* knob = &app->working.pot[j];
  const kc_control* map = &knob->c;
  uint8_t src = app->control_source[c];
  const kc_pot_cal* cal = &m->pot_cal[j];
  const kf_params* p = NULL;
  kf_state* st = &app->mappers[c];
  bool live = map->enabled && !app->link.calibrating;
  if (knob->mode == KC_POT_SPLIT) {
    uint16_t full = kf_full_scale((int32_t)map->resolution);
    uint8_t ch = device_channel(app, map->channel);
    p = knob_params(app, j, map);
    int32_t mv, lv;
    int r = kf_update_pot_split(st, app->raw[c], p, knob, &m->pot_cal[j], &mv, &lv);
    /* Bit 0 of r says that the main side has a new value in mv, bit 1 that the left side has one
       in lv; a fast turn across the middle can set both. */
    if (r) {
      uint8_t lch = knob->channel_left ? knob->channel_left : ch;
      /* The left side borrows the main record with its own CC and, if set, its own channel. Its
         extras are taken out, as they belong to the main side and would otherwise be sent from
         both. */
      kc_control left = *map;
      left.cc = knob->cc_left;
      if (knob->channel_left) left.channel = knob->channel_left;
      left.extra_count = 0;
      st->travel = 0;
      app->last_input = app->now;
      /* If both sides changed at once, the side going to 0 is sent first, so the receiver does not
         see both up together. With mv 0 and lv 40 the main side goes in pass 0; with mv 40 and lv
         0 the left side does. */
      bool main_first = (r & 3) == 3 && mv == 0;
      for (int pass = 0; pass < 2; pass++) {
        bool do_main = (pass == 0) == main_first;
        if (do_main && (r & 1)) {
          note_control(app, KA_KIND_KNOB, (uint8_t)(j + 1), mv, full, ch, 0);
          if (live) {
            app->last_knob[src][j] = mv;
            send_cc(app, map, mv, st->normalised);
          }
          gauge(app, KMENU_GAUGE_KNOB, (uint8_t)j, live ? 'C' : '-', map->cc, ch, mv, full);
        } else if (!do_main && (r & 2)) {
          note_control(app, KA_KIND_KNOB, (uint8_t)(j + 1), lv, full, lch, 2);
          if (live) {
            app->last_left[src][j] = lv;
            send_cc(app, &left, lv, -1);
          }
          gauge(app, KMENU_GAUGE_KNOB, (uint8_t)j, live ? 'C' : '-', left.cc, lch, lv, full);
        }
      }
      zones(app, c, map, percent_of(st, p));
    } else if (st->travel) {
      st->travel = 0;
      note_control(app, KA_KIND_KNOB, (uint8_t)(j + 1), mv, full, ch, 1);
    }
    return;
  }
  int32_t v;
  bool moved = false;
  if (!mapper_settled(app, c, knob, sizeof *knob, cal, sizeof *cal)) {
    p = knob_params(app, j, map);
    kf_state before;
    memcpy(&before, st, sizeof before);
    moved = kf_update_pot(st, app->raw[c], p, knob, cal, &v);
    note_settled(app, c, knob, sizeof *knob, cal, sizeof *cal, &before, moved);
  }
  if (moved) {
    uint16_t full = kf_full_scale((int32_t)map->resolution);
    uint8_t ch = device_channel(app, map->channel);
    st->travel = 0;
    app->last_input = app->now;
    note_control(app, KA_KIND_KNOB, (uint8_t)(j + 1), v, full, ch, 0);
    if (live) {
      app->last_knob[src][j] = v;
      send_cc(app, map, v, st->normalised);
    }
    zones(app, c, map, percent_of(st, p));
    gauge(app, KMENU_GAUGE_KNOB, (uint8_t)j, live ? 'C' : '-', map->cc, ch, v, full);
  } else if (st->travel) {
    st->travel = 0;
    int32_t last = app->last_knob[src][j];
    note_control(app, KA_KIND_KNOB, (uint8_t)(j + 1), last < 0 ? 0 : last,
                 kf_full_scale((int32_t)map->resolution), device_channel(app, map->channel), 1);
  }
}

/* A new active preset: its zones and typing end, MIDI feedback lets go. */
static void take_preset(ka_app* app) {
  preset_changed(app);
  kfb_release(&app->feedback);
  app->leds_dirty = 1;
  kmenu_note_preset(&app->menu, app->now);
  kmenu_clear_gauge(&app->menu);
}

/* Keys, the working preset, the menu's use of fader 1 and knob 1, then the faders and knobs. */
static void play(ka_app* app, uint32_t keys, uint8_t preset_before, bool model_changed) {
  kd_state* l = &app->link;
  uint32_t now_ms = app->now;

  const kc_preset* active = &l->live.preset[app->engine_preset - 1];
  uint32_t shift_before = app->keys.shift;
  kk_tick(&app->keys, keys, &l->live, active, now_ms, &app->outs);
  ka_run_outputs(app);
  /* A preset key may just have changed the preset. Taking it here, before build_working, lets the
     faders and knobs play under the new one in this same tick. */
  if (l->live.active_preset != app->engine_preset) {
    take_preset(app);
    app->keys.shift = 0;
    app->keys.preset_seen = app->engine_preset;
  }
  if (app->keys.shift != shift_before) {
    kfb_release(&app->feedback);
    app->leds_dirty = 1;
    kmenu_clear_gauge(&app->menu);
  }
  /* shift_pickup is meant for a move of shift alone; if the preset or the model changed in the
     same tick, each record's own pickup mode holds. */
  bool shift_move = app->keys.shift != shift_before && app->engine_preset == preset_before && !model_changed;
  build_working(app, shift_move);

  ka_menu_controls(app);
  /* Fader 1 sets the LED level and knob 1 the MIDI channel while their screens show. */
  for (unsigned j = 0; j < KC_FADERS; j++)
    if (j || !app->level_screen) run_fader(app, j);
  for (unsigned j = 0; j < KC_POTS; j++)
    if (j || !app->ch_screen) run_knob(app, j);
}

void ka_tick_1khz(ka_app* app, const uint16_t raw[KA_CONTROLS], uint32_t keys, uint32_t now_ms) {
  kd_state* l = &app->link;
  app->now = now_ms;
  if (app->tick_seen) {
    uint32_t gap = now_ms - app->last_tick;
    /* Steps of 0 or 1 ms are normal; 2 or more means time jumped between ticks, which is counted
       with the longest jump, capped at 65535 to fit its field. tick_seen keeps the first call from
       being measured against 0. */
    if (gap >= 2) {
      l->diag.now_jumps++;
      uint16_t g = gap > 65535 ? 65535 : (uint16_t)gap;
      if (g > l->diag.now_jump_max_ms) l->diag.now_jump_max_ms = g;
    }
  }
  app->last_tick = now_ms;
  app->tick_seen = 1;
  memcpy(app->raw, raw, sizeof app->raw);
  /* Injection writes into the copy in app->raw and the local key mask, so the caller's readings
     stay as they were. It comes before anything else uses them. */
  kd_inject_apply(l, app->raw, &keys, now_ms);

  /* Kept before any change, so that play can tell whether the preset moved during this tick. */
  uint8_t preset_before = app->engine_preset;
  if (l->live.active_preset != app->engine_preset) take_preset(app);
  bool model_changed = l->generation != app->generation_seen;
  /* A new model may replace any record or pool text, so whatever rests on the old one ends here:
     zones close, typing stops, last values and sources are forgotten. The all-up report frees keys
     the host still holds as pressed. */
  if (model_changed) {
    release_zones(app);
    forget_controls(app);
    app->keys.shift = 0;
    kbd_reset(app);
    kbd_push(app, 0, 0);
    kfb_release(&app->feedback);
    app->leds_dirty = 1;
    app->generation_seen = l->generation;
    kmenu_clear_gauge(&app->menu);
  }
  /* While a game runs the pads and controls are the game's. */
  if (!ka_game_step(app, keys)) play(app, keys, preset_before, model_changed);
  /* From here on the work lies outside play, so typing, the host link, feedback and lights go on
     while a game runs. */
  typing_step(app);
  kd_tick(l, now_ms, app->raw, app->raw + KC_FADERS);
  if (kfb_tick(&app->feedback, &l->live, now_ms)) app->leds_dirty = 1;
  ka_lights_tick(app);
}

/* Asks the working preset, so the answer follows the held shift layer. A 14-bit control owns two
   numbers: one on CC 7 also answers for 39. Disabled controls own none, and the left side of a
   split knob is checked on its own channel or else the main one. */
bool ka_own_cc(const ka_app* app, uint8_t channel, uint8_t number) {
  for (unsigned c = 0; c < KA_CONTROLS; c++) {
    bool knob = c >= KC_FADERS;
    const kc_pot* pot = knob ? &app->working.pot[c - KC_FADERS] : NULL;
    const kc_control* map = knob ? &pot->c : &app->working.fader[c];
    if (!map->enabled) continue;
    uint8_t ch = device_channel(app, map->channel);
    bool wide = map->resolution == KC_RES_14BIT;
    if (ch == channel && (number == map->cc || (wide && number == map->cc + 32))) return true;
    if (pot && pot->mode == KC_POT_SPLIT && number == pot->cc_left &&
        channel == (pot->channel_left ? pot->channel_left : ch))
      return true;
  }
  return false;
}

/* Latched keys are let go first through the normal outputs. The keyboard queue is emptied after
   that, so one all-up report replaces whatever they left in it, and the panic packets are queued
   behind the single releases. Host LEDs and feedback are released last. */
void ka_panic(ka_app* app) {
  kk_release_toggles(&app->keys, &app->link.live, &app->outs);
  ka_run_outputs(app);
  kbd_reset(app);
  kbd_push(app, 0, 0);
  uint8_t packets[32][4];
  km_panic(packets);
  for (int i = 0; i < 32; i++) ka_midi_push(app, packets[i]);
  app->keys.notes_held = 0;
  kl_host_release(&app->link.leds);
  kfb_release(&app->feedback);
  kd_note_panic(&app->link);
  app->leds_dirty = 1;
}

static void release_feedback(ka_app* app) {
  /* Tested before the release, while the claims still stand, so the LEDs are redrawn only if
     feedback held some. */
  if (app->feedback.active || app->feedback.claimed) app->leds_dirty = 1;
  kfb_release(&app->feedback);
}

void ka_set_usb_mounted(ka_app* app, uint8_t mounted) {
  /* Kept in the negative so that the zeroed state from ka_init counts as mounted. It has to be set
     before the push below, which kbd_live refuses while it is 1. */
  app->usb_not_mounted = (uint8_t)!mounted;
  kbd_reset(app);
  if (mounted) {
    kbd_push(app, 0, 0);
    return;
  }
  /* At once: a confirmation must not wait for the next tick to be withdrawn. */
  kd_inject_release(&app->link);
  kd_host_gone(&app->link);
  release_feedback(app);
  /* A host that is gone cannot let go of the LEDs it held; with no time-out they would stay. */
  if (app->link.leds.active) app->leds_dirty = 1;
  kl_host_release(&app->link.leds);
}

void ka_set_usb_suspended(ka_app* app, uint8_t suspended) {
  /* Made 0 or 1 so that the comparison below sees a repeated call as no change, whatever non-zero
     value the caller uses. */
  suspended = suspended ? 1 : 0;
  if (app->usb_suspended == suspended) return;
  app->usb_suspended = suspended;
  if (suspended) {
    app->led_supply_off = 1;
    release_feedback(app);
    kd_inject_release(&app->link);
    kbd_reset(app);
  } else {
    app->led_supply_off = 0;
    /* Latched keys are released on waking and not on suspending, so their closing messages are
       queued once the bus runs again. */
    kk_release_toggles(&app->keys, &app->link.live, &app->outs);
    ka_run_outputs(app);
  }
  app->leds_dirty = 1;
  app->next_oled = app->now;
}

/* ---- MIDI in ---- */

void ka_midi_in(ka_app* app, const uint8_t p[4]) {
  uint8_t cin = p[0] & 15;
  /* Start, continue and stop (0xFA, 0xFB, 0xFC) are left out and so count as activity; clock ticks
     and active sensing would otherwise keep an idle unit awake for as long as a host sends them. */
  bool realtime = cin == 0xF && p[1] >= 0xF8 && p[1] != 0xFA && p[1] != 0xFB && p[1] != 0xFC;
  /* Clock ticks count as activity only from the input the clock follows. */
  if (!realtime || (p[1] == 0xF8 && app->clock.source == KE_SOURCE_USB)) {
    app->link.last_activity_ms = app->now;
    kmenu_note_activity(&app->menu, app->now);
  }
  if (p[0] == 0x0F) ke_clock_midi(&app->clock, KE_SOURCE_USB, p[1], app->now);
  /* Feedback gets the packets of every cable, so this has to stay above the cable test. */
  if (kfb_packet(&app->feedback, &app->link.live, &app->working, p, app->now)) app->leds_dirty = 1;
  if (p[0] >> 4) return; /* other cables end here */
  const kc_config* m = &app->link.live;
  /* light_channel counts from 1, with 0 for off, while the status byte counts from 0: 0xC4 is
     channel 5. Programs 0 to 7 choose presets 1 to 8, and a higher one gives 0, no choice. */
  if (m->light_channel && cin == 0xC && (p[1] & 0xF0) == 0xC0 && (p[1] & 15) + 1 == m->light_channel) {
    uint8_t chosen = p[2] <= 7 ? (uint8_t)(p[2] + 1) : 0;
    if (chosen != app->light_preset) app->leds_dirty = 1;
    app->light_preset = chosen;
  }
  ka_midi_in_screen(app, p);
}

/* Feeds one received word to the parser and returns true once p holds a packet. Realtime bytes may
   fall inside a SysEx and do not renew last_trs, so a stalled SysEx still times out while a clock
   keeps running. */
bool ka_trs_rx(ka_app* app, uint16_t word, uint8_t p[4]) {
  bool realtime = !(word & 0x100) && (word & 0xFF) >= 0xF8;
  if (!realtime) app->last_trs = app->now;
  if (!kmp_word(&app->trs, word, p)) return false;
  uint8_t cin = p[0] & 15;
  const kc_config* m = &app->link.live;
  if (cin == 0xF) ke_clock_midi(&app->clock, KE_SOURCE_TRS, p[1], app->now);
  /* Active sensing never counts as activity, and other packets of this class only if the input is
     passed on to USB or thru. */
  bool quiet = cin == 0xF && (p[1] == 0xFE || (!m->trs_to_usb && !m->trs_thru));
  if (!quiet) app->link.last_activity_ms = app->now;
  /* Only channel messages go on. The clock has already had its byte with the TRS source, and
     ka_midi_in would hand it over again as coming from USB. */
  if (cin >= 0x8 && cin <= 0xE) ka_midi_in(app, p);
  return true;
}

bool ka_trs_sysex_cut(ka_app* app) {
  /* Half a second without a word other than realtime ends a SysEx whose closing byte never came,
     so the parser does not wait for it forever. */
  if (app->trs.sysex && app->now - app->last_trs >= 500) kmp_end_sysex(&app->trs);
  return kmp_take_cut(&app->trs);
}

void ka_set_usb_cc(ka_app* app, uint8_t cc_class) {
  /* Classes above 3 count as 0. The class is stored before the budget is published, since the cap
     depends on it. */
  app->usb_cc = cc_class <= 3 ? cc_class : 0;
  ka_publish_budget(app);
  app->leds_dirty = 1;
}

void ka_adc_conversions(ka_app* app, const kadc_word* words, unsigned count, uint32_t total) {
  kd_adc_conversions(&app->link, words, count, total);
}

/* Gives the lower of the configured budget and a cap of 800 mA from class 2 up, 300 mA below. A
   configured 500 gives 300 on class 1 and 500 on class 2. */
uint16_t ka_led_budget_ma(const ka_app* app) {
  uint16_t cap = app->usb_cc >= 2 ? 800 : 300;
  uint16_t configured = app->link.live.current_budget_ma;
  return configured < cap ? configured : cap;
}

/* The bands are the USB-C levels for 3 A, 1.5 A and default current. A voltage in a gap between
   them, such as 650 or 1200 mV, gives 0 and so claims no extra current. */
static uint8_t cc_class(uint16_t mv) {
  if (mv >= 1310 && mv <= 2040) return 3;
  if (mv >= 700 && mv <= 1160) return 2;
  if (mv >= 250 && mv <= 610) return 1;
  return 0;
}

/* Below the default band a pin is open (it floats some 100 mV above ground, never at 0). */
#define CC_OPEN_BELOW_MV 250

/* With one pin open the other decides; with both open the result is 0. If both carry a level the
   lower class wins: 900 and 1500 mV are classes 2 and 3 and give 2. */
uint8_t ka_cc_classify(uint16_t a, uint16_t b) {
  if (a < CC_OPEN_BELOW_MV) return cc_class(b);
  if (b < CC_OPEN_BELOW_MV) return cc_class(a);
  uint8_t x = cc_class(a), y = cc_class(b);
  return x < y ? x : y;
}
