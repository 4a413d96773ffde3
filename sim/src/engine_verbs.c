#include "engine_verbs.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kc_config.h"
#include "kadc.h"
#include "klc.h"
#include "kpw_power.h"
#include "sim.h"
#include "unit.h"

typedef struct sweep {
  int active;
  uint16_t from, to;
  uint32_t start, end;
} sweep;

enum { ADC_SINGLE = 0, ADC_BOX = 1, ADC_WINDOW = 2 };
static const char* const ADC_MODE_NAME[] = {"single", "box", "window"};

/* The one unit record; with its host link it is some hundreds of kilobytes, so it lives here. */
static ka_app app;
static uint16_t level[KA_CONTROLS];
static sweep sweeps[KA_CONTROLS];
static uint16_t noise_amp;
static double ripple_amp, ripple_hz;
static uint32_t key_bits;
static uint8_t buttons[2];
static uint8_t usb_mounted = 1, usb_suspended;
/* The current class the host's port advertises on the CC pins: a computer's port gives default USB power. */
static uint8_t usb_cc_class = 1;
static kpw_state power;

/* The multiplexed converter: a ring of conversion words written round-robin, read once a millisecond. */
static int adc_mode = ADC_WINDOW;
static int adc_stopped;
static kadc_word vring[KADC_RING];
static uint32_t vcount = 0x40000000u;
static int next_input = 7;
static int64_t next_conv_ns = -3635200;
static kadc_ring_state ring_reader = {0x40000000u, 0};
static kadc_word conv[KADC_RING];
static uint32_t conv_total;
static kadc_filter vfilter;
static uint16_t last_raw[KA_CONTROLS];

/* The latency ramp: one channel moved from "from" to "to" at nanosecond times. */
static struct {
  int active, channel;
  int64_t start_ns, duration_ns;
  uint16_t from, to;
} vstep;

ka_app* engine_unit(void) { return &app; }
int engine_led_supply_on(void) { return power.led_supply_on; }
int engine_oled_on(void) { return !power.oled_off; }

void engine_boot(void) {
  /* A restarted unit finds the bus as it was; the power model carries on unchanged. */
  if (!usb_mounted) ka_set_usb_mounted(&app, 0);
  if (usb_suspended) ka_set_usb_suspended(&app, 1);
  ka_set_usb_cc(&app, usb_cc_class);
  adc_stopped = 1;
  kadc_filter_init(&vfilter);
}

void engine_power_start(void) {
  kpw_init(&power);
  kpw_update(&power, usb_mounted, usb_suspended, vnow);
}

int engine_core1_parked(void) { return power.valid && !power.core1_running; }
void engine_adc_stop(void) { adc_stopped = 1; }

static int noise(void) {
  if (noise_amp == 0) return 0;
  return (int)((sim_lcg_next() >> 16) % (2u * noise_amp + 1u)) - (int)noise_amp;
}

static double ripple(int64_t t_ns) {
  if (ripple_amp == 0) return 0;
  double x = (double)t_ns * ripple_hz * 1e-9;
  double frac = x - floor(x);
  if (!(frac >= 0 && frac < 1)) frac = 0; /* inf or NaN from a wild frequency */
  return ripple_amp * klc_sin((int32_t)(frac * 65536.0)) / 65536.0;
}

static uint16_t clamp_raw(double v) {
  double f = floor(v + 0.5);
  if (!(f > 0)) return 0; /* NaN too */
  return f > 4095 ? 4095 : (uint16_t)f;
}

/* A sweeping channel's level at t: "from" before its start, linear to "to", then "to". */
static int ramp_applies(int c) { return vstep.active && vstep.channel == c; }

static double ramp_at(int64_t t_ns) {
  if (t_ns < vstep.start_ns) return vstep.from;
  if (t_ns >= vstep.start_ns + vstep.duration_ns) return vstep.to;
  return vstep.from + ((double)vstep.to - vstep.from) * (double)(t_ns - vstep.start_ns) / (double)vstep.duration_ns;
}

