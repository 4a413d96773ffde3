#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim.h"
#include "unit.h"

#define RXBUF_SIZE 70000
#define TXQ_SIZE 0x20000
#define MIDI_PER_MESSAGE 64
#define CONSOLE_MAX 511

static int listen_fd = -1;
static int client_fd = -1;
static uint8_t rxbuf[RXBUF_SIZE];
static size_t rxlen;
static uint8_t txq[TXQ_SIZE];
static size_t txlen;
static int tx_dirty;
static uint8_t tx_led_prev[SIM_LED_BYTES];
static uint8_t tx_fb_prev[SIM_OLED_BYTES];

int watch_events = 1;
uint32_t led_watch;
static uint8_t led_prev[SIM_LED_BYTES];
static uint32_t kbd_next;
static unsigned sim_contrast;

static struct timeval serve_start;
static uint32_t serve_vstart;
static pid_t serve_parent;

int have_client(void) {
  return client_fd >= 0;
}

static void close_client(const char* why) {
  if (client_fd >= 0) close(client_fd);
  client_fd = -1;
  txlen = 0;
  logline("transport client %s", why);
}

static void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

static void flush_tx(void) {
  size_t sent = 0;
  while (client_fd >= 0 && sent < txlen) {
    ssize_t w = send(client_fd, txq + sent, txlen - sent, MSG_NOSIGNAL);
    if (w > 0) {
      sent += (size_t)w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close_client("dropped");
    return;
  }
  if (client_fd < 0) return;
  memmove(txq, txq + sent, txlen - sent);
  txlen -= sent;
}

static int fits(size_t n) {
  return txlen + 3 + n <= TXQ_SIZE;
}

static void put_msg(uint8_t type, const uint8_t* body, size_t n) {
  txq[txlen] = type;
  txq[txlen + 1] = (uint8_t)n;
  txq[txlen + 2] = (uint8_t)(n >> 8);
  memcpy(txq + txlen + 3, body, n);
  txlen += 3 + n;
}

/* Replies, events and MIDI may not be lost silently: a client that lets them pile up
 * loses its connection. */
static void send_stream(uint8_t type, const uint8_t* body, size_t n) {
  if (client_fd < 0) return;
  if (!fits(n)) {
    close_client("dropped");
    return;
  }
  put_msg(type, body, n);
}

void send_picture(uint8_t type, const uint8_t* body, size_t n) {
  if (client_fd < 0) return;
  flush_tx();
  if (client_fd < 0) return;
  if (!fits(n)) {
    tx_dirty = 1;
    return;
  }
  put_msg(type, body, n);
  flush_tx();
}

static void mirror_state(void) {
  if (client_fd < 0) return;
  const uint8_t* leds = unit_leds();
  const uint8_t* fb = unit_oled();
  int force_fb = 0;
  if (tx_dirty || memcmp(leds, tx_led_prev, SIM_LED_BYTES) != 0) {
    memcpy(tx_led_prev, leds, SIM_LED_BYTES);
    flush_tx();
    if (client_fd < 0) return;
    if (fits(SIM_LED_BYTES)) {
      put_msg(MSG_LEDS, leds, SIM_LED_BYTES);
      flush_tx();
    } else {
      tx_dirty = 1;
      force_fb = 1;
    }
  }
  if (!tx_dirty && !force_fb && memcmp(fb, tx_fb_prev, SIM_OLED_BYTES) == 0) {
    tx_dirty = 0;
    return;
  }
  memcpy(tx_fb_prev, fb, SIM_OLED_BYTES);
  flush_tx();
  if (client_fd >= 0 && fits(SIM_OLED_BYTES)) {
    put_msg(MSG_OLED, fb, SIM_OLED_BYTES);
    flush_tx();
  }
  tx_dirty = 0;
}

void led_watch_baseline(void) {
  memcpy(led_prev, unit_leds(), SIM_LED_BYTES);
}

void drain(void) {
  char hex[3 * 64 + 1];
  uint8_t pkt[4], midi[MIDI_PER_MESSAGE * 4];
  size_t n_midi = 0;
  while (unit_midi_pop(pkt)) {
    logline("midi %s", hex_bytes(hex, pkt, 4));
    if (n_midi < MIDI_PER_MESSAGE) memcpy(midi + 4 * n_midi++, pkt, 4);
  }
  if (n_midi) send_stream(MSG_MIDI, midi, 4 * n_midi);

  uint8_t kbd[8];
  if ((int32_t)(vnow - kbd_next) >= 0 && unit_kbd_pop(kbd)) {
    logline("kbd %s", hex_bytes(hex, kbd, 8));
    kbd_next = vnow + 10;
  }

  uint8_t ev[64];
  while (unit_hid_event(ev)) {
    if (watch_events) logline("event %s", hex_bytes(hex, ev, 4u + (ev[3] <= 60 ? ev[3] : 60)));
    send_stream(MSG_REPLY, ev, 64);
  }

  int reboot = unit_take_reboot();
  if (reboot) logline("reboot requested: %s", reboot == 2 ? "BOOTSEL" : "normal");

  unsigned contrast = unit_oled_contrast();
  if (contrast != sim_contrast) {
    sim_contrast = contrast;
    logline("oled contrast %u", contrast);
  }

  const uint8_t* leds = unit_leds();
  for (int i = 0; i < 24; i++) {
    if (!(led_watch & (1u << i)) || memcmp(leds + 3 * i, led_prev + 3 * i, 3) == 0) continue;
    memcpy(led_prev + 3 * i, leds + 3 * i, 3);
    logline("led %d #%02X%02X%02X", i, leds[3 * i], leds[3 * i + 1], leds[3 * i + 2]);
  }
  mirror_state();
}

void sim_note_contrast(unsigned contrast) {
  sim_contrast = contrast;
}

int serve_listen(const char* host, int port, const char* unix_path) {
  if (unix_path) {
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, unix_path); /* length checked at start */
    /* Only a stale socket is cleared away; any other file at the path stays. */
    struct stat st;
    if (lstat(unix_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(unix_path);
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || bind(listen_fd, (struct sockaddr*)&sa, sizeof sa) != 0 ||
        listen(listen_fd, 1) != 0) {
      perror("bind");
      return 0;
    }
  } else {
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) {
      errno = EINVAL;
      perror("bind");
      return 0;
    }
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (listen_fd >= 0) setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listen_fd < 0 || bind(listen_fd, (struct sockaddr*)&sa, sizeof sa) != 0 ||
        listen(listen_fd, 1) != 0) {
      perror("bind");
      return 0;
    }
  }
  set_nonblocking(listen_fd);
  if (!unix_path) {
    /* With port 0 the system picks one; the caller learns it from the line below. */
    struct sockaddr_in bound;
    socklen_t len = sizeof bound;
    if (getsockname(listen_fd, (struct sockaddr*)&bound, &len) == 0) port = ntohs(bound.sin_port);
  }
  fprintf(stderr, "korven-sim listening on %s\n", unix_path ? unix_path : host);
  if (!unix_path) fprintf(stderr, "port %d\n", port);
  fflush(stderr);
  gettimeofday(&serve_start, NULL);
  serve_vstart = vnow;
  return 1;
}

