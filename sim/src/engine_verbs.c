#include "engine_verbs.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kc_config.h"
#include "klc.h"
#include "sim.h"

static const char* const ADC_MODE_NAME[] = {"single", "box", "window"};

void engine_init(sim_engine* e) {
  memset(e, 0, sizeof *e);
  e->usb_mounted = 1;
  e->usb_cc = 1;  /* a computer's port gives default USB power */
  e->adc_mode = ADC_WINDOW;
  e->vcount = 0x40000000u;
  e->next_input = 7;
  e->next_conv_ns = -3635200;
  e->ring_reader.position = 0x40000000u;
  kpw_init(&e->power);
  kpw_update(&e->power, e->usb_mounted, e->usb_suspended, 0);
}

int engine_led_supply_on(const sim_engine* e) {
  return e->power.led_supply_on;
}
int engine_oled_on(const sim_engine* e) {
  return !e->power.oled_off;
}

int engine_boot(sim_world* w, const char* serial) {
  sim_engine* e = &w->engine;
  unit_start start = {serial, w->clock.now, !w->shipping_image, e->usb_mounted, e->usb_suspended, e->usb_cc};
  int loaded = unit_boot(&w->unit, &start);
  e->adc_stopped = 1;
  kadc_filter_init(&e->vfilter);
  output_contrast_baseline(&w->out);
  return loaded;
}

static uint32_t lcg_next(sim_world* w) {
  w->lcg = w->lcg * 1103515245u + 12345u;
  return w->lcg;
}

static int noise(sim_world* w) {
  uint16_t amp = w->engine.noise_amp;
  if (amp == 0) return 0;
  return (int)((lcg_next(w) >> 16) % (2u * amp + 1u)) - (int)amp;
}

static double ripple(const sim_engine* e, int64_t t_ns) {
  if (e->ripple_amp == 0) return 0;
  double x = (double)t_ns * e->ripple_hz * 1e-9;
  double frac = x - floor(x);
  if (!(frac >= 0 && frac < 1)) frac = 0; /* inf or NaN from a wild frequency */
  return e->ripple_amp * klc_sin((int32_t)(frac * 65536.0)) / 65536.0;
}

static uint16_t clamp_raw(double v) {
  double f = floor(v + 0.5);
  if (!(f > 0)) return 0; /* NaN too */
  return f > 4095 ? 4095 : (uint16_t)f;
}

static int ramp_applies(const sim_engine* e, int c) {
  return e->ramp.active && e->ramp.channel == c;
}

/* The latency ramp: "from" before its start, linear to "to", then "to". */
static double ramp_at(const engine_ramp* r, int64_t t_ns) {
  if (t_ns < r->start_ns) return r->from;
  if (t_ns >= r->start_ns + r->duration_ns) return r->to;
  return r->from + ((double)r->to - r->from) * (double)(t_ns - r->start_ns) / (double)r->duration_ns;
}

/* A channel's level at t; a sweep that has ended leaves the channel at its "to". */
static double base_at(sim_engine* e, int c, int64_t t_ns) {
  if (ramp_applies(e, c)) return ramp_at(&e->ramp, t_ns);
  engine_sweep* s = &e->sweeps[c];
  if (!s->active) return e->level[c];
  int64_t start = (int64_t)s->start * 1000000, end = (int64_t)s->end * 1000000;
  if (t_ns < start) return s->from;
  if (t_ns >= end) {
    e->level[c] = (uint16_t)s->to;
    s->active = 0;
    return s->to;
  }
  return s->from + ((double)s->to - s->from) * (double)(t_ns - start) / (double)(end - start);
}

static void put_conversion(sim_engine* e, uint16_t v, int64_t period) {
  if (e->vcount == 0) e->vcount = 0x40000000u;
  e->vring[(0u - e->vcount) & (KADC_RING - 1)] = kadc_make((unsigned)e->next_input, v);
  e->vcount--;
  e->next_conv_ns += period;
  e->next_input = e->next_input == 0 ? 7 : e->next_input - 1;
}