static double base_at(int c, int64_t t_ns) {
  if (ramp_applies(c)) return ramp_at(t_ns);
  sweep* s = &sweeps[c];
  if (!s->active) return level[c];
  int64_t start = (int64_t)s->start * 1000000, end = (int64_t)s->end * 1000000;
  if (t_ns < start) return s->from;
  if (t_ns >= end) {
    level[c] = (uint16_t)s->to;
    s->active = 0;
    return s->to;
  }
  return s->from + ((double)s->to - s->from) * (double)(t_ns - start) / (double)(end - start);
}

static void convert(uint32_t now) {
  int64_t t_now = (int64_t)now * 1000000;
  int64_t period = adc_mode == ADC_BOX ? 31200 : 28400;
  if (adc_stopped) {
    for (int i = 0; i < KADC_RING; i++) vring[i] = KADC_EMPTY;
    vcount = 0x40000000u;
    kadc_ring_restart(&ring_reader);
    next_conv_ns = t_now - 1100000;
    next_input = 7;
    adc_stopped = 0;
  }
  /* Without noise, ripple, ramp or sweep every channel reads its level: the block is written from those. */
  int steady = noise_amp == 0 && ripple_amp == 0 && !vstep.active;
  for (int c = 0; c < KA_CONTROLS && steady; c++) steady = !sweeps[c].active;
  if (steady) {
    uint16_t at[KA_CONTROLS];
    for (int c = 0; c < KA_CONTROLS; c++) at[c] = clamp_raw(level[c]);
    while (next_conv_ns <= t_now) {
      if (vcount == 0) vcount = 0x40000000u;
      vring[(0u - vcount) & (KADC_RING - 1)] = kadc_make((unsigned)next_input, at[next_input]);
      vcount--;
      next_conv_ns += period;
      next_input = next_input == 0 ? 7 : next_input - 1;
    }
  }
  while (next_conv_ns <= t_now) {
    uint16_t v = clamp_raw(base_at(next_input, next_conv_ns) + noise() + ripple(next_conv_ns));
    if (vcount == 0) vcount = 0x40000000u;
    vring[(0u - vcount) & (KADC_RING - 1)] = kadc_make((unsigned)next_input, v);
    vcount--;
    next_conv_ns += period;
    next_input = next_input == 0 ? 7 : next_input - 1;
  }
  conv_total = kadc_ring_take(&ring_reader, vring, vcount, vcount, conv);
  if (adc_mode == ADC_BOX) {
    kadc_block_mean(conv + KADC_RING - 1 - 32, 32, last_raw);
  } else {
    kadc_filter_feed(&vfilter, conv, KADC_RING, conv_total);
    kadc_filter_read(&vfilter, last_raw);
  }
  ka_adc_conversions(&app, conv, KADC_RING, conv_total);
}

void engine_inputs(uint32_t now, uint16_t raw[KA_CONTROLS], uint32_t* keys, uint8_t btn[2]) {
  ka_set_adc_filtered(&app, adc_mode == ADC_WINDOW);
  if (adc_mode == ADC_SINGLE) {
    for (int c = 0; c < KA_CONTROLS; c++) {
      sweep* s = &sweeps[c];
      if (s->active) {
        if ((int32_t)(now - s->end) >= 0) {
          level[c] = (uint16_t)s->to;
          s->active = 0;
        } else {
          level[c] = (uint16_t)(s->from + (int64_t)(now - s->start) * ((int64_t)s->to - s->from) /
                                              (int64_t)(s->end - s->start));
        }
      }
    }
    int64_t t_ns = (int64_t)now * 1000000;
    double r = ripple(t_ns);
    for (int c = 0; c < KA_CONTROLS; c++) {
      double base = ramp_applies(c) ? ramp_at(t_ns) : level[c];
      last_raw[c] = clamp_raw(base + noise() + r);
    }
  } else {
    convert(now);
  }
  memcpy(raw, last_raw, sizeof last_raw);
  if (keys) *keys = key_bits;
  if (btn) memcpy(btn, buttons, 2);
}

void engine_buttons(uint8_t out[2]) { memcpy(out, buttons, 2); }

