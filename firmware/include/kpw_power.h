/* Power states of a USB-powered unit: LED supply, OLED, the engine core and the
 * system clock follow USB mount and suspend. */
#ifndef KPW_POWER_H
#define KPW_POWER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KPW_STANDALONE_MS 3000

enum { KPW_LED_SUPPLY = 1, KPW_OLED = 2, KPW_CORE1 = 4, KPW_CLOCK = 8 };

typedef struct kpw_state {
  uint8_t led_power_allowed, low_power, host_seen, standalone, valid;
  uint8_t led_supply_on, oled_off, core1_running, clock_low;
} kpw_state;

void kpw_init(kpw_state* s);
/* Bit mask of the outputs that changed (KPW_LED_SUPPLY ...). */
int kpw_update(kpw_state* s, uint8_t mounted, uint8_t suspended, uint32_t now_ms);

#ifdef __cplusplus
}
#endif

#endif