static void convert(sim_world* w, uint32_t now) {
  sim_engine* e = &w->engine;
  int64_t t_now = (int64_t)now * 1000000;
  int64_t period = e->adc_mode == ADC_BOX ? 31200 : 28400;
  if (e->adc_stopped) {
    for (int i = 0; i < KADC_RING; i++) e->vring[i] = KADC_EMPTY;
    e->vcount = 0x40000000u;
    kadc_ring_restart(&e->ring_reader);
    e->next_conv_ns = t_now - 1100000;
    e->next_input = 7;
    e->adc_stopped = 0;
  }
  /* Without noise, ripple, ramp or sweep every channel reads its level: the block is written from those. */
  int steady = e->noise_amp == 0 && e->ripple_amp == 0 && !e->ramp.active;
  for (int c = 0; c < KA_CONTROLS && steady; c++) steady = !e->sweeps[c].active;
  if (steady) {
    uint16_t at[KA_CONTROLS];
    for (int c = 0; c < KA_CONTROLS; c++) at[c] = clamp_raw(e->level[c]);
    while (e->next_conv_ns <= t_now) put_conversion(e, at[e->next_input], period);
  }
  while (e->next_conv_ns <= t_now) {
    int64_t t = e->next_conv_ns;
    put_conversion(e, clamp_raw(base_at(e, e->next_input, t) + noise(w) + ripple(e, t)), period);
  }
  e->conv_total = kadc_ring_take(&e->ring_reader, e->vring, e->vcount, e->vcount, e->conv);
  if (e->adc_mode == ADC_BOX) {
    kadc_block_mean(e->conv + KADC_RING - 1 - 32, 32, e->last_raw);
  } else {
    kadc_filter_feed(&e->vfilter, e->conv, KADC_RING, e->conv_total);
    kadc_filter_read(&e->vfilter, e->last_raw);
  }
  ka_adc_conversions(&w->unit.app, e->conv, KADC_RING, e->conv_total);
}

void engine_inputs(sim_world* w, uint32_t now, uint16_t raw[KA_CONTROLS], uint32_t* keys) {
  sim_engine* e = &w->engine;
  ka_set_adc_filtered(&w->unit.app, e->adc_mode == ADC_WINDOW);
  if (e->adc_mode == ADC_SINGLE) {
    for (int c = 0; c < KA_CONTROLS; c++) {
      engine_sweep* s = &e->sweeps[c];
      if (s->active) {
        if ((int32_t)(now - s->end) >= 0) {
          e->level[c] = (uint16_t)s->to;
          s->active = 0;
        } else {
          e->level[c] = (uint16_t)(s->from + (int64_t)(now - s->start) * ((int64_t)s->to - s->from) /
                                                 (int64_t)(s->end - s->start));
        }
      }
    }
    int64_t t_ns = (int64_t)now * 1000000;
    double r = ripple(e, t_ns);
    for (int c = 0; c < KA_CONTROLS; c++) {
      double base = ramp_applies(e, c) ? ramp_at(&e->ramp, t_ns) : e->level[c];
      e->last_raw[c] = clamp_raw(base + noise(w) + r);
    }
  } else {
    convert(w, now);
  }
  memcpy(raw, e->last_raw, sizeof e->last_raw);
  if (keys) *keys = e->key_bits;
}

const kadc_word* engine_conversions(const sim_engine* e, uint32_t* total) {
  if (total) *total = e->conv_total;
  return e->adc_mode == ADC_SINGLE ? NULL : e->conv;
}

static void wake_note(sim_world* w, const char* what) {
  if (w->engine.power.clock_low) logline(&w->clock, "remote wakeup requested: %s while suspended", what);
}

/* How long an edge stands before the next one to the same pressable applies: a key is taken after
 * KK_DEBOUNCE scans in a row; a button once a UI tick finds it unchanged for its debounce. */
