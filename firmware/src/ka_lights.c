/* The LED side of the engine: when to render, and the layers render_leds hands to
 * the LED pipeline. */
#include <string.h>

#include "ka_internal.h"

/* Works out on each tick whether the LED frame is out of date and, if it is, builds a new one.
   ka_lights_tick compares the flash mask, demo state and effect activity with what the last pass
   stored in app, sets leds_dirty on a difference or when an animation step is due, then calls
   ka_render_leds. That fills an effects layer and an ambient layer, lets the boot picture, level
   screen or a game replace them, and hands both to kl_render_fx. Both functions take their preset
   from ka_light_record, so the timing and the picture follow the same record. */
#define ANIMATE_MS 10u
#define AMBIENT_MS 20u
#define REFRESH_MS 50u

/* The LED level screen's test pattern: one colour per column, column 1 blinking. */
static const uint32_t COLUMN[4] = {0xFFFFFF, 0x288CFF, 0xAAC828, 0xFF6E3C};

bool ka_demo_on(const ka_app* app) {
  /* Only 0 and 1 override; with any other value the stored setting decides. */
  if (app->demo_override == 0 || app->demo_override == 1) return app->demo_override == 1;
  return app->link.live.demo != 0;
}

kc_preset* ka_light_record(ka_app* app) {
  uint8_t p = app->light_preset;
  /* light_preset counts from 1, so 3 picks preset[2]; 0 or a number above KC_PRESETS falls back to
     the working preset. */
  if (app->link.live.light_channel && p >= 1 && p <= KC_PRESETS) return &app->link.live.preset[p - 1];
  return &app->working;
}

/* Keys to show in their pressed colour: with `flash`, only within led.local_press_ms of the press. */
static uint32_t flash_mask(const ka_app* app, uint32_t keys) {
  const kc_config* m = &app->link.live;
  if (m->local_press != KC_LOCAL_FLASH) return keys;
  uint32_t mask = 0;
  /* only the keys held */
  for (uint32_t held = keys & ((1u << KC_KEYS) - 1u); held; held &= held - 1) {
#if defined(__GNUC__)
    unsigned k = (unsigned)__builtin_ctz(held);
#else
    unsigned k = 0;
    while (!(held & (1u << k))) k++;
#endif
    /* The unsigned difference stays right when the millisecond counter wraps. With local_press_ms
       at 150, a key pressed at 1000 shows up to 1149. */
    if (app->now - app->press_time[k] < m->local_press_ms) mask |= 1u << k;
  }
  return mask;
}

static void put(ka_led_frame* f, unsigned led, uint32_t colour) {
  /* The lowest byte is stored first: 0x288CFF becomes FF, 8C, 28. */
  f->rgb[3 * led] = (uint8_t)colour;
  f->rgb[3 * led + 1] = (uint8_t)(colour >> 8);
  f->rgb[3 * led + 2] = (uint8_t)(colour >> 16);
}

static void test_pattern(const ka_app* app, ka_led_frame* f) {
  uint32_t at = app->now % 2000;
  /* Column 1 goes dark twice in every 2 s, at 0-119 ms and 240-359 ms. */
  bool blink = at < 120 || (at >= 240 && at < 360);
  for (unsigned k = 0; k < KC_KEYS; k++) {
    unsigned column = k < 16 ? k % 4 : (k - 16) % 4;
    put(f, k, column == 0 && blink ? 0 : COLUMN[column]);
  }
}

static int32_t brightness_now(const ka_app* app) {
  /* A negative value means unset, so a level being tried on the fader wins over the override, and
     that over the host's brightness. */
  if (app->level_preview >= 0) return app->level_preview;
  if (app->brightness_override >= 0) return app->brightness_override;
  return kl_host_brightness_of(&app->link.leds, &app->link.live);
}

