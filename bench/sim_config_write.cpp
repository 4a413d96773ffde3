// Writes configuration texts of about 100 KB into korven-sim over its TCP socket, as
// the app does (write-begin, 55-byte chunks, commit), and prints the time per write
// and per report round trip. Goal: a 100 KB write in under 0.5 s on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kc_write.h"
#include "kp_packet.h"

#include "process/spawn.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 in the zeroed address lets the kernel choose. The socket is closed before returning so
// that korven-sim can listen on that number, which comes back in host byte order.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr*)&sa, sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, (sockaddr*)&sa, &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// One connection carrying messages of a type byte, a two-byte length (low byte first) and the
// body. Calls run one at a time, each waiting for its reply.
struct Link {
  int fd = -1;
  // Received bytes not yet taken as whole messages; kept between calls, since a read may end in
  // the middle of one.
  std::vector<uint8_t> buf;
  uint8_t seq = 0;

  // send may take only part of the data, so it goes on from where the last one stopped; false once
  // the link fails.
  bool send_all(const std::vector<uint8_t>& m) {
    size_t at = 0;
    while (at < m.size()) {
      ssize_t w = ::send(fd, m.data() + at, m.size() - at, MSG_NOSIGNAL);
      if (w <= 0) return false;
      at += (size_t)w;
    }
    return true;
  }
  // One request report; the reply's status and payload (status 0xFF on a broken link).
  std::pair<uint8_t, std::vector<uint8_t>> call(uint8_t cmd, const std::vector<uint8_t>& payload) {
    // Type 1, length 64, then the report: command, sequence number, a zero byte, payload length,
    // payload. The payload starts at byte 7 of 67, so it must be no longer than 60 bytes.
    std::vector<uint8_t> m = {1, 64, 0};
    m.resize(3 + 64, 0);
    // Counts from 0 to 254 and starts over, so 255 is not used. The first call sends 1.
    uint8_t s = seq = (uint8_t)(seq == 254 ? 0 : seq + 1);
    m[3] = cmd;
    m[4] = s;
    m[6] = (uint8_t)payload.size();
    std::copy(payload.begin(), payload.end(), m.begin() + 7);
    if (!send_all(m)) return {0xFF, {}};
    for (;;) {
      // Goes on only when the header and the whole body are there: a length of 64 needs 67 bytes.
      while (buf.size() >= 3 && buf.size() >= 3u + (buf[1] | (buf[2] << 8))) {
        size_t n = buf[1] | (buf[2] << 8);
        // Type and length are tested first, so the command and sequence bytes are known to exist.
        // Messages that are not this call's reply are dropped.
        bool mine = buf[0] == 2 && n == 64 && buf[3] == cmd && buf[4] == s;
        std::vector<uint8_t> body(buf.begin() + 3, buf.begin() + 3 + (long)n);
        buf.erase(buf.begin(), buf.begin() + 3 + (long)n);
        if (mine) return {body[2], std::vector<uint8_t>(body.begin() + 4, body.begin() + 4 + body[3])};
      }
      uint8_t tmp[8192];
      ssize_t r = recv(fd, tmp, sizeof tmp, 0);
      if (r <= 0) return {0xFF, {}};
      buf.insert(buf.end(), tmp, tmp + r);
    }
  }
};

// Appends low byte first: 102400 (0x19000) becomes 00 90 01 00.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

// The factory text padded with comment lines to the wanted size; the tag keeps every
// text different so no write is skipped as unchanged.
std::string text_of(size_t size, int tag) {
  std::string t(200000, '\0');
  t.resize(kc_write_factory_text(t.data(), t.size()));
  char line[80];
  snprintf(line, sizeof line, "# bench text %d\n", tag);
  t += line;
  while (t.size() + 64 < size) t += "# ............................................................\n";
  // At most 64 bytes short of `size`, or longer than it when the factory text already was.
  return t;
}

}  // namespace