static uint32_t stand_ms(int pressable) {
  return pressable < KC_KEYS ? KK_DEBOUNCE : KA_BUTTON_DEBOUNCE_MS + KA_UI_TICK_MS;
}

static int pressed(const sim_engine* e, int pressable) {
  return pressable < KC_KEYS ? (int)((e->key_bits >> pressable) & 1u) : e->buttons[pressable - KC_KEYS];
}

static void turn_over(sim_world* w, int pressable) {
  sim_engine* e = &w->engine;
  int down = !pressed(e, pressable);
  if (pressable < KC_KEYS)
    e->key_bits ^= 1u << pressable;
  else
    e->buttons[pressable - KC_KEYS] = (uint8_t)down;
  e->edges[pressable].next_at = w->clock.now + stand_ms(pressable);
  if (down) wake_note(w, pressable < KC_KEYS ? "key" : "config button");
}

/* Presses or releases a key (0..23) or button (24 left, 25 right). The harness may read a press and its
 * release in one go, when the process waited for a core while the host sent both: the edge then waits
 * until the one before has stood long enough in the unit's time for its debounce to take it. */
static void give_edge(sim_world* w, int pressable, int down) {
  sim_engine* e = &w->engine;
  engine_edges* x = &e->edges[pressable];
  /* The level it is left at once the waiting edges have applied: the same again changes nothing. */
  if ((pressed(e, pressable) ^ (x->waiting & 1)) == (down != 0)) return;
  if (x->waiting == 0 && (int32_t)(w->clock.now - x->next_at) >= 0) {
    turn_over(w, pressable);
    return;
  }
  x->waiting++;
  e->edges_waiting |= 1u << pressable;
}

/* The waiting edges whose turn has come, before the unit's tick reads the inputs. */
static void apply_waiting_edges(sim_world* w) {
  sim_engine* e = &w->engine;
  for (uint32_t todo = e->edges_waiting; todo; todo &= todo - 1) {
    int p = __builtin_ctz(todo);
    engine_edges* x = &e->edges[p];
    if ((int32_t)(w->clock.now - x->next_at) < 0) continue;
    turn_over(w, p);
    if (--x->waiting == 0) e->edges_waiting &= ~(1u << p);
  }
}

void engine_step_ms(sim_world* w) {
  sim_engine* e = &w->engine;
  uint32_t now = w->clock.now;
  apply_waiting_edges(w);
  /* While the power model parks core 1 nothing of the engine runs and the converter stops. */
  if (e->power.valid && !e->power.core1_running) {
    e->adc_stopped = 1;
    w->clock.now++;
    return;
  }
  int leave_out = w->jitter >= 2 && w->skipped < (unsigned)(w->jitter - 1) && (lcg_next(w) & 0x30000u) == 0;
  if (leave_out) {
    w->skipped++;
  } else {
    w->skipped = 0;
    uint16_t raw[KA_CONTROLS];
    uint32_t keys = 0;
    engine_inputs(w, now, raw, &keys);
    unit_tick_1khz(&w->unit, raw, keys, now);
  }
  if (now % KA_UI_TICK_MS == 0) unit_tick_ui(&w->unit, e->buttons, now);
  output_drain(&w->out);
  w->clock.now++;
}

/* Running peak-to-peak, mean and population deviation: a statistics run may last any number of ms. */
typedef struct running {
  long n;
  double min, max, mean, m2;
} running;

static void running_add(running* r, double v) {
  if (r->n == 0 || v < r->min) r->min = v;
  if (r->n == 0 || v > r->max) r->max = v;
  r->n++;
  double d = v - r->mean;
  r->mean += d / (double)r->n;
  r->m2 += d * (v - r->mean);
}

static double running_sd(const running* r) {
  return r->n ? sqrt(r->m2 / (double)r->n) : 0;
}

/* What the unit sends while a verb measures it stays out of the log. */
static FILE* quiet_log(sim_world* w) {
  FILE* saved = w->clock.log;
  FILE* sink = fopen("/dev/null", "w");
  if (sink) w->clock.log = sink;
  return saved;
}

