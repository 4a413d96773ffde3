// Times the engine's LED render: one worst-case frame (a light-code ambient, 16 live two-colour
// ripples, host and pulsing feedback colours, a budget that forces the frame search) beside a plain
// idle-colour frame, then the engine's virtual seconds per wall second with lights animating.
#include <chrono>
#include <cstdio>

#include "../firmware/src/ka_internal.h"
#include "../firmware/tests/unit_bench.hpp"
#include "ka_app.h"

namespace {

// The heaviest formula the compiler takes: eight heavy operations, deep nesting.
const char kFormula[] =
    "smooth(0.2, 0, abs(u - tri(t / 3))) * noise(x / 9 + t) + sqrt(r / 40) % 1 + mix(v, wave(a + t), "
    "step(0.5, fract(i / 7)))";

// One render per engine millisecond, as the engine renders: a repeated render of one and the same
// moment would find every layer as it left it.
double micros_per_render(ka_app& app, int rounds) {
  volatile uint16_t sink = 0;
  const uint32_t from = app.now;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) {
    app.now = from + (uint32_t)i % 2000;
    sink = (uint16_t)(sink + ka_render_leds(&app, 0));
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  app.now = from;
  return s * 1e6 / rounds;
}

// Virtual seconds per wall second over 60 virtual seconds, pads tapped in turn.
double engine_speed(ka_app& app, uint32_t from) {
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  const uint32_t virtual_ms = 60000;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t t = from; t < from + virtual_ms; t++) {
    uint32_t keys = 0;
    for (int k = 0; k < 16; k++)
      if (((t + (uint32_t)k * 37) / 30) % 9 == 0) keys |= 1u << k;
    ka_tick_1khz(&app, raw, keys, t);
    uint8_t buf[64];
    while (ka_midi_pop(&app, buf)) {
    }
    while (ka_hid_event(&app, buf)) {
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return virtual_ms / 1000.0 / wall;
}

}  // namespace

int main() {
  unittest::Unit plain;  // factory text: idle colours only
  plain.app.now = 1000;

  unittest::Unit worst;
  ka_app& app = worst.app;
  kc_config m = app.link.live;
  kc_preset& p = m.preset[0];
  if (!klc_compile(kFormula, &p.code, nullptr)) {
    std::puts("formula refused");
    return 1;
  }
  p.ambient.kind = KC_AMBIENT_CODE;
  p.effect.kind = KC_EFFECT_RIPPLE;
  p.effect.color_given = p.effect.color2_given = 1;
  p.effect.color = {255, 255, 255};
  p.effect.color2 = {0, 64, 255};
  p.effect.speed = 40;
  p.effect.width = 100;
  p.effect.decay_ms = 5000;
  m.brightness = 100;
  m.current_budget_ma = 100;
  m.palette_base = KC_PALETTE_RGB;
  kc_palette_fill(&m, nullptr);
  for (int k = 0; k < 24; k++) {
    p.key[k].channel = 0;
    p.key[k].fb_map = KC_FBMAP_PALETTE;
  }
  worst.set_model(m);
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  ka_tick_1khz(&app, raw, 0, 0);
  for (uint8_t k = 0; k < 16; k++) ke_note_for(&app.press, &app.working, k, false, 1);
  for (uint8_t led = 16; led < 20; led++) kl_host_set(&app.link.leds, led, 0x00FF00, 1);
  for (uint8_t k = 20; k < 24; k++) {
    uint8_t on[4] = {0x09, 0x90, kc_default_note(k), 100};  // a marked palette index: pulses
    ka_midi_in(&app, on);
  }
  app.now = 1000;
  app.feedback.level = 200;

  const int rounds = 20000;
  double idle = micros_per_render(plain.app, rounds);
  double heavy = micros_per_render(app, rounds);
  std::printf(
      "render_leds: worst case %.2f us, idle colours %.2f us (%d renders each; goal: worst under 20 us)\n",
      heavy, idle, rounds);
  std::printf(
      "  worst-case frame: %u ripples live, host mask %06X, feedback lit %06X, %u mA of a %u mA budget\n",
      app.press.count, (unsigned)app.link.leds.mask, (unsigned)app.feedback.lit, ka_render_leds(&app, 0),
      app.link.led_budget_ma);

  // The whole engine with lights animating, pads tapped all the time: preset 8 of the factory text
  // (a wave ambient and two-colour ripples), then the worst-case frame above throughout.
  unittest::Unit typical;
  typical.app.link.live.active_preset = 8;
  double x_typical = engine_speed(typical.app, 2000);
  double x_worst = engine_speed(app, 2000);
  std::printf(
      "engine with lights animating: %.0fx real time with preset 8's wave and ripples, %.0fx with the "
      "worst-case frame (goal: 1000x)\n",
      x_typical, x_worst);
  return 0;
}
