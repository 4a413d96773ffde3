/* What the ka_ sources share inside the engine. */
#ifndef KA_INTERNAL_H
#define KA_INTERNAL_H

#include "ka_app.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The status reply's USB-C class and effective LED budget. */
void ka_publish_budget(ka_app* app);
/* led.demo, or the menu's override of it. */
bool ka_demo_on(const ka_app* app);
/* The preset record that lights use: the light preset chosen by programme change, else the
 * working preset. */
kc_preset* ka_light_record(ka_app* app);
/* Layers the effects, ambient, host and feedback colours into the LED frame; returns its current. */
uint16_t ka_render_leds(ka_app* app, uint32_t keys);
/* The LED refresh of the 1 kHz tick. */
void ka_lights_tick(ka_app* app);

#ifdef __cplusplus
}
#endif

#endif
