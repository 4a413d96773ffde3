// End to end through the live bridge: korven-app with korven-sim as its virtual unit, OSC on towards a UDP
// sink in this process that stamps every datagram. A fader is moved through korven-sim's console 1000 times
// (simulate_control); each move is timed from the call to the first datagram at the sink. The next move
// waits for the fader's end value and a rest past the bridge's rate limit (60 Hz unless configured), so
// each first datagram is the move's own and not one the limit held back. Beside it, the same moves into
// korven-sim alone (to its first event frame: the simulated unit's share) and a bare UDP ping-pong between
// two sockets of this process, in the same run. Goals: p50 < 1 ms, p99 < 3 ms on an idle machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_app.hpp"
#include "sim_alone.hpp"

namespace {

using korven::bench::LoopbackApp;
using korven::bench::percentile;

using Steady = std::chrono::steady_clock;

// Longer than the bridge's default rate interval (1/60 s).
constexpr auto kRest = std::chrono::milliseconds(25);

int udp_socket(sockaddr_in& at) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  at = sockaddr_in{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  return fd;
}

std::uint16_t free_udp_port() {
  sockaddr_in at{};
  const int fd = udp_socket(at);
  ::close(fd);
  return ntohs(at.sin_port);
}

// The first argument of an OSC message when it is a float.
std::optional<float> first_float(const char* data, std::size_t n) {
  auto padded = [](std::size_t len) { return (len + 4) & ~std::size_t{3}; };
  const std::size_t tags = padded(strnlen(data, n));
  if (tags + 4 > n || data[tags] != ',' || data[tags + 1] != 'f') return std::nullopt;
  const std::size_t at = tags + padded(strnlen(data + tags, n - tags));
  if (at + 4 > n) return std::nullopt;
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 8 | static_cast<unsigned char>(data[at + i]);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

struct Arrival {
  Steady::time_point at;
  std::string address;
  std::optional<float> value;
};

// Stamps every datagram with its arrival, the address it carries and its float argument.
class Sink {
 public:
  Sink() { fd_ = udp_socket(at_); }
  ~Sink() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return ntohs(at_.sin_port); }
  void start() {
    thread_ = std::thread([this] {
      char buf[2048];
      while (running_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
          const auto now = Steady::now();
          std::lock_guard lock(mutex_);
          const auto size = static_cast<std::size_t>(n);
          arrivals_.push_back(Arrival{now, std::string(buf, strnlen(buf, size)), first_float(buf, size)});
        }
      }
    });
  }
  // The first arrival at or after `since` whose address begins with `prefix` (and that carries `value`
  // when one is given).
  std::optional<Steady::time_point> first(const std::string& prefix, Steady::time_point since,
                                          std::chrono::milliseconds wait, std::optional<float> value = {}) {
    const auto give_up = Steady::now() + wait;
    while (Steady::now() < give_up) {
      {
        std::lock_guard lock(mutex_);
        for (const Arrival& a : arrivals_)
          if (a.at >= since && a.address.rfind(prefix, 0) == 0 && (!value || a.value == value)) return a.at;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::nullopt;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    arrivals_.clear();
  }

 private:
  int fd_ = -1;
  sockaddr_in at_{};
  std::atomic<bool> running_{true};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
};

// Round trips between two sockets of this process, the other side echoing on its own thread.
std::vector<double> ping_pong(int rounds) {
  sockaddr_in a_at{}, b_at{};
  const int a = udp_socket(a_at);
  const int b = udp_socket(b_at);
  std::atomic<bool> running{true};
  std::thread echo([&] {
    char buf[64];
    while (running) {
      pollfd p{b, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) ::sendto(b, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
  std::vector<double> us;
  char buf[64] = "/ping";
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Steady::now();
    ::sendto(a, buf, 8, 0, reinterpret_cast<sockaddr*>(&b_at), sizeof b_at);
    pollfd p{a, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ::recv(a, buf, sizeof buf, 0);
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  running = false;
  echo.join();
  ::close(a);
  ::close(b);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const int moves = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  char home[] = "/tmp/korven-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("KORVEN_SIM", KORVEN_SIM_PATH, 1);

  Sink sink;
  sink.start();

  auto app = LoopbackApp::start(KORVEN_APP_PATH);
  if (!app) return 1;

  app->call("connect", R"({"target":"virtual"})");
  nlohmann::json draft = app->call("config_get", "{}");
  if (!draft.contains("config")) {
    std::fprintf(stderr, "no draft: %s\n", draft.dump().c_str());
    return 1;
  }
  nlohmann::json config = draft["config"];
  config["osc"]["enabled"] = true;
  config["osc"]["host"] = "127.0.0.1";
  config["osc"]["send_port"] = sink.port();
  config["osc"]["recv_port"] = free_udp_port();
  const nlohmann::json set = app->call("config_set", nlohmann::json{{"config", config}}.dump());
  const std::string prefix = config["osc"]["prefix"].is_string() ? config["osc"]["prefix"].get<std::string>()
                                                                   : std::string("/korven");
  if (!sink.first(prefix + "/connected", Steady::time_point{}, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the bridge did not announce the unit: %s\n", set.dump().substr(0, 300).c_str());
    return 1;
  }

  // Warm up, then time each move: a fader end to end and back, so each move is a change worth sending.
  const std::string fader = prefix + "/fader/1";
  std::vector<double> move_us;
  int missed = 0;
  for (int i = 0; i < moves + 20; ++i) {
    const int value = (i % 2 == 0) ? 4095 : 0;
    sink.clear();
    const auto t0 = Steady::now();
    app->call("simulate_control", nlohmann::json{{"kind", 0}, {"index", 1}, {"value", value}}.dump());
    auto at = sink.first(fader, t0, std::chrono::seconds(1));
    (void)sink.first(fader, t0, std::chrono::seconds(1), value == 0 ? 0.0f : 1.0f);
    std::this_thread::sleep_for(kRest);
    if (i < 20) continue;
    if (!at) {
      ++missed;
      continue;
    }
    move_us.push_back(std::chrono::duration<double, std::micro>(*at - t0).count());
  }
  app->stop();

  // The same moves into korven-sim alone, to its first event frame.
  std::vector<double> sim_us;
  if (auto sim = korven::bench::SimAlone::start(KORVEN_SIM_PATH, home)) {
    for (int i = 0; i < moves + 20; ++i) {
      auto us = sim->time_to(i % 2 == 0 ? "fader 1 4095" : "fader 1 0", korven::msg::REPORT_OUT);
      sim->drain(kRest);
      if (i >= 20 && us) sim_us.push_back(*us);
    }
  }
  std::system((std::string("rm -rf '") + home + "'").c_str());

  const std::vector<double> pong_us = ping_pong(moves);
  std::printf("control move -> first OSC datagram, korven-app + korven-sim, %d moves (%d without a datagram)\n",
              moves, missed);
  std::printf("  move -> datagram   p50 %8.1f us   p99 %8.1f us   (goal p50 < 1000 us, p99 < 3000 us)\n",
              percentile(move_us, 0.5), percentile(move_us, 0.99));
  std::printf("  korven-sim alone   p50 %8.1f us   p99 %8.1f us   (console line -> first event frame)\n",
              percentile(sim_us, 0.5), percentile(sim_us, 0.99));
  std::printf("  bare UDP ping-pong p50 %8.1f us   p99 %8.1f us   (round trip, same run)\n",
              percentile(pong_us, 0.5), percentile(pong_us, 0.99));
  return 0;
}
