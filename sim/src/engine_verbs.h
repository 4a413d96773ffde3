/* The control-surface engine inside korven-sim: the simulated controls, USB
 * and power state, and the console verbs that move them. The harness calls
 * engine_power_start once, engine_boot whenever the unit (re)boots, engine_inputs
 * from its 1 kHz step and engine_verb before it gives up on a line. */
#ifndef KORVEN_SIM_ENGINE_VERBS_H
#define KORVEN_SIM_ENGINE_VERBS_H

#include <stdint.h>

#include "ka_app.h"
#include "kadc.h"

/* After ka_init and before ka_load: the fresh record learns the USB state; the converter restarts. */
void engine_boot(void);
void engine_power_start(void);
/* While the power model parks core 1 nothing of the engine runs and the converter stops. */
int engine_core1_parked(void);
void engine_adc_stop(void);
/* 1 when the line was one of the engine's verbs. */
int engine_verb(const char* line);

ka_app* engine_unit(void);
void engine_inputs(uint32_t now, uint16_t raw[KA_CONTROLS], uint32_t* keys, uint8_t buttons[2]);
void engine_buttons(uint8_t out[2]);
/* The conversion words of this millisecond (null in single mode) and the running count, for a capture. */
const kadc_word* engine_conversions(uint32_t* total);
int engine_led_supply_on(void);
int engine_oled_on(void);

#endif