const kadc_word* engine_conversions(uint32_t* total) {
  if (total) *total = conv_total;
  return adc_mode == ADC_SINGLE ? NULL : conv;
}

/* Running peak-to-peak, mean and population deviation: a statistics run may last any number of milliseconds. */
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

static double running_sd(const running* r) { return r->n ? sqrt(r->m2 / (double)r->n) : 0; }

static void verb_latency(const char* kind, int index, uint16_t from, uint16_t to, int ramp) {
  int c = (strcmp(kind, "pot") == 0 ? KC_FADERS : 0) + index - 1;
  FILE* saved = log_out;
  FILE* sink = fopen("/dev/null", "w");
  if (sink) log_out = sink;
  double first_sum = 0, first_min = 0, first_max = 0, last_sum = 0;
  int counted = 0;
  for (int k = 0; k < 8; k++) {
    vstep.active = 0;
    level[c] = from;
    sweeps[c].active = 0;
    for (int i = 0; i < 60; i++) step_ms();
    if (ramp <= -100) {
      level[c] = to;
      continue;
    }
    int64_t start = (int64_t)vnow * 1000000 + (int64_t)k * 125000 - 999000;
    int64_t end = start + (int64_t)ramp * 1000000;
    vstep.active = 1;
    vstep.channel = c;
    vstep.start_ns = start;
    vstep.duration_ns = (int64_t)ramp * 1000000;
    vstep.from = from;
    vstep.to = to;
    int32_t prev = app.mappers[c].main.last_sent;
    int changed = 0;
    double first = 0, last = 0;
    for (int64_t i = 0; i < (int64_t)ramp + 100; i++) {
      int64_t m = vnow;
      step_ms();
      int32_t now_sent = app.mappers[c].main.last_sent;
      if (now_sent == prev) continue;
      prev = now_sent;
      if (!changed) first = (double)(m * 1000000 - start) / 1e6;
      last = (double)(m * 1000000 - end) / 1e6;
      changed = 1;
    }
    vstep.active = 0;
    level[c] = to;
    if (!changed) continue;
    first_sum += first;
    last_sum += last;
    if (!counted || first < first_min) first_min = first;
    if (!counted || first > first_max) first_max = first;
    counted++;
  }
  log_out = saved;
  if (sink) fclose(sink);
  if (!counted) {
    logline("latency %s %d %u->%u: nothing sent", kind, index, from, to);
    return;
  }
  logline("latency %s %d %u->%u ramp %d ms (%s): first value %.2f ms (%.2f..%.2f) after the move starts, last %.2f ms "
          "after it ends",
          kind, index, from, to, ramp, ADC_MODE_NAME[adc_mode], first_sum / counted, first_min, first_max,
          last_sum / counted);
}

static void verb_stats(const char* kind, int index, int ms) {
  int c = (strcmp(kind, "pot") == 0 ? KC_FADERS : 0) + index - 1;
  FILE* saved = log_out;
  FILE* sink = fopen("/dev/null", "w");
  if (sink) log_out = sink;
  int sent = 0;
  int32_t last = app.mappers[c].main.last_sent;
  running reading = {0, 0, 0, 0, 0}, filtered = {0, 0, 0, 0, 0};
  for (int i = 0; i < ms; i++) {
    step_ms();
    running_add(&reading, last_raw[c]);
    running_add(&filtered, app.mappers[c].averaged);
    if (app.mappers[c].main.last_sent != last) {
      sent++;
      last = app.mappers[c].main.last_sent;
    }
  }
  log_out = saved;
  if (sink) fclose(sink);
  logline("stats %s %d (%s, %d ms): reading pp=%d sd=%.2f, filtered pp=%d sd=%.2f mean=%.1f, values sent=%d", kind,
          index, ADC_MODE_NAME[adc_mode], ms, (int)(reading.max - reading.min), running_sd(&reading),
          (int)(filtered.max - filtered.min), running_sd(&filtered), filtered.mean, sent);
}

