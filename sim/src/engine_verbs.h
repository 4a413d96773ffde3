/* The control-surface engine inside korven-sim: the simulated controls, converter, USB and power
 * state, the virtual millisecond that drives the unit with them, and the console verbs that move
 * them. engine_boot (re)boots the unit; engine_verb is asked before a line is given up on. */
#ifndef KORVEN_SIM_ENGINE_VERBS_H
#define KORVEN_SIM_ENGINE_VERBS_H

#include <stdint.h>

#include "ka_app.h"
#include "kadc.h"
#include "kpw_power.h"

struct sim_world;

/* A channel moved linearly from "from" at start to "to" at end (virtual milliseconds). */
typedef struct engine_sweep {
  int active;
  uint16_t from, to;
  uint32_t start, end;
} engine_sweep;

/* The latency verb's ramp of one channel, at nanosecond times. */
typedef struct engine_ramp {
  int active, channel;
  int64_t start_ns, duration_ns;
  uint16_t from, to;
} engine_ramp;

enum { ADC_SINGLE = 0, ADC_BOX = 1, ADC_WINDOW = 2 };

/* The 24 keys, then the left and right button. */
#define ENGINE_PRESSABLES (KC_KEYS + 2)

/* Edges given to a key or button that wait for the one before to stand its time: how many (each turns
 * the level over), and the virtual millisecond from which the next may apply. */
typedef struct engine_edges {
  uint32_t waiting;
  uint32_t next_at;
} engine_edges;

typedef struct sim_engine {
  uint16_t level[KA_CONTROLS];
  engine_sweep sweeps[KA_CONTROLS];
  engine_ramp ramp;
  uint16_t noise_amp;
  double ripple_amp, ripple_hz;
  uint32_t key_bits;
  uint8_t buttons[2];
  engine_edges edges[ENGINE_PRESSABLES];
  /* Which pressables have edges waiting (bit per entry of edges). */
  uint32_t edges_waiting;
  uint8_t usb_mounted, usb_suspended;
  /* The current class the host's port advertises on the CC pins: 0 none, 1 default, 2 1.5 A, 3 3 A. */
  uint8_t usb_cc;
  kpw_state power;
  /* The multiplexed converter: a ring of conversion words written round-robin, read once a millisecond. */
  int adc_mode;
  int adc_stopped;
  kadc_word vring[KADC_RING];
  uint32_t vcount;
  int next_input;
  int64_t next_conv_ns;
  kadc_ring_state ring_reader;
  kadc_word conv[KADC_RING];
  uint32_t conv_total;
  kadc_filter vfilter;
  uint16_t last_raw[KA_CONTROLS];
} sim_engine;

/* Controls at 0, the bus mounted, the window converter; the power model starts at time 0. */
void engine_init(sim_engine* e);
/* Boots the unit (again) as the harness stands: true when stored settings were loaded. The power
 * model carries on unchanged; the converter restarts. */
int engine_boot(struct sim_world* w, const char* serial);
/* One virtual millisecond: the unit's ticks (unless the jitter leaves one out or core 1 is parked),
 * then what they put out. */
void engine_step_ms(struct sim_world* w);
/* 1 when the line was one of the engine's verbs. */
int engine_verb(struct sim_world* w, const char* line);

void engine_inputs(struct sim_world* w, uint32_t now, uint16_t raw[KA_CONTROLS], uint32_t* keys);
/* The conversion words of this millisecond (null in single mode) and the running count, for a capture. */
const kadc_word* engine_conversions(const sim_engine* e, uint32_t* total);
int engine_led_supply_on(const sim_engine* e);
int engine_oled_on(const sim_engine* e);

#endif
