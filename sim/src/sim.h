/* korven-sim's world: the clock and log, the jitter and its generator, the folders, the connection to
 * the client, the engine and the unit. main makes one (world.h) and hands it down; a test makes a
 * fresh one. The files stand in layers and call only those below them: main, server, verbs, engine
 * verbs, output, unit, and under them the log, the flash file and the image writers. */
#ifndef KORVEN_SIM_H
#define KORVEN_SIM_H

#include <stdint.h>

#include "engine_verbs.h"
#include "flashfile.h"
#include "log.h"
#include "output.h"
#include "sim_path.h"
#include "unit.h"

#define SIM_DEFAULT_SERIAL "SIM0000000000001"

typedef struct sim_world {
  sim_clock clock;
  /* Leave out a tick now and then, so now_ms jumps by 2 to jitter ms (core 1 held up). */
  int jitter;
  unsigned skipped;
  /* The one generator behind the jitter and the ADC noise. */
  uint32_t lcg;
  /* As a shipped image: INPUT_INJECT does not answer the panel's questions. */
  int shipping_image;
  /* The number of the harness's own next request: "hid" and "diag" move it on. */
  uint8_t hid_seq;
  char oled_dir[SIM_PATH_MAX];
  /* Relative file names in a scenario are the scenario's folder's. */
  char scenario_dir[SIM_PATH_MAX];
  sim_output out;
  sim_engine engine;
  sim_flash_file flash;
  sim_unit unit;
} sim_world;

#endif