static void restore_log(sim_world* w, FILE* saved) {
  if (w->clock.log != saved) fclose(w->clock.log);
  w->clock.log = saved;
}

static void verb_latency(sim_world* w, const char* kind, int index, uint16_t from, uint16_t to, int ramp) {
  sim_engine* e = &w->engine;
  const ka_app* app = &w->unit.app;
  int c = (strcmp(kind, "pot") == 0 ? KC_FADERS : 0) + index - 1;
  FILE* saved = quiet_log(w);
  double first_sum = 0, first_min = 0, first_max = 0, last_sum = 0;
  int counted = 0;
  for (int k = 0; k < 8; k++) {
    e->ramp.active = 0;
    e->level[c] = from;
    e->sweeps[c].active = 0;
    for (int i = 0; i < 60; i++) engine_step_ms(w);
    if (ramp <= -100) {
      e->level[c] = to;
      continue;
    }
    int64_t start = (int64_t)w->clock.now * 1000000 + (int64_t)k * 125000 - 999000;
    int64_t end = start + (int64_t)ramp * 1000000;
    e->ramp = (engine_ramp){1, c, start, (int64_t)ramp * 1000000, from, to};
    int32_t prev = app->mappers[c].main.last_sent;
    int changed = 0;
    double first = 0, last = 0;
    for (int64_t i = 0; i < (int64_t)ramp + 100; i++) {
      int64_t m = w->clock.now;
      engine_step_ms(w);
      int32_t now_sent = app->mappers[c].main.last_sent;
      if (now_sent == prev) continue;
      prev = now_sent;
      if (!changed) first = (double)(m * 1000000 - start) / 1e6;
      last = (double)(m * 1000000 - end) / 1e6;
      changed = 1;
    }
    e->ramp.active = 0;
    e->level[c] = to;
    if (!changed) continue;
    first_sum += first;
    last_sum += last;
    if (!counted || first < first_min) first_min = first;
    if (!counted || first > first_max) first_max = first;
    counted++;
  }
  restore_log(w, saved);
  if (!counted) {
    logline(&w->clock, "latency %s %d %u->%u: nothing sent", kind, index, from, to);
    return;
  }
  logline(&w->clock,
          "latency %s %d %u->%u ramp %d ms (%s): first value %.2f ms (%.2f..%.2f) after the move starts, "
          "last %.2f ms after it ends",
          kind, index, from, to, ramp, ADC_MODE_NAME[e->adc_mode], first_sum / counted, first_min, first_max,
          last_sum / counted);
}

static void verb_stats(sim_world* w, const char* kind, int index, int ms) {
  const sim_engine* e = &w->engine;
  const ka_app* app = &w->unit.app;
  int c = (strcmp(kind, "pot") == 0 ? KC_FADERS : 0) + index - 1;
  FILE* saved = quiet_log(w);
  int sent = 0;
  int32_t last = app->mappers[c].main.last_sent;
  running reading = {0, 0, 0, 0, 0}, filtered = {0, 0, 0, 0, 0};
  for (int i = 0; i < ms; i++) {
    engine_step_ms(w);
    running_add(&reading, e->last_raw[c]);
    running_add(&filtered, app->mappers[c].averaged);
    if (app->mappers[c].main.last_sent != last) {
      sent++;
      last = app->mappers[c].main.last_sent;
    }
  }
  restore_log(w, saved);
  logline(&w->clock,
          "stats %s %d (%s, %d ms): reading pp=%d sd=%.2f, filtered pp=%d sd=%.2f mean=%.1f, values sent=%d",
          kind, index, ADC_MODE_NAME[e->adc_mode], ms, (int)(reading.max - reading.min), running_sd(&reading),
          (int)(filtered.max - filtered.min), running_sd(&filtered), filtered.mean, sent);
}

