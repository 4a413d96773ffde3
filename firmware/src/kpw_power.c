/*
 * Turns the USB mount and suspend flags and the time into power decisions for LEDs, display,
 * second core and clock, and returns a mask of those that changed since the last call.
 */
#include "kpw_power.h"

#include <string.h>

void kpw_init(kpw_state* s) {
  memset(s, 0, sizeof *s);
  s->core1_running = 1;
}

int kpw_update(kpw_state* s, uint8_t mounted, uint8_t suspended, uint32_t now_ms) {
  if (mounted) {
    /* Stays set until kpw_init, so a later unmount can't lead to standalone mode. */
    s->host_seen = 1;
    s->standalone = 0;
  } else if (!s->host_seen && now_ms >= KPW_STANDALONE_MS) {
    s->standalone = 1;
  }
  s->led_power_allowed = (uint8_t)(mounted || s->standalone);
  s->low_power = (uint8_t)(s->host_seen && suspended);
  kpw_state before = *s;
  s->led_supply_on = (uint8_t)(s->led_power_allowed && !s->low_power);
  s->oled_off = s->low_power;
  s->core1_running = (uint8_t)!s->low_power;
  s->clock_low = s->low_power;
  s->valid = 1;
  int changed = 0;
  if (s->led_supply_on != before.led_supply_on) changed |= KPW_LED_SUPPLY;
  if (s->oled_off != before.oled_off) changed |= KPW_OLED;
  if (s->core1_running != before.core1_running) changed |= KPW_CORE1;
  if (s->clock_low != before.clock_low) changed |= KPW_CLOCK;
  return changed;
}