static void apply_power(void) {
  if (!kpw_update(&power, usb_mounted, usb_suspended, vnow)) return;
  logline("power led_supply=%s oled=%s core1=%s clk_sys=%s", power.led_supply_on ? "on" : "off",
          power.oled_off ? "off" : "on", power.core1_running ? "run" : "parked", power.clock_low ? "low" : "run");
}

static void wake_note(const char* what) {
  if (power.clock_low) logline("remote wakeup requested: %s while suspended", what);
}

/* Hexadecimal bytes separated by blanks; 0 on anything else. */
static int hex_list(const char* s, uint8_t* out, size_t max, size_t* n) {
  *n = 0;
  for (;;) {
    while (*s == ' ' || *s == '\t') s++;
    if (!*s) return 1;
    char* end;
    unsigned long v = strtoul(s, &end, 16);
    if (end == s || v > 0xFF || (*end && *end != ' ' && *end != '\t')) return 0;
    if (*n < max) out[(*n)++] = (uint8_t)v;
    s = end;
  }
}

static int verb_usb(const char* word) {
  if (!strcmp(word, "suspend") || !strcmp(word, "resume")) {
    usb_suspended = word[0] == 's';
    logline("usb %s", word);
    ka_set_usb_suspended(&app, usb_suspended);
  } else if (!strcmp(word, "mount") || !strcmp(word, "unmount")) {
    usb_mounted = word[0] == 'm';
    logline("usb %s", word);
    ka_set_usb_mounted(&app, usb_mounted);
  } else {
    return 0;
  }
  apply_power();
  return 1;
}

static void verb_trs_in(const char* s) {
  size_t count = 0;
  char token[16];
  int used;
  while (sscanf(s, " %15s%n", token, &used) == 1) {
    uint8_t packet[4];
    if (!strcmp(token, "err")) {
      ka_trs_rx(&app, 0x100, packet);
    } else {
      unsigned long v = strtoul(token, NULL, 16);
      ka_trs_rx(&app, (uint16_t)(v & 0xFF), packet);
    }
    count++;
    s += used;
  }
  logline("trs-in %zu byte(s), feedback lit %05X seen %05X", count, (unsigned)app.feedback.lit,
          (unsigned)app.feedback.claimed);
}

