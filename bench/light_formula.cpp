// Runs the unit's light code (compiled formula on its stack machine) for the 24 key LEDs
// over many frames and prints microseconds per frame. The page's preview benchmark
// (bench/editor_preview.mjs) runs it to set its own figure beside the unit's.
#include <chrono>
#include <cstdio>

#include "klc.h"

int main(int argc, char** argv) {
  const char* formula = argc > 1 ? argv[1] : "clamp(noise(t * 2 + u * 3) * 1.4 - v)";
  klc_program program;
  int16_t at = 0;
  if (!klc_compile(formula, &program, &at)) {
    std::printf("formula refused at %d: %s\n", at, formula);
    return 1;
  }
  // Key positions in mm from the middle of the pads, as 16.16 values.
  static const int32_t kColumnX[4] = {-84, -28, 28, 84};
  static const int32_t kPadY[4] = {151, 107, 63, 19};
  klc_inputs in[24];
  for (int led = 0; led < 24; led++) {
    int column = led < 16 ? led % 4 : (led - 16) % 4;
    int row = led < 16 ? led / 4 : led < 20 ? 4 : 5;
    int32_t y = led < 16 ? kPadY[led / 4] : led < 20 ? -45 : -160;
    in[led].x = kColumnX[column] * 32768;
    in[led].y = (y - 85) * 32768;
    in[led].r = klc_isqrt64((uint64_t)((int64_t)in[led].x * in[led].x + (int64_t)in[led].y * in[led].y));
    in[led].a = klc_angle(in[led].x, in[led].y);
    in[led].u = column * 65536 / 3;
    in[led].v = (5 - row) * 65536 / 5;
    in[led].i = led * 65536;
  }
  const int frames = 200000;
  volatile int64_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; f++) {
    int32_t t = (int32_t)((int64_t)(f * 15 % 3600000) * 65536 / 1000);
    int64_t sum = 0;
    for (int led = 0; led < 24; led++) {
      in[led].t = t;
      sum += klc_run(&program, &in[led]);
    }
    sink = sink + sum;
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("light code (unit's, host build): %.3f us per 24-key frame: %s\n", us / frames, formula);
  return 0;
}
