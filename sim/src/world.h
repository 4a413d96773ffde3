/* Making and ending a world. */
#ifndef KORVEN_SIM_WORLD_H
#define KORVEN_SIM_WORLD_H

#include "sim.h"

/* A world at time 0 that logs to standard output; null when there is no memory for one. */
sim_world* sim_world_new(void);
/* Closes the flash file and a log file. */
void sim_world_free(sim_world* w);

#endif
