#include "server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "verbs.h"

#define CONSOLE_MAX 511

static void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int serve_listen(sim_server* s, sim_world* w, const char* host, int port, const char* unix_path) {
  s->listen_fd = -1;
  s->rxlen = 0;
  if (unix_path) {
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, unix_path); /* length checked at start */
    /* Only a stale socket is cleared away; any other file at the path stays. */
    struct stat st;
    if (lstat(unix_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(unix_path);
    s->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s->listen_fd < 0 || bind(s->listen_fd, (struct sockaddr*)&sa, sizeof sa) != 0 ||
        listen(s->listen_fd, 1) != 0) {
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
    s->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (s->listen_fd >= 0) setsockopt(s->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (s->listen_fd < 0 || bind(s->listen_fd, (struct sockaddr*)&sa, sizeof sa) != 0 ||
        listen(s->listen_fd, 1) != 0) {
      perror("bind");
      return 0;
    }
  }
  set_nonblocking(s->listen_fd);
  if (!unix_path) {
    /* With port 0 the system picks one; the caller learns it from the line below. */
    struct sockaddr_in bound;
    socklen_t len = sizeof bound;
    if (getsockname(s->listen_fd, (struct sockaddr*)&bound, &len) == 0) port = ntohs(bound.sin_port);
  }
  fprintf(stderr, "korven-sim listening on %s\n", unix_path ? unix_path : host);
  if (!unix_path) fprintf(stderr, "port %d\n", port);
  fflush(stderr);
  gettimeofday(&s->start, NULL);
  s->vstart = w->clock.now;
  return 1;
}

static void accept_client(sim_server* s, sim_world* w) {
  int fd = accept(s->listen_fd, NULL, NULL);
  if (fd < 0) return;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  set_nonblocking(fd);
  /* A reply queued behind a display message would otherwise wait for the app's delayed ACK (a Unix socket
     refuses the option, harmlessly). */
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  s->rxlen = 0;
  output_attach_client(&w->out, fd);
}

static int handle_message(sim_world* w, uint8_t type, const uint8_t* body, size_t n) {
  if (type == MSG_REPORT && n == 64) {
    uint8_t reply[64];
    if (unit_hid_request(&w->unit, body, reply)) output_reply(&w->out, reply);
  } else if (type == MSG_MIDI) {
    for (size_t i = 0; i + 4 <= n; i += 4) unit_midi_in(&w->unit, body + i);
  } else if (type == MSG_CONSOLE) {
    char line[CONSOLE_MAX + 1];
    size_t k = n < CONSOLE_MAX ? n : CONSOLE_MAX;
    memcpy(line, body, k);
    line[k] = 0;
    return process_control(w, line);
  }
  return VERB_GO_ON;
}

static int read_client(sim_server* s, sim_world* w) {
  int fd = w->out.client_fd;
  ssize_t r = recv(fd, s->rxbuf + s->rxlen, SIM_RXBUF_SIZE - s->rxlen, 0);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return VERB_GO_ON;
  if (r <= 0) {
    output_close_client(&w->out, "disconnected");
    return VERB_GO_ON;
  }
  s->rxlen += (size_t)r;
  size_t at = 0;
  while (s->rxlen - at >= 3) {
    size_t n = s->rxbuf[at + 1] | ((size_t)s->rxbuf[at + 2] << 8);
    if (s->rxlen - at < 3 + n) break;
    if (handle_message(w, s->rxbuf[at], s->rxbuf + at + 3, n) == VERB_QUIT) return VERB_QUIT;
    at += 3 + n;
    /* A verb may have replaced or lost the client; its buffer went with it. */
    if (w->out.client_fd != fd) return VERB_GO_ON;
  }
  memmove(s->rxbuf, s->rxbuf + at, s->rxlen - at);
  s->rxlen -= at;
  return VERB_GO_ON;
}

/* Microseconds since serving began. */
static int64_t elapsed_us(const sim_server* s) {
  struct timeval now;
  gettimeofday(&now, NULL);
  return (int64_t)(now.tv_sec - s->start.tv_sec) * 1000000 + (now.tv_usec - s->start.tv_usec);
}

void serve_run(sim_server* s, sim_world* w, pid_t parent) {
  for (;;) {
    int client_fd = w->out.client_fd;
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(s->listen_fd, &rd);
    int maxfd = s->listen_fd;
    if (client_fd >= 0) {
      FD_SET(client_fd, &rd);
      if (client_fd > maxfd) maxfd = client_fd;
    }
    /* Waits until the next millisecond is due, so the unit's tick runs on time rather than up to a
       polling step late. */
    int64_t due = ((int64_t)(uint32_t)(w->clock.now - s->vstart) + 1) * 1000 - elapsed_us(s);
    if (due < 0) due = 0;
    if (due > 1000) due = 1000;
    struct timeval tv = {0, (suseconds_t)due};
    int n = select(maxfd + 1, &rd, NULL, NULL, &tv);
    if (n > 0 && FD_ISSET(s->listen_fd, &rd)) accept_client(s, w);
    if (n > 0 && client_fd >= 0 && client_fd == w->out.client_fd && FD_ISSET(client_fd, &rd) &&
        read_client(s, w) == VERB_QUIT)
      return;
    output_flush(&w->out);
    if (parent && getppid() != parent) return;

    int64_t wall = elapsed_us(s) / 1000;
    while ((int64_t)(uint32_t)(w->clock.now - s->vstart) < wall) engine_step_ms(w);
    /* What the tick produced (events, MIDI) leaves now, not after the next wait. */
    output_flush(&w->out);
  }
}