uint16_t ka_render_leds(ka_app* app, uint32_t keys) {
  kd_state* l = &app->link;
  const kc_config* m = &l->live;
  ka_publish_budget(app);
  app->flash_mask = flash_mask(app, keys);
  uint32_t pressed = keys;
  for (unsigned k = 0; k < KC_KEYS; k++)
    if (app->working.key[k].mode == KC_KEY_SHIFT) pressed &= ~(1u << k);
  /* Shift keys show as pressed by the key engine's shift mask, not by their own contact, which the
     loop has just removed. */
  pressed |= app->keys.shift;

  kc_preset* record = ka_light_record(app);
  bool demo = ka_demo_on(app);
  if (demo) {
    /* The demo borrows the record itself, which may be a stored preset, so both fields must be put
       back straight after ke_render. */
    kc_effect effect = record->effect;
    kc_ambient ambient = record->ambient;
    record->effect.kind = KC_EFFECT_RIPPLE;
    record->ambient = DEMO_LIGHT;
    ke_render(&app->press, record, app->now, &app->effects_layer);
    record->effect = effect;
    record->ambient = ambient;
  } else {
    ke_render(&app->press, record, app->now, &app->effects_layer);
  }

  bool filled = false;
  if (app->boot_running) {
    filled = true;
    /* boot_start may still lie ahead; the signed difference is then negative and the layer stays
       black until it is reached. */
    if ((int32_t)(app->now - app->boot_start) < 0)
      memset(app->ambient_layer.rgb, 0, sizeof app->ambient_layer.rgb);
    else if (!ke_boot(app->now - app->boot_start, &app->ambient_layer)) {
      app->boot_running = 0;
      /* The boot picture has ended, so this same frame already gets the normal ambient light. */
      filled = false;
    }
  }
  if (app->level_screen) {
    test_pattern(app, &app->ambient_layer);
    /* The pattern goes into both layers so that no key effect covers it. */
    app->effects_layer = app->ambient_layer;
    filled = true;
  }

  if (app->in_game && !app->boot_running) {
    kg_leds(&app->menu.games, app->now, app->ambient_layer.rgb);
    memset(app->effects_layer.rgb, 0, sizeof app->effects_layer.rgb);
    return kl_render_fx(m, record, 0, 0, NULL, NULL, &app->ambient_layer, &app->effects_layer,
                        app->brightness_override, l->led_budget_ma, &app->leds);
  }

  ke_clock_refresh(&app->clock, app->now);
  bool ambient = filled;
  if (!filled)
    ambient = demo ? ke_ambient(&DEMO_LIGHT, app->now, &app->ambient_layer)
                   : ke_light_clocked(record, app->now, &app->clock, &app->ambient_layer);
  return kl_render_fx(m, record, pressed, app->flash_mask, &l->leds, &app->feedback,
                      ambient ? &app->ambient_layer : NULL, &app->effects_layer, brightness_now(app),
                      l->led_budget_ma, &app->leds);
}

void ka_lights_tick(ka_app* app) {
  kd_state* l = &app->link;
  uint32_t keys = app->keys.debounced;
  if (flash_mask(app, keys) != app->flash_mask) app->leds_dirty = 1;
  bool demo = ka_demo_on(app);
  const kc_preset* record = ka_light_record(app);
  bool busy = ke_busy(&app->press, record, app->now);
  bool animating = busy || app->boot_running || app->level_screen || app->in_game;
  bool ambient = demo || record->ambient.kind != KC_AMBIENT_NONE;
  uint32_t since = app->now - app->last_led_render;
  /* When an effect ends, one more render is needed to clear its last picture. */
  if ((app->effects_busy && !busy) || demo != app->demo_last || (animating && since >= ANIMATE_MS) ||
      (ambient && since >= AMBIENT_MS))
    app->leds_dirty = 1;
  app->effects_busy = busy;
  app->demo_last = demo;
  if (busy) l->last_activity_ms = app->now;
  if (!app->leds_dirty && since < REFRESH_MS) return;

  bool moving = animating || ambient;
  /* The gap counts only if the previous render was moving too; otherwise the slow idle refresh
     would register as a late frame. */
  if (moving && app->led_animating) {
    uint16_t gap = since > 65535 ? 65535 : (uint16_t)since;
    if (gap > l->diag.frame_gap_max_ms) l->diag.frame_gap_max_ms = gap;
  }
  app->last_led_render = app->now;
  app->led_animating = moving;
  app->led_ma = ka_render_leds(app, keys);
  if (app->led_supply_off) {
    memset(app->leds.rgb, 0, sizeof app->leds.rgb);
    /* The current is estimated again because the frame is now black. */
    app->led_ma = kl_estimate_ma(&app->leds);
  }
  app->leds_dirty = 0;
}