int engine_verb(const char* line) {
  int a, b, c, d;
  char w1[64], w2[64];
  if (sscanf(line, "fader %d %d", &a, &b) == 2 && a >= 1 && a <= 4) {
    level[a - 1] = (uint16_t)b;
    sweeps[a - 1].active = 0;
    return 1;
  }
  if (sscanf(line, "pot %d %d", &a, &b) == 2 && a >= 1 && a <= 4) {
    level[KC_FADERS + a - 1] = (uint16_t)b;
    sweeps[KC_FADERS + a - 1].active = 0;
    return 1;
  }
  if (sscanf(line, "sweep %63s %d %d %d %d", w1, &a, &b, &c, &d) == 5 && a >= 1 && a <= 4) {
    int ch = (strcmp(w1, "pot") == 0 ? KC_FADERS : 0) + a - 1;
    level[ch] = (uint16_t)b;
    sweeps[ch] = (sweep){d > 0, (uint16_t)b, (uint16_t)c, vnow, vnow + (uint32_t)(d > 0 ? d : 0)};
    if (d <= 0) level[ch] = (uint16_t)c;
    return 1;
  }
  if (sscanf(line, "adc %63s", w1) == 1) {
    int mode = !strcmp(w1, "single") ? ADC_SINGLE : !strcmp(w1, "box") ? ADC_BOX : !strcmp(w1, "window") ? ADC_WINDOW : -1;
    if (mode < 0) return 0;
    if (mode != adc_mode) {
      adc_mode = mode;
      adc_stopped = 1;
      kadc_filter_init(&vfilter);
    }
    return 1;
  }
  if (sscanf(line, "stats %63s %d %d", w1, &a, &b) == 3 && (!strcmp(w1, "fader") || !strcmp(w1, "pot")) && a >= 1 &&
      a <= 4 && b > 0) {
    verb_stats(w1, a, b);
    return 1;
  }
  int e = 0;
  int got = sscanf(line, "latency %63s %d %d %d %d", w1, &a, &b, &c, &e);
  if (got >= 4 && (!strcmp(w1, "fader") || !strcmp(w1, "pot")) && a >= 1 && a <= 4) {
    verb_latency(w1, a, (uint16_t)b, (uint16_t)c, got == 5 ? e : 0);
    return 1;
  }
  if (sscanf(line, "noise %d", &a) == 1) {
    noise_amp = (uint16_t)a;
    return 1;
  }
  double amp, hz = 0;
  if (sscanf(line, "ripple %lf %lf", &amp, &hz) >= 1) {
    ripple_amp = amp;
    ripple_hz = hz;
    return 1;
  }
  if (sscanf(line, "jitter %d", &a) == 1) {
    jitter = a;
    logline("jitter %d", a);
    return 1;
  }
  if (sscanf(line, "shipping %63s", w1) == 1 && (!strcmp(w1, "on") || !strcmp(w1, "off"))) {
    shipping_image = w1[1] == 'n';
    unit_set_panel_answer(!shipping_image);
    logline("shipping %s", w1);
    return 1;
  }
  uint8_t index;
  if (sscanf(line, "key %63s %63s", w1, w2) == 2 && kc_key_id_parse(w1, &index)) {
    if (!strcmp(w2, "down")) {
      key_bits |= 1u << index;
      wake_note("key");
    } else {
      key_bits &= ~(1u << index);
    }
    return 1;
  }
  int n = sscanf(line, "tap %63s %d", w1, &a);
  if (n >= 1 && kc_key_id_parse(w1, &index)) {
    key_bits |= 1u << index;
    wake_note("key");
    for (int i = 0; i < (n == 2 ? a : 30); i++) step_ms();
    key_bits &= ~(1u << index);
    for (int i = 0; i < 6; i++) step_ms();
    return 1;
  }
  if (sscanf(line, "btn %63s %63s", w1, w2) == 2) {
    int right = !strcmp(w1, "right") || !strcmp(w1, "lower");
    buttons[right] = !strcmp(w2, "down");
    if (buttons[right]) wake_note("config button");
    return 1;
  }
  if (sscanf(line, "usb cc %63s", w1) == 1) {
    static const char* const CC_WORDS[] = {"none", "default", "1.5a", "3a"};
    int cls = -1;
    for (int i = 0; i < 4; i++)
      if (!strcmp(w1, CC_WORDS[i])) cls = i;
    if (cls < 0) {
      logline("unknown usb cc: %s", w1);
      return 1;
    }
    usb_cc_class = (uint8_t)cls;
    ka_set_usb_cc(&app, usb_cc_class);
    logline("usb cc %s: led budget %u mA (config %u)", w1, (unsigned)ka_led_budget_ma(&app),
            (unsigned)app.link.live.current_budget_ma);
    return 1;
  }
  if (strcmp(line, "budget") == 0) {
    logline("budget: usb_cc=%u effective %u mA (config %u)", (unsigned)app.usb_cc, (unsigned)ka_led_budget_ma(&app),
            (unsigned)app.link.live.current_budget_ma);
    return 1;
  }
  if (sscanf(line, "usb %63s", w1) == 1 && verb_usb(w1)) return 1;
  if (strncmp(line, "midi-in", 7) == 0 && (line[7] == ' ' || line[7] == 0)) {
    uint8_t bytes[64];
    size_t count;
    if (!hex_list(line + 7, bytes, sizeof bytes, &count)) return 0;
    for (size_t i = 0; i + 4 <= count; i += 4) ka_midi_in(&app, bytes + i);
    logline("midi-in %zu packet(s), feedback lit %05X seen %05X", count / 4, (unsigned)app.feedback.lit,
            (unsigned)app.feedback.claimed);
    return 1;
  }
  if (strncmp(line, "trs-in", 6) == 0 && (line[6] == ' ' || line[6] == 0)) {
    verb_trs_in(line + 6);
    return 1;
  }
  return 0;
}
