/* The console and scenario verbs: one line at a time, from a scenario file or the client. */
#ifndef KORVEN_SIM_VERBS_H
#define KORVEN_SIM_VERBS_H

#include "sim.h"

enum { VERB_GO_ON = 0, VERB_QUIT = 1 };

/* VERB_QUIT after "quit": the caller ends the program in order. */
int process_control(sim_world* w, const char* line);

#endif
