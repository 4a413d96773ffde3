/* What leaves korven-sim: the log lines of what the unit put out, and the messages for the connected
 * client, queued behind each other. Replies, events and MIDI may not be lost (a client that lets them
 * pile up loses its connection); a picture that finds the queue full is sent again whole later. */
#ifndef KORVEN_SIM_OUTPUT_H
#define KORVEN_SIM_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#include "log.h"
#include "unit.h"

/* Message types on the socket: a type byte, a little-endian length and the body. */
enum { MSG_REPORT = 1, MSG_REPLY = 2, MSG_MIDI = 3, MSG_CONSOLE = 4, MSG_OLED = 6, MSG_LEDS = 7 };

#define SIM_TXQ_SIZE 0x20000
enum { OWE_LEDS = 1, OWE_OLED = 2 };

typedef struct sim_output {
  sim_clock* clock;
  sim_unit* unit;
  /* The connected client, -1 while there is none. */
  int client_fd;
  uint8_t txq[SIM_TXQ_SIZE];
  size_t txlen;
  /* The pictures the client is owed in full (OWE_ bits): the last one of its kind found the queue full. */
  uint8_t owed;
  uint8_t tx_led_prev[SIM_LED_BYTES];
  uint8_t tx_fb_prev[SIM_OLED_BYTES];
  /* What the log is told: events, the watched LEDs' changes, keyboard reports 10 ms apart at most. */
  int watch_events;
  uint32_t led_watch;
  uint8_t led_prev[SIM_LED_BYTES];
  uint32_t kbd_next;
  unsigned contrast;
} sim_output;

void output_init(sim_output* o, sim_clock* clock, sim_unit* unit);
/* The newest connection wins: an earlier client is closed. The client gets both pictures at once. */
void output_attach_client(sim_output* o, int fd);
void output_close_client(sim_output* o, const char* why);
/* Sends what the socket takes now. */
void output_flush(sim_output* o);
/* A reply leaves at once, behind what was queued before it. */
void output_reply(sim_output* o, const uint8_t reply[64]);
void output_picture(sim_output* o, uint8_t type, const uint8_t* body, size_t n);
/* What the unit put out since the last call: MIDI, keyboard reports, events, a restart, a new contrast,
 * watched LEDs; then the pictures if they changed. */
void output_drain(sim_output* o);
/* The watched LEDs and the contrast as they are now are no change. */
void output_led_baseline(sim_output* o);
void output_contrast_baseline(sim_output* o);

#endif
