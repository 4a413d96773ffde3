/*
 * Makes a world as one zeroed block whose parts are handed pointers into it, and releases it.
 */
#include "world.h"

#include <stdlib.h>
#include <string.h>

static void report_to_log(void* ctx, const char* line) {
  logline((const sim_clock*)ctx, "%s", line);
}

sim_world* sim_world_new(void) {
  sim_world* w = (sim_world*)calloc(1, sizeof *w);
  if (!w) return NULL;
  w->lcg = 12345;
  w->hid_seq = 1;
  strcpy(w->oled_dir, ".");
  strcpy(w->scenario_dir, ".");
  /* Zero from calloc would be a valid descriptor. */
  w->flash.fd = -1;
  output_init(&w->out, &w->clock, &w->unit);
  engine_init(&w->engine);
  unit_init(&w->unit, report_to_log, &w->clock);
  return w;
}

void sim_world_free(sim_world* w) {
  if (!w) return;
  flash_file_close(&w->flash);
  /* Standard output belongs to the whole process, so it stays open. */
  if (w->clock.log && w->clock.log != stdout) fclose(w->clock.log);
  free(w);
}
