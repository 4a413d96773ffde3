/*
 * Holds the LED colours and brightness a host has sent, until it releases them or falls silent for
 * too long.
 */
#include "kl_host.h"

#include <string.h>

void kl_host_init(kl_host* host) {
  memset(host, 0, sizeof *host);
  host->brightness = -1;
}

void kl_host_set(kl_host* host, uint8_t index, uint32_t color, uint32_t now_ms) {
  if (index >= KL_LEDS) return;
  /* Single LEDs bypass staging, so the next completed frame overwrites them. */
  host->live[3 * index] = (uint8_t)color;
  host->live[3 * index + 1] = (uint8_t)(color >> 8);
  host->live[3 * index + 2] = (uint8_t)(color >> 16);
  host->mask |= 1u << index;
  host->active = 1;
  host->last_ms = now_ms;
}

void kl_host_frame(kl_host* host, uint8_t first, const uint8_t* rgb, uint8_t count, bool last,
                   uint32_t now_ms) {
  /* Entries past the last LED are cut off to keep the copy inside staging. */
  if (count > 0 && first < KL_LEDS) {
    unsigned n = count < KL_LEDS - first ? count : (unsigned)(KL_LEDS - first);
    memcpy(host->staging + 3 * first, rgb, 3 * n);
  }
  if (!last) return;
  /* The staging frame is kept: LEDs left out of later frames keep their colours. */
  memcpy(host->live, host->staging, sizeof host->live);
  host->mask = 0xFFFFFFu;
  host->active = 1;
  host->last_ms = now_ms;
}

void kl_host_release(kl_host* host) {
  host->active = 0;
  host->mask = 0;
  host->brightness = -1;
}

void kl_host_brightness(kl_host* host, int16_t value, uint32_t now_ms) {
  host->brightness = value;
  /* A negative value withdraws the override without switching the host on, yet still renews the
     timeout. */
  if (value >= 0) host->active = 1;
  host->last_ms = now_ms;
}

int32_t kl_host_brightness_of(const kl_host* host, const kc_config* config) {
  return host->active == 1 && config->host_control ? host->brightness : -1;
}

void kl_host_tick(kl_host* host, const kc_config* config, uint32_t now_ms) {
  /* Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. A timeout of
     0 means none. */
  if (host->active == 1 && config->host_timeout_ms != 0 && now_ms - host->last_ms >= config->host_timeout_ms)
    kl_host_release(host);
}
