// Runs the firmware engine in virtual time, draining its queues as the simulator does, with the UI
// tick every 5 ms (buttons, menu, OLED renders every 20 ms), and prints virtual seconds per wall
// second for: 60 s of play with every fader and knob moving and pads tapping (the home screen's
// gauge following them), 30 s in the menu with its buttons pressed, and 30 s of each of two games.
#include <chrono>
#include <cstdio>
#include <vector>

#include "../firmware/tests/unit_bench.hpp"
#include "ka_app.h"

namespace {

struct Totals {
  uint64_t packets = 0, events = 0, renders = 0;
};

// Each control sweeps end to end at its own rate (a triangle), with a little noise.
void sweep(uint32_t t, uint16_t raw[8]) {
  for (int c = 0; c < 8; c++) {
    uint32_t period = 1400 + 260 * (uint32_t)c, at = t % period;
    uint32_t tri = at < period / 2 ? at * 8190 / period : (period - at) * 8190 / period;
    int v = (int)tri + (int)((t * 7 + (uint32_t)c * 13) % 5) - 2;
    raw[c] = (uint16_t)(v < 0 ? 0 : v > 4095 ? 4095 : v);
  }
}

uint32_t tapping(uint32_t t) {
  uint32_t keys = 0;
  for (int k = 0; k < 24; k++)
    if (((t + k * 97) / 40) % 7 == 0) keys |= 1u << k;
  return keys;
}

// One virtual millisecond as korven-sim runs it.
void step(ka_app& app, const uint16_t raw[8], uint32_t keys, const uint8_t buttons[2], uint32_t t,
          Totals& n) {
  ka_tick_1khz(&app, raw, keys, t);
  if (t % 5 == 0) {
    ka_tick_ui(&app, buttons, t);
    if (app.oled.changed) {
      app.oled.changed = 0;
      n.renders++;
    }
  }
  uint8_t p[4];
  while (ka_midi_pop(&app, p)) n.packets++;
  uint8_t report[64];
  while (ka_hid_event(&app, report)) n.events++;
  uint8_t r[8];
  while (ka_kbd_pop(&app, r)) {
  }
}

void report(const char* what, uint32_t virtual_ms, double wall, const Totals& n) {
  std::printf("%s: %u virtual ms in %.3f s wall = %.0fx real time (%.2f us per ms)\n", what, virtual_ms, wall,
              virtual_ms / 1000.0 / wall, wall * 1e6 / virtual_ms);
  std::printf("  %llu MIDI packets, %llu events, %llu OLED renders\n", (unsigned long long)n.packets,
              (unsigned long long)n.events, (unsigned long long)n.renders);
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of five runs of a phase, each on a fresh unit that first plays `before` ms with the
// controls moving: the machine's other work only ever slows a run down. The phase runs one
// millisecond per call.
template <class Phase>
void bench(const char* what, uint32_t before, uint32_t ms, Phase phase) {
  double best = 1e9;
  Totals last;
  for (int run = 0; run < 5; run++) {
    unittest::Unit unit;  // boots on the factory text
    ka_app& app = unit.app;
    uint16_t raw[8];
    uint8_t idle[2] = {0, 0};
    Totals warm, n;
    for (uint32_t t = 0; t < before; t++) {
      sweep(t, raw);
      step(app, raw, 0, idle, t, warm);
    }
    auto start = Clock::now();
    for (uint32_t t = before; t < before + ms; t++) phase(app, t, n);
    double wall = since(start);
    if (wall < best) best = wall;
    last = n;
  }
  report(what, ms, best, last);
}

}  // namespace

int main() {
  bench("firmware engine, play", 0, 60000, [](ka_app& app, uint32_t t, Totals& n) {
    uint16_t raw[8];
    uint8_t idle[2] = {0, 0};
    sweep(t, raw);
    step(app, raw, tapping(t), idle, t, n);
  });
  // The menu: a long left press opens it, then a tap every 200 ms walks the items (the right button
  // now and then enters one; idle time brings it home again).
  bench("firmware engine, menu", 2000, 30000, [](ka_app& app, uint32_t t, Totals& n) {
    uint32_t at = (t - 2000) % 6000;
    uint8_t buttons[2] = {0, 0};
    if (at < 1100)
      buttons[0] = 1;
    else if (at >= 1200 && at % 200 < 60)
      buttons[(at / 1000) % 3 == 0 ? 1 : 0] = 1;
    uint16_t raw[8];
    sweep(t, raw);
    step(app, raw, 0, buttons, t, n);
  });
  // Games: BRICKS with knob 1 sweeping, then WHACK with the pads tapping.
  for (unsigned game : {KG_BRICKS, KG_WHACK}) {
    char what[48];
    std::snprintf(what, sizeof what, "firmware engine, %s", kg_name(game));
    bench(what, 2000, 30000, [game](ka_app& app, uint32_t t, Totals& n) {
      if (app.menu.state != KMENU_GAME) {
        app.menu.state = KMENU_GAME;
        kg_start(&app.menu.games, game, t);
      }
      uint16_t raw[8];
      uint8_t idle[2] = {0, 0};
      sweep(t, raw);
      step(app, raw, tapping(t) & 0xFFFF, idle, t, n);
    });
  }
  return 0;
}