static void accept_client(void) {
  int fd = accept(listen_fd, NULL, NULL);
  if (fd < 0) return;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  set_nonblocking(fd);
  /* A reply queued behind a display message would otherwise wait for the app's delayed ACK (a Unix socket
     refuses the option, harmlessly). */
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (client_fd >= 0) close(client_fd); /* the newest connection wins */
  client_fd = fd;
  rxlen = 0;
  txlen = 0;
  tx_dirty = 1;
  logline("transport client connected");
  mirror_state();
}

static void handle_message(uint8_t type, const uint8_t* body, size_t n) {
  if (type == MSG_REPORT && n == 64) {
    uint8_t reply[64];
    if (unit_hid_request(body, reply) && client_fd >= 0) {
      flush_tx();
      send_stream(MSG_REPLY, reply, 64);
      flush_tx();
    }
  } else if (type == MSG_MIDI) {
    for (size_t i = 0; i + 4 <= n; i += 4) unit_midi_in(body + i);
  } else if (type == MSG_CONSOLE) {
    char line[CONSOLE_MAX + 1];
    size_t k = n < CONSOLE_MAX ? n : CONSOLE_MAX;
    memcpy(line, body, k);
    line[k] = 0;
    process_control(line);
  }
}

static void read_client(void) {
  ssize_t r = recv(client_fd, rxbuf + rxlen, RXBUF_SIZE - rxlen, 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (r <= 0) {
    close_client("disconnected");
    return;
  }
  rxlen += (size_t)r;
  size_t at = 0;
  int fd = client_fd;
  while (rxlen - at >= 3) {
    size_t n = rxbuf[at + 1] | ((size_t)rxbuf[at + 2] << 8);
    if (rxlen - at < 3 + n) break;
    handle_message(rxbuf[at], rxbuf + at + 3, n);
    at += 3 + n;
    /* A verb may have replaced or lost the client; its buffer went with it. */
    if (client_fd != fd) return;
  }
  memmove(rxbuf, rxbuf + at, rxlen - at);
  rxlen -= at;
}

void serve_note_parent(void) {
  serve_parent = getppid();
}

/* Microseconds since serving began. */
static int64_t serve_elapsed_us(void) {
  struct timeval now;
  gettimeofday(&now, NULL);
  return (int64_t)(now.tv_sec - serve_start.tv_sec) * 1000000 + (now.tv_usec - serve_start.tv_usec);
}

void serve_run(int exit_with_parent) {
  for (;;) {
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(listen_fd, &rd);
    int maxfd = listen_fd;
    if (client_fd >= 0) {
      FD_SET(client_fd, &rd);
      if (client_fd > maxfd) maxfd = client_fd;
    }
    /* Waits until the next millisecond is due, so the unit's tick runs on time rather than up to a
       polling step late. */
    int64_t due = ((int64_t)(uint32_t)(vnow - serve_vstart) + 1) * 1000 - serve_elapsed_us();
    if (due < 0) due = 0;
    if (due > 1000) due = 1000;
    struct timeval tv = {0, (suseconds_t)due};
    int n = select(maxfd + 1, &rd, NULL, NULL, &tv);
    if (n > 0 && FD_ISSET(listen_fd, &rd)) accept_client();
    if (n > 0 && client_fd >= 0 && FD_ISSET(client_fd, &rd)) read_client();
    flush_tx();
    if (exit_with_parent && getppid() != serve_parent) sim_exit(0);

    int64_t wall = serve_elapsed_us() / 1000;
    while ((int64_t)(uint32_t)(vnow - serve_vstart) < wall) step_ms();
    /* What the tick produced (events, MIDI) leaves now, not after the next wait. */
    flush_tx();
  }
}