static void apply_power(sim_world* w) {
  kpw_state* p = &w->engine.power;
  if (!kpw_update(p, w->engine.usb_mounted, w->engine.usb_suspended, w->clock.now)) return;
  logline(&w->clock, "power led_supply=%s oled=%s core1=%s clk_sys=%s", p->led_supply_on ? "on" : "off",
          p->oled_off ? "off" : "on", p->core1_running ? "run" : "parked", p->clock_low ? "low" : "run");
}

static int verb_usb(sim_world* w, const char* word) {
  sim_engine* e = &w->engine;
  if (!strcmp(word, "suspend") || !strcmp(word, "resume")) {
    e->usb_suspended = word[0] == 's';
    logline(&w->clock, "usb %s", word);
    ka_set_usb_suspended(&w->unit.app, e->usb_suspended);
  } else if (!strcmp(word, "mount") || !strcmp(word, "unmount")) {
    e->usb_mounted = word[0] == 'm';
    logline(&w->clock, "usb %s", word);
    ka_set_usb_mounted(&w->unit.app, e->usb_mounted);
  } else {
    return 0;
  }
  apply_power(w);
  return 1;
}

static void verb_trs_in(sim_world* w, const char* s) {
  ka_app* app = &w->unit.app;
  size_t count = 0;
  char token[16];
  int used;
  while (sscanf(s, " %15s%n", token, &used) == 1) {
    uint8_t packet[4];
    if (!strcmp(token, "err")) {
      ka_trs_rx(app, 0x100, packet);
    } else {
      unsigned long v = strtoul(token, NULL, 16);
      ka_trs_rx(app, (uint16_t)(v & 0xFF), packet);
    }
    count++;
    s += used;
  }
  logline(&w->clock, "trs-in %zu byte(s), feedback lit %05X seen %05X", count, (unsigned)app->feedback.lit,
          (unsigned)app->feedback.claimed);
}

