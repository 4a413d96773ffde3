/* The LED output pipeline: key colours, host and feedback colours, ambient and
 * effect layers, the pressed look, brightness and the supply-current limits, and
 * the output stage a hardware LED driver uses (gamma, dither, chain order). */
#ifndef KL_RENDER_H
#define KL_RENDER_H

#include <stdbool.h>
#include <stdint.h>

#include "kc_config.h"
#include "kfb_feedback.h"
#include "kl_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KL_FRAME_BYTES (KL_LEDS * 3)

/* The 24 key-LED colours, R, G, B each, in LED order: pads 0-15 row by row, fn 16-19, ch 20-23. */
typedef struct ka_led_frame {
  uint8_t rgb[KL_FRAME_BYTES];
} ka_led_frame;

extern const uint16_t KL_GAMMA16[256];
extern const uint8_t KL_GAMMA[256];
/* Balance weights of R, G and B. */
extern const uint16_t KL_BALANCE[3];

/* Renders the output frame and returns its estimated current in mA. `pressed` holds the keys shown
 * pressed, `flash` those pressed less than led.local_press_ms ago; a negative brightness means
 * led.brightness. Host, feedback, ambient and effects may each be absent. */
uint16_t kl_render_fx(const kc_config* config, const kc_preset* preset, uint32_t pressed, uint32_t flash,
                      const kl_host* host, const kfb_state* feedback, const ka_led_frame* ambient,
                      const ka_led_frame* effects, int32_t brightness, uint16_t budget_ma, ka_led_frame* out);
uint16_t kl_render(const kc_config* config, const kc_preset* preset, uint32_t pressed, uint32_t flash,
                   const kl_host* host, const kfb_state* feedback, int32_t brightness, uint16_t budget_ma,
                   ka_led_frame* out);

/* One colour (packed R, G, B) held under the per-LED current limit. */
uint32_t kl_limit_element(uint32_t colour);
uint16_t kl_estimate_ma(const ka_led_frame* frame);

/* Output stage of a hardware driver: gamma only, or gamma, balance and temporal dither with one
 * LED's three phase bytes; `changed` is set while a channel dithers. */
uint32_t kl_drive(uint32_t colour);
uint32_t kl_drive_dither(uint32_t colour, uint8_t phase[3], bool* changed);
/* Position in the LED chain of a key of the 4-row by 6-column key matrix. */
uint8_t kl_chain_index(uint8_t row, uint8_t column);

#ifdef __cplusplus
}
#endif

#endif
