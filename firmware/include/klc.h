/* Light code: formulas of an ambient light compiled to a byte program that a
 * small 16.16 fixed-point stack machine runs once per key LED. */
#ifndef KLC_H
#define KLC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KLC_MAX_OPS 64
#define KLC_MAX_CONSTANTS 16
#define KLC_MAX_TEXT 120
#define KLC_MAX_DEPTH 16
#define KLC_MAX_HEAVY 8

enum {
  KLC_X = 1, KLC_Y, KLC_R, KLC_A, KLC_U, KLC_V, KLC_T, KLC_I,
  KLC_ADD = 16, KLC_SUB, KLC_MUL, KLC_DIV, KLC_MOD, KLC_NEG, KLC_LT, KLC_GT,
  KLC_SIN = 32, KLC_COS, KLC_WAVE, KLC_FRACT, KLC_FLOOR, KLC_ABS, KLC_SQRT, KLC_TRI, KLC_NOISE, KLC_HASH,
  KLC_MIN, KLC_MAX, KLC_CLAMP, KLC_STEP, KLC_SMOOTH, KLC_MIX,
  KLC_CONST = 0x80
};

typedef struct klc_program {
  uint8_t length; /* 0: no program */
  uint8_t constants_used;
  uint8_t ops[KLC_MAX_OPS];
  int32_t constants[KLC_MAX_CONSTANTS];
} klc_program;

/* The inputs of one run, 16.16 each, in the order of the push codes 1 to 8. */
typedef struct klc_inputs {
  int32_t x, y, r, a, u, v, t, i;
} klc_inputs;

/* Compiles a NUL-terminated formula; on failure *error_pos (if given) gets the
 * index of the character where compiling stopped. */
bool klc_compile(const char* text, klc_program* program, int16_t* error_pos);
int32_t klc_run(const klc_program* program, const klc_inputs* inputs);

/* A program taken apart once for a fixed set of LEDs whose inputs differ only in t: what depends on
 * the LED alone is kept per LED, what depends on t alone runs once per frame, and only the rest runs
 * per LED. Its results equal klc_run's for the same inputs. */
#define KLC_LANES 24

typedef struct klc_step {
  uint8_t op, a, b, c; /* operands: value slots */
  uint8_t slot;        /* where the result goes */
} klc_step;

typedef struct klc_plan {
  klc_program source;
  uint8_t made, broken, lanes, result;
  uint8_t timed_count, per_led_count;
  klc_step timed[KLC_MAX_OPS];   /* t itself and what depends on t alone */
  klc_step per_led[KLC_MAX_OPS]; /* what depends on t and the LED */
  int32_t value[KLC_MAX_OPS][KLC_LANES];
} klc_plan;

/* Whether the plan was made from this program. */
bool klc_plan_fits(const klc_plan* plan, const klc_program* program);
/* The inputs' t is ignored; count is at most KLC_LANES. */
void klc_plan_make(klc_plan* plan, const klc_program* program, const klc_inputs* leds, unsigned count);
/* One result per LED for the time t. */
void klc_plan_run(klc_plan* plan, int32_t t, int32_t* out);

/* The per-LED inputs: position x, y (16.16), radius and angle in turns. */
int32_t klc_isqrt64(uint64_t v);
int32_t klc_angle(int32_t x, int32_t y);
int32_t klc_sin(int32_t a);

#ifdef __cplusplus
}
#endif

#endif
