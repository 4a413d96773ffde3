/* The host's hold on the key LEDs: colours and brightness set by host commands,
 * released by the host or by its time-out. */
#ifndef KL_HOST_H
#define KL_HOST_H

#include <stdbool.h>
#include <stdint.h>

#include "kc_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KL_LEDS 24

typedef struct kl_host {
  uint8_t active;
  uint32_t mask;
  uint8_t live[KL_LEDS * 3];
  uint32_t last_ms;
  uint8_t staging[KL_LEDS * 3];
  int16_t brightness;
} kl_host;

void kl_host_init(kl_host* host);
void kl_host_set(kl_host* host, uint8_t index, uint32_t color, uint32_t now_ms);
void kl_host_frame(kl_host* host, uint8_t first, const uint8_t* rgb, uint8_t count, bool last,
                   uint32_t now_ms);
void kl_host_release(kl_host* host);
void kl_host_brightness(kl_host* host, int16_t value, uint32_t now_ms);
int32_t kl_host_brightness_of(const kl_host* host, const kc_config* config);
void kl_host_tick(kl_host* host, const kc_config* config, uint32_t now_ms);

#ifdef __cplusplus
}
#endif

#endif
