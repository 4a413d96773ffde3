#include "engine_verbs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kc_config.h"
#include "kpw_power.h"
#include "sim.h"
#include "unit.h"

typedef struct sweep {
  int active;
  int from, to;
  uint32_t start, end;
} sweep;

static ka_app app;
static uint16_t level[KA_CONTROLS];
static sweep sweeps[KA_CONTROLS];
static int noise_amp;
static double ripple_amp, ripple_hz;
static uint32_t key_bits;
static uint8_t buttons[2];
static uint8_t usb_mounted = 1, usb_suspended;
static kpw_state power;
static uint32_t noise_state = 0x2545F491u;

ka_app* engine_unit(void) { return &app; }
int engine_led_supply_on(void) { return power.led_supply_on; }
int engine_oled_on(void) { return !power.oled_off; }

void engine_boot(const uint8_t* text, size_t length) {
  ka_init(&app, 0);
  ka_load_text(&app, (const char*)text, length);
  kpw_init(&power);
  kpw_update(&power, usb_mounted, usb_suspended, vnow);
}

static int noise(void) {
  if (noise_amp <= 0) return 0;
  noise_state ^= noise_state << 13;
  noise_state ^= noise_state >> 17;
  noise_state ^= noise_state << 5;
  return (int)(noise_state % (uint32_t)(2 * noise_amp + 1)) - noise_amp;
}

/* A triangle of the ripple's frequency stands in for the supply ripple on every channel. */
static int ripple(uint32_t now) {
  if (ripple_amp <= 0 || ripple_hz <= 0) return 0;
  double period = 1000.0 / ripple_hz, at = now - period * (double)(uint32_t)(now / period);
  double tri = at < period / 2 ? at / (period / 2) : 2 - at / (period / 2);
  return (int)(ripple_amp * (2 * tri - 1));
}

void engine_inputs(uint32_t now, uint16_t raw[KA_CONTROLS], uint32_t* keys, uint8_t btn[2]) {
  int r = ripple(now);
  for (int c = 0; c < KA_CONTROLS; c++) {
    sweep* s = &sweeps[c];
    if (s->active) {
      if ((int32_t)(now - s->end) >= 0) {
        level[c] = (uint16_t)s->to;
        s->active = 0;
      } else {
        int64_t span = (int64_t)(s->end - s->start);
        level[c] = (uint16_t)(s->from + (int64_t)(s->to - s->from) * (int64_t)(now - s->start) / span);
      }
    }
    int v = level[c] + noise() + r;
    raw[c] = (uint16_t)(v < 0 ? 0 : v > 4095 ? 4095 : v);
  }
  if (keys) *keys = key_bits;
  if (btn) memcpy(btn, buttons, 2);
}

void engine_tick_1khz(uint32_t now) {
  uint16_t raw[KA_CONTROLS];
  uint32_t keys;
  engine_inputs(now, raw, &keys, NULL);
  ka_tick_1khz(&app, raw, keys, now);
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
  logline("trs-in %zu byte(s), feedback lit %05X seen %05X", count, 0u, 0u);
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
    sweeps[ch] = (sweep){d > 0, b, c, vnow, vnow + (uint32_t)(d > 0 ? d : 0)};
    if (d <= 0) level[ch] = (uint16_t)c;
    return 1;
  }
  if (sscanf(line, "noise %d", &a) == 1) {
    noise_amp = a;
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
  if (sscanf(line, "usb %63s", w1) == 1 && verb_usb(w1)) return 1;
  if (strncmp(line, "midi-in", 7) == 0 && (line[7] == ' ' || line[7] == 0)) {
    uint8_t bytes[64];
    size_t count;
    if (!hex_list(line + 7, bytes, sizeof bytes, &count)) return 0;
    for (size_t i = 0; i + 4 <= count; i += 4) ka_midi_in(&app, bytes + i);
    logline("midi-in %zu packet(s), feedback lit %05X seen %05X", count / 4, 0u, 0u);
    return 1;
  }
  if (strncmp(line, "trs-in", 6) == 0 && (line[6] == ' ' || line[6] == 0)) {
    verb_trs_in(line + 6);
    return 1;
  }
  return 0;
}