int main() {
  const int port = free_port();
  // An array and not a string literal, because mkdtemp writes the chosen name over the X's.
  char dir_tmpl[] = "/tmp/korven-bench-XXXXXX";
  std::string dir = mkdtemp(dir_tmpl);
  std::string flash = dir + "/flash.bin", log = dir + "/log.txt", port_s = std::to_string(port);
  korven::process::Child sim;
  sim.argv = {KORVEN_SIM_PATH, "--flash", flash, "--serve", "--port", port_s, "--log", log};
  sim.err = korven::process::Stream::null();
  const pid_t pid = korven::process::spawn(sim);
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s\n", KORVEN_SIM_PATH);
    return 1;
  }

  Link link;
  // The unit needs a moment before it listens: up to 500 tries, 10 ms apart, about 5 s. Each try
  // takes a new socket, since one whose connect failed cannot be relied on for another.
  for (int i = 0; i < 500 && link.fd < 0; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&sa, sizeof sa) == 0) {
      // Sends each report at once; otherwise a small write may be held back until earlier data is
      // acknowledged, and that wait would be measured too.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      link.fd = fd;
    } else {
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // From here on failures set rc and skip the measuring instead of returning, so that the unit is
  // still ended and its directory removed.
  int rc = 0;
  if (link.fd < 0) {
    std::fprintf(stderr, "no connection to korven-sim\n");
    rc = 1;
  }

  // Ping round trips first: the floor under every chunk.
  if (!rc) {
    const int pings = 2000;
    auto t0 = Clock::now();
    for (int i = 0; i < pings; i++) link.call(0x7F, {1, 2, 3});
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / pings;
    std::printf("report round trip (ping): %.1f us\n", us);
  }

  const size_t size = 100 * 1024;
  const int writes = 10;  // the unit takes at most 20 write-begins a minute
  std::vector<double> per_write;
  size_t exchanges_per_write = 0;
  for (int w = 0; w < writes && !rc; w++) {
    std::string t = text_of(size, w);
    auto t0 = Clock::now();
    // Announces the length and the CRC-32 of the whole text before any of it is sent.
    std::vector<uint8_t> begin;
    put32(begin, (uint32_t)t.size());
    put32(begin, kp_crc32(t.data(), t.size()));
    auto r = link.call(0x12, begin);
    size_t exchanges = 1;
    // Stops at the first status other than 0, which r then carries past the commit to the message
    // below. A text of 102400 bytes would take 1862 chunks, the last of 45 bytes.
    for (size_t off = 0; r.first == 0 && off < t.size(); off += 55) {
      size_t n = std::min<size_t>(55, t.size() - off);
      std::vector<uint8_t> chunk;
      // Offset (4 bytes), count (1) and up to 55 bytes of text: 60 in all, just what a report can
      // hold.
      put32(chunk, (uint32_t)off);
      chunk.push_back((uint8_t)n);
      chunk.insert(chunk.end(), t.begin() + (long)off, t.begin() + (long)(off + n));
      r = link.call(0x13, chunk);
      exchanges++;
    }
    if (r.first == 0) {
      r = link.call(0x14, {});
      exchanges++;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (r.first != 0) {
      std::fprintf(stderr, "write %d refused with status %u\n", w, r.first);
      rc = 1;
      break;
    }
    per_write.push_back(ms);
    exchanges_per_write = exchanges;
  }
  if (!per_write.empty()) {
    // Sorting puts the slowest write last and the median in the middle; of ten writes that is the
    // sixth.
    std::sort(per_write.begin(), per_write.end());
    double sum = 0;
    for (double v : per_write) sum += v;
    double mean = sum / (double)per_write.size();
    std::printf("config write of %zu bytes: %zu report exchanges\n", size, exchanges_per_write);
    std::printf("time per write: mean %.1f ms, median %.1f ms, max %.1f ms (%zu writes)\n", mean,
                per_write[per_write.size() / 2], per_write.back(), per_write.size());
    std::printf("time per report round trip during a write: %.1f us\n",
                mean * 1000.0 / (double)exchanges_per_write);
    // Judged by the slowest write, not the mean. A missed goal is only printed and leaves the exit
    // code alone.
    std::printf("goal: under 500 ms per 100 KB write: %s\n", per_write.back() < 500.0 ? "met" : "NOT met");
  }

  // Ended and waited for before the directory goes, since its flash and log files are in there.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::system(("rm -rf '" + dir + "'").c_str());
  return rc;
}
