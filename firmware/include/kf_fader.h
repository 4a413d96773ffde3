/* Value mappers of the faders and knobs: raw ADC counts to MIDI values through
 * averaging, hysteresis or adaptive smoothing, a trimmed window, dead zones,
 * a fixed-point response curve, an output range and pickup. */
#ifndef KF_FADER_H
#define KF_FADER_H

#include <stdbool.h>
#include <stdint.h>

#include "kc_config.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KF_JUMP = 0, KF_PICKUP = 1, KF_SCALE = 2 };

/* Pickup state of one output (a control, or a split knob's left half). */
typedef struct kf_pick {
  int32_t last_sent; /* -1: nothing sent since arming */
  uint8_t waiting, scaling;
  int32_t target; /* -1: none */
  int32_t base;   /* -1: none */
} kf_pick;

typedef struct kf_state {
  uint16_t window[8];
  uint8_t window_index;
  uint8_t sample_count;
  int32_t window_sum;
  uint16_t averaged;
  uint16_t held;
  int32_t smooth;   /* raw counts, 16.16 */
  int32_t velocity; /* 16.16 */
  uint8_t smoother_primed;
  kf_pick main, left;
  uint8_t travel, travel_primed;
  uint16_t travel_anchor;
  uint16_t normalised;
} kf_state;

typedef struct kf_params {
  uint16_t adc_max;
  uint8_t averaging;
  uint16_t low, high;
  uint16_t hysteresis;
  int32_t resolution;
  int8_t curve;
  uint32_t exponent;
  uint8_t dead_low, dead_high;
  uint8_t invert;
  uint16_t min, max;
  uint8_t max_given;
  /* Set by kf_params_fader and kf_params_pot: 2^48 / span + 1 for the trimmed window's span, which
   * turns the per-reading division by it into a multiplication for any window of that span. */
  uint16_t recip_span;
  uint64_t recip;
} kf_params;

void kf_init(kf_state* st);
void kf_params_fader(kf_params* p, const kc_config* model, const kc_control* fader, unsigned index,
                     uint16_t adc_max);
void kf_params_pot(kf_params* p, const kc_config* model, const kc_control* knob, unsigned index, uint16_t adc_max);

uint32_t kf_curve_exponent(int8_t curve);
uint32_t kf_exp2_q16(int32_t x);
uint32_t kf_apply_curve(uint32_t position, uint32_t exponent);
/* The percentage p of the unit range, p x 655.35 truncated. */
uint32_t kf_percent(uint32_t p);
uint16_t kf_full_scale(int32_t resolution);

int32_t kf_map(uint16_t position, const kf_params* p);
uint16_t kf_hysteresis(const kf_params* p);
void kf_trim(const kf_params* p, uint16_t* low, uint16_t* high);

bool kf_update(kf_state* st, uint16_t raw, const kf_params* p, int32_t* value);
bool kf_update_pot(kf_state* st, uint16_t raw, const kf_params* p, const kc_pot* knob, const kc_pot_cal* cal,
                   int32_t* value);
/* Bit 0: the main half sends, bit 1: the left half sends; both outputs hold the last values. */
int kf_update_pot_split(kf_state* st, uint16_t raw, const kf_params* p, const kc_pot* knob, const kc_pot_cal* cal,
                        int32_t* main_value, int32_t* left_value);

uint32_t kf_extra_shape(uint16_t normalised, const kc_control* mapping, uint8_t dead_low, uint8_t dead_high,
                        int8_t curve);
/* Applies dead zones in percent to a unit-range position. */
uint32_t kf_dead_zones(uint32_t u, uint8_t dead_low, uint8_t dead_high);

void kf_rearm(kf_state* st, int mode, int32_t target);
void kf_rearm_split(kf_state* st, int mode, int32_t target, int32_t left_target);

#ifdef __cplusplus
}
#endif

#endif
