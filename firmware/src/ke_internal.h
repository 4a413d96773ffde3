/* Helpers shared by the ke_ sources. */
#ifndef KE_INTERNAL_H
#define KE_INTERNAL_H

#include <stdint.h>

#include "kc_config.h"
#include "kl_render.h"

int32_t ke_key_x(uint8_t led);
int32_t ke_key_y(uint8_t led);
/* Distance from the pad grid's centre, for the out and in directions. */
int32_t ke_centre_distance(uint8_t led);
/* Per channel (color2 x (255 - m) + color x m) / 255: m = 255 gives color. */
uint32_t ke_blend(kc_rgb color, kc_rgb color2, uint32_t m);
void ke_put(ka_led_frame* frame, unsigned led, uint32_t colour);
/* Key-to-key distances, as ke_distance gives them. */
extern const uint16_t KE_DISTANCE[KL_LEDS][KL_LEDS];

/* A level from a product of two 8-bit levels; below 8 it is dark. */
static inline uint32_t ke_level_floor(uint32_t product) {
  return product < 2040 ? 0 : product / 255;
}

#endif
