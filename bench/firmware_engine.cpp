// Runs the firmware engine for 60 virtual seconds with every fader and knob moving and pads
// tapping, draining its queues as the simulator does, and prints virtual seconds per wall second.
#include <chrono>
#include <cstdio>
#include <vector>

#include "../firmware/tests/unit_bench.hpp"
#include "ka_app.h"

int main() {
  unittest::Unit unit;  // boots on the factory text
  ka_app& app = unit.app;
  const uint32_t virtual_ms = 60000;
  uint64_t packets = 0, events = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t t = 0; t < virtual_ms; t++) {
    uint16_t raw[8];
    for (int c = 0; c < 8; c++) {
      // Each control sweeps end to end at its own rate (a triangle), with a little noise.
      uint32_t period = 1400 + 260 * (uint32_t)c, at = t % period;
      uint32_t tri = at < period / 2 ? at * 8190 / period : (period - at) * 8190 / period;
      int v = (int)tri + (int)((t * 7 + (uint32_t)c * 13) % 5) - 2;
      raw[c] = (uint16_t)(v < 0 ? 0 : v > 4095 ? 4095 : v);
    }
    uint32_t keys = 0;
    for (int k = 0; k < 24; k++)
      if (((t + k * 97) / 40) % 7 == 0) keys |= 1u << k;
    ka_tick_1khz(&app, raw, keys, t);
    uint8_t p[4];
    while (ka_midi_pop(&app, p)) packets++;
    uint8_t report[64];
    while (ka_hid_event(&app, report)) events++;
    uint8_t r[8];
    while (ka_kbd_pop(&app, r)) {
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("firmware engine: %u virtual ms in %.3f s wall = %.0fx real time (%.2f us per tick)\n",
              virtual_ms, wall, virtual_ms / 1000.0 / wall, wall * 1e6 / virtual_ms);
  std::printf("  %llu MIDI packets, %llu events, %u dropped\n", (unsigned long long)packets,
              (unsigned long long)events, app.midi.dropped);
  return 0;
}
