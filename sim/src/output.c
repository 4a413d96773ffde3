/*
 * Passes on what the unit produces, to the log and to the one client. output_drain empties the
 * unit's queues and then compares its pictures with the last ones noted; messages are framed into
 * txq, and output_flush moves as much of it as the socket accepts. A full queue costs a stream
 * message its connection, while a picture sets a bit in owed and is tried again by a later drain.
 * Without a client no message is queued, but the log still gets its lines.
 */
#include "output.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define MIDI_PER_MESSAGE 64

void output_init(sim_output* o, sim_clock* clock, sim_unit* unit) {
  memset(o, 0, sizeof *o);
  o->clock = clock;
  o->unit = unit;
  o->client_fd = -1;
  o->watch_events = 1;
}

void output_close_client(sim_output* o, const char* why) {
  if (o->client_fd >= 0) close(o->client_fd);
  o->client_fd = -1;
  o->txlen = 0;
  logline(o->clock, "transport client %s", why);
}

void output_flush(sim_output* o) {
  size_t sent = 0;
  while (o->client_fd >= 0 && sent < o->txlen) {
    ssize_t w = send(o->client_fd, o->txq + sent, o->txlen - sent, MSG_NOSIGNAL);
    if (w > 0) {
      sent += (size_t)w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    output_close_client(o, "dropped");
    /* Closing has set txlen to 0, so the subtraction below would wrap around. */
    return;
  }
  if (o->client_fd < 0) return;
  memmove(o->txq, o->txq + sent, o->txlen - sent);
  o->txlen -= sent;
}

/* 3 is the type byte and the two length bytes: an OLED picture of 1,024 bytes takes 1,027 and fits
   while txlen is at most 130,045. */
static int fits(const sim_output* o, size_t n) {
  return o->txlen + 3 + n <= SIM_TXQ_SIZE;
}

/* The caller must have asked fits first. The length goes low byte first, so 1,024 becomes 00 04. */
static void put_msg(sim_output* o, uint8_t type, const uint8_t* body, size_t n) {
  uint8_t* at = o->txq + o->txlen;
  at[0] = type;
  at[1] = (uint8_t)n;
  at[2] = (uint8_t)(n >> 8);
  memcpy(at + 3, body, n);
  o->txlen += 3 + n;
}

static void send_stream(sim_output* o, uint8_t type, const uint8_t* body, size_t n) {
  if (o->client_fd < 0) return;
  if (!fits(o, n)) {
    output_close_client(o, "dropped");
    return;
  }
  put_msg(o, type, body, n);
}

void output_reply(sim_output* o, const uint8_t reply[64]) {
  output_flush(o);
  send_stream(o, MSG_REPLY, reply, 64);
  output_flush(o);
}

static uint8_t picture_bit(uint8_t type) {
  return type == MSG_LEDS ? OWE_LEDS : OWE_OLED;
}

void output_picture(sim_output* o, uint8_t type, const uint8_t* body, size_t n) {
  output_flush(o);
  if (o->client_fd < 0) return;
  if (!fits(o, n)) {
    o->owed |= picture_bit(type);
    return;
  }
  o->owed &= (uint8_t)~picture_bit(type);
  put_msg(o, type, body, n);
  output_flush(o);
}

/* The client's copy of the pictures follows the unit's. */
static void mirror_state(sim_output* o) {
  if (o->client_fd < 0) return;
  const uint8_t* leds = unit_leds(o->unit);
  const uint8_t* fb = unit_oled(o->unit);
  /* The owed bit is needed beside the comparison: the copy is updated even when the picture then
     finds no room, so the next comparison alone would see no change. */
  if ((o->owed & OWE_LEDS) || memcmp(leds, o->tx_led_prev, SIM_LED_BYTES) != 0) {
    memcpy(o->tx_led_prev, leds, SIM_LED_BYTES);
    output_picture(o, MSG_LEDS, leds, SIM_LED_BYTES);
  }
  if ((o->owed & OWE_OLED) || memcmp(fb, o->tx_fb_prev, SIM_OLED_BYTES) != 0) {
    memcpy(o->tx_fb_prev, fb, SIM_OLED_BYTES);
    output_picture(o, MSG_OLED, fb, SIM_OLED_BYTES);
  }
}

void output_attach_client(sim_output* o, int fd) {
  if (o->client_fd >= 0) close(o->client_fd);
  o->client_fd = fd;
  o->txlen = 0;
  o->owed = OWE_LEDS | OWE_OLED;
  logline(o->clock, "transport client connected");
  mirror_state(o);
}

void output_led_baseline(sim_output* o) {
  memcpy(o->led_prev, unit_leds(o->unit), SIM_LED_BYTES);
}

void output_contrast_baseline(sim_output* o) {
  o->contrast = unit_oled_contrast(o->unit);
}

void output_drain(sim_output* o) {
  sim_unit* u = o->unit;
  const sim_clock* clock = o->clock;
  char hex[3 * 64 + 1];
  uint8_t pkt[4], midi[MIDI_PER_MESSAGE * 4];
  size_t n_midi = 0;
  while (unit_midi_pop(u, pkt)) {
    logline(clock, "midi %s", hex_bytes(hex, pkt, 4));
    if (n_midi < MIDI_PER_MESSAGE) memcpy(midi + 4 * n_midi++, pkt, 4);
  }
  if (n_midi) send_stream(o, MSG_MIDI, midi, 4 * n_midi);

  uint8_t kbd[8];
  /* The signed difference holds across the clock's wrap: now = 4294967290 with kbd_next = 5 gives
     -11, not due yet. Until it is due the pop is skipped, so the report stays in the unit. */
  if ((int32_t)(clock->now - o->kbd_next) >= 0 && unit_kbd_pop(u, kbd)) {
    logline(clock, "kbd %s", hex_bytes(hex, kbd, 8));
    o->kbd_next = clock->now + 10;
  }

  uint8_t ev[64];
  while (unit_hid_event(u, ev)) {
    /* ev[3] is the payload length; the cap of 60 keeps the dump within the 64 bytes of ev. */
    if (o->watch_events) logline(clock, "event %s", hex_bytes(hex, ev, 4u + (ev[3] <= 60 ? ev[3] : 60)));
    send_stream(o, MSG_REPLY, ev, 64);
  }

  int reboot = unit_take_reboot(u);
  if (reboot) logline(clock, "reboot requested: %s", reboot == 2 ? "BOOTSEL" : "normal");

  unsigned contrast = unit_oled_contrast(u);
  if (contrast != o->contrast) {
    o->contrast = contrast;
    logline(clock, "oled contrast %u", contrast);
  }

  const uint8_t* leds = unit_leds(u);
  for (int i = 0; i < 24; i++) {
    /* An unwatched LED's old colour is left as it was, which is why led-watch takes a new
       baseline. */
    if (!(o->led_watch & (1u << i)) || memcmp(leds + 3 * i, o->led_prev + 3 * i, 3) == 0) continue;
    memcpy(o->led_prev + 3 * i, leds + 3 * i, 3);
    logline(clock, "led %d #%02X%02X%02X", i, leds[3 * i], leds[3 * i + 1], leds[3 * i + 2]);
  }
  mirror_state(o);
}
