/* The socket server: one client at a time, its messages in, and the unit's clock paced to wall time. */
#ifndef KORVEN_SIM_SERVER_H
#define KORVEN_SIM_SERVER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include "sim.h"

#define SIM_RXBUF_SIZE 70000

typedef struct sim_server {
  int listen_fd;
  /* What arrived from the client and is not a whole message yet. */
  uint8_t rxbuf[SIM_RXBUF_SIZE];
  size_t rxlen;
  /* Wall time and virtual time when serving began. */
  struct timeval start;
  uint32_t vstart;
} sim_server;

/* Listens on the Unix socket at unix_path, or on host and port; 0 (after a message) when it cannot. */
int serve_listen(sim_server* s, sim_world* w, const char* host, int port, const char* unix_path);
/* Serves until "quit", or until the parent is gone when one is given (not 0). */
void serve_run(sim_server* s, sim_world* w, pid_t parent);

#endif
