/* Light under the key colours: the ambient frame (patterns, the showcase, scene
 * sequences, light-code formulas), the effects frame of key-press ripples,
 * crosses and afterglows, and the boot animation. */
#ifndef KE_EFFECTS_H
#define KE_EFFECTS_H

#include <stdbool.h>
#include <stdint.h>

#include "kc_config.h"
#include "ke_clock.h"
#include "kl_render.h"
#include "klc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KE_EVENTS 16
#define KE_SCENES 14
#define KE_RIM 12
#define KE_BOOT_MS 1400u

/* Key geometry in position units, y upward. */
extern const int16_t COL_X[4];
extern const int16_t PAD_ROW_Y[4];
#define KE_FN_Y (-45)
#define KE_CH_Y (-160)

/* round(255 x (1 - cos(2 pi k / 256)) / 2): 0 at 0, 255 at 128. */
extern const uint8_t RAISED_COS[256];
/* The 12 outer pads clockwise from the top-left. */
extern const uint8_t RIM[KE_RIM];

typedef struct ke_scene_light {
  kc_ambient ambient;
  kc_effect effect;
} ke_scene_light;

/* The showcase's scenes and the ambient shown while led.demo is on. */
extern const ke_scene_light SCENES[KE_SCENES];
extern const kc_ambient DEMO_LIGHT;

typedef struct ke_event {
  uint8_t key;
  uint8_t released;
  uint32_t time;
} ke_event;

/* The last presses and releases that may still animate. */
typedef struct ke_state {
  ke_event events[KE_EVENTS];
  uint8_t head;
  uint8_t count;
} ke_state;

void ke_init(ke_state* state);
void ke_clear(ke_state* state);
/* A press or release of a key; recorded only when the effect it starts draws it. Without a
 * preset it is recorded as ke_note does. */
void ke_note_for(ke_state* state, const kc_preset* preset, uint8_t key, bool released, uint32_t now_ms);
/* Records unconditionally; when full the oldest goes. */
void ke_note(ke_state* state, uint8_t key, bool released, uint32_t now_ms);
bool ke_busy(const ke_state* state, const kc_preset* preset, uint32_t now_ms);
void ke_render(const ke_state* state, const kc_preset* preset, uint32_t now_ms, ka_led_frame* effects);

/* The preset's ambient, scene sequence or formula; false when it has none. */
bool ke_light_clocked(const kc_preset* preset, uint32_t now_ms, const ke_clock* clock, ka_led_frame* frame);
bool ke_light(const kc_preset* preset, uint32_t now_ms, ka_led_frame* frame);
/* One ambient record of kinds 1 to 9. */
bool ke_ambient_clocked(const kc_ambient* ambient, uint32_t now_ms, const ke_clock* clock,
                        ka_led_frame* frame);
bool ke_ambient(const kc_ambient* ambient, uint32_t now_ms, ka_led_frame* frame);

/* The light-code inputs of one LED. */
void ke_code_inputs(uint8_t led, uint32_t now_ms, klc_inputs* inputs);
/* Distance between two keys in position units. */
uint16_t ke_distance(uint8_t a, uint8_t b);
/* The boot animation at t ms after its start; false from KE_BOOT_MS on, leaving the frame alone. */
bool ke_boot(uint32_t t_ms, ka_led_frame* frame);

#ifdef __cplusplus
}
#endif

#endif
