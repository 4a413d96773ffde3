// The firmware engine built for the host, doing what the page's virtual unit does on one catch-up:
// 250 virtual milliseconds after the faders and knobs moved, draining events, MIDI and keyboard
// reports every millisecond. bench/web_modules.mjs runs the same in node over korven_engine.wasm and
// prints the two side by side; alone it prints the host figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "../firmware/tests/unit_bench.hpp"
#include "ka_app.h"

namespace {

constexpr int kCatchUps = 400;
constexpr uint32_t kCatchUpMs = 250;

// The same positions the node side sets before each catch-up.
void position(int k, uint16_t raw[8]) {
  for (int c = 0; c < 8; c++) raw[c] = (uint16_t)((k * 523 + c * 311) % 4096);
}

double run_once() {
  unittest::Unit unit;
  ka_app& app = unit.app;
  uint16_t raw[8] = {};
  const uint8_t buttons[2] = {0, 0};
  uint32_t now = 0;
  uint8_t report[64], packet[8];
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kCatchUps; k++) {
    position(k, raw);
    for (uint32_t i = 0; i < kCatchUpMs; i++, now++) {
      ka_tick_1khz(&app, raw, 0, now);
      if (now % 5 == 0) ka_tick_ui(&app, buttons, now);
      while (ka_hid_event(&app, report)) {
      }
      while (ka_midi_pop(&app, packet)) {
      }
      while (ka_kbd_pop(&app, packet)) {
      }
    }
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
         kCatchUps;
}

}  // namespace

int main() {
  double best = 1e9;
  for (int run = 0; run < 5; run++) best = std::min(best, run_once());
  std::printf("native catch-up of %u ms: %.3f ms\n", kCatchUpMs, best);
  return 0;
}