int engine_verb(sim_world* w, const char* line) {
  sim_engine* e = &w->engine;
  ka_app* app = &w->unit.app;
  int a, b, c, d;
  char w1[64], w2[64];
  if (sscanf(line, "fader %d %d", &a, &b) == 2 && a >= 1 && a <= 4) {
    e->level[a - 1] = (uint16_t)b;
    e->sweeps[a - 1].active = 0;
    return 1;
  }
  if (sscanf(line, "pot %d %d", &a, &b) == 2 && a >= 1 && a <= 4) {
    e->level[KC_FADERS + a - 1] = (uint16_t)b;
    e->sweeps[KC_FADERS + a - 1].active = 0;
    return 1;
  }
  if (sscanf(line, "sweep %63s %d %d %d %d", w1, &a, &b, &c, &d) == 5 && a >= 1 && a <= 4) {
    int ch = (strcmp(w1, "pot") == 0 ? KC_FADERS : 0) + a - 1;
    uint32_t now = w->clock.now;
    e->level[ch] = (uint16_t)b;
    e->sweeps[ch] = (engine_sweep){d > 0, (uint16_t)b, (uint16_t)c, now, now + (uint32_t)(d > 0 ? d : 0)};
    if (d <= 0) e->level[ch] = (uint16_t)c;
    return 1;
  }
  if (sscanf(line, "adc %63s", w1) == 1) {
    int mode = !strcmp(w1, "single")   ? ADC_SINGLE
               : !strcmp(w1, "box")    ? ADC_BOX
               : !strcmp(w1, "window") ? ADC_WINDOW
                                       : -1;
    if (mode < 0) return 0;
    if (mode != e->adc_mode) {
      e->adc_mode = mode;
      e->adc_stopped = 1;
      kadc_filter_init(&e->vfilter);
    }
    return 1;
  }
  if (sscanf(line, "stats %63s %d %d", w1, &a, &b) == 3 && (!strcmp(w1, "fader") || !strcmp(w1, "pot")) &&
      a >= 1 && a <= 4 && b > 0) {
    verb_stats(w, w1, a, b);
    return 1;
  }
  int n5 = 0;
  int got = sscanf(line, "latency %63s %d %d %d %d", w1, &a, &b, &c, &n5);
  if (got >= 4 && (!strcmp(w1, "fader") || !strcmp(w1, "pot")) && a >= 1 && a <= 4) {
    verb_latency(w, w1, a, (uint16_t)b, (uint16_t)c, got == 5 ? n5 : 0);
    return 1;
  }
  if (sscanf(line, "noise %d", &a) == 1) {
    e->noise_amp = (uint16_t)a;
    return 1;
  }
  double amp, hz = 0;
  if (sscanf(line, "ripple %lf %lf", &amp, &hz) >= 1) {
    e->ripple_amp = amp;
    e->ripple_hz = hz;
    return 1;
  }
  if (sscanf(line, "jitter %d", &a) == 1) {
    w->jitter = a;
    logline(&w->clock, "jitter %d", a);
    return 1;
  }
  if (sscanf(line, "shipping %63s", w1) == 1 && (!strcmp(w1, "on") || !strcmp(w1, "off"))) {
    w->shipping_image = w1[1] == 'n';
    unit_set_panel_answer(&w->unit, !w->shipping_image);
    logline(&w->clock, "shipping %s", w1);
    return 1;
  }
  uint8_t index;
  if (sscanf(line, "key %63s %63s", w1, w2) == 2 && kc_key_id_parse(w1, &index)) {
    give_edge(w, index, !strcmp(w2, "down"));
    return 1;
  }
  int n = sscanf(line, "tap %63s %d", w1, &a);
  if (n >= 1 && kc_key_id_parse(w1, &index)) {
    give_edge(w, index, 1);
    for (int i = 0; i < (n == 2 ? a : 30); i++) engine_step_ms(w);
    give_edge(w, index, 0);
    for (int i = 0; i < 6; i++) engine_step_ms(w);
    return 1;
  }
  if (sscanf(line, "btn %63s %63s", w1, w2) == 2) {
    int right = !strcmp(w1, "right") || !strcmp(w1, "lower");
    give_edge(w, KC_KEYS + right, !strcmp(w2, "down"));
    return 1;
  }
  if (sscanf(line, "usb cc %63s", w1) == 1) {
    static const char* const CC_WORDS[] = {"none", "default", "1.5a", "3a"};
    int cls = -1;
    for (int i = 0; i < 4; i++)
      if (!strcmp(w1, CC_WORDS[i])) cls = i;
    if (cls < 0) {
      logline(&w->clock, "unknown usb cc: %s", w1);
      return 1;
    }
    e->usb_cc = (uint8_t)cls;
    ka_set_usb_cc(app, e->usb_cc);
    logline(&w->clock, "usb cc %s: led budget %u mA (config %u)", w1, (unsigned)ka_led_budget_ma(app),
            (unsigned)app->link.live.current_budget_ma);
    return 1;
  }
  if (strcmp(line, "budget") == 0) {
    logline(&w->clock, "budget: usb_cc=%u effective %u mA (config %u)", (unsigned)app->usb_cc,
            (unsigned)ka_led_budget_ma(app), (unsigned)app->link.live.current_budget_ma);
    return 1;
  }
  if (sscanf(line, "usb %63s", w1) == 1 && verb_usb(w, w1)) return 1;
  if (strncmp(line, "midi-in", 7) == 0 && (line[7] == ' ' || line[7] == 0)) {
    uint8_t bytes[64];
    size_t count;
    if (!hex_scan(line + 7, bytes, sizeof bytes, &count)) return 0;
    for (size_t i = 0; i + 4 <= count; i += 4) ka_midi_in(app, bytes + i);
    logline(&w->clock, "midi-in %zu packet(s), feedback lit %05X seen %05X", count / 4,
            (unsigned)app->feedback.lit, (unsigned)app->feedback.claimed);
    return 1;
  }
  if (strncmp(line, "trs-in", 6) == 0 && (line[6] == ' ' || line[6] == 0)) {
    verb_trs_in(w, line + 6);
    return 1;
  }
  return 0;
}
