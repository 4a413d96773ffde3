// A 100 KB config_commit to korven-sim through korven-app (page call, stepwise write under the state lock)
// against a Client writing the same text straight to another korven-sim, in one run. Goal: within 1.5x.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "big_config.hpp"
#include "config/config_json.hpp"
#include "device/client.hpp"
#include "device/config_write.hpp"
#include "link/socket_address.hpp"
#include "link/socket_device.hpp"
#include "link/system_clock.hpp"
#include "loopback_app.hpp"

namespace {

using korven::bench::LoopbackApp;
using korven::bench::spawn_program;
constexpr auto stop = korven::bench::stop_program;

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;  // korven-sim takes at most 20 write-begins a minute

// Binds to port 0 on loopback, so the kernel picks an unused port, and getsockname reads back
// which one. The socket is closed before returning so that korven-sim can bind the number itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// Takes a copy, so sorting leaves the caller's round order alone. Five values give index 2, the
// middle one; an even count would give the upper of the two middle values. The vector must not be
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // mkdtemp overwrites the X's in place, so this must be a writable array; afterwards it holds the
  // real path.
  char home[] = "/tmp/korven-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("KORVEN_SIM", KORVEN_SIM_PATH, 1);

  auto app = LoopbackApp::start(KORVEN_APP_PATH);
  if (!app) return 1;

  app->call("connect", R"({"target":"virtual"})");
  nlohmann::json draft = app->call("config_get", "{}");
  if (!draft.contains("toml")) {
    std::fprintf(stderr, "no draft: %s\n", draft.dump().c_str());
    return 1;
  }
  // About 100 KB that the app's checks accept: many small fields on every key.
  nlohmann::json config =
      nlohmann::json::parse(korven::config::serialize_json_text(korven::app::testing::big_config()));
  nlohmann::json set = app->call("config_set", nlohmann::json{{"config", config}}.dump());
  // A reply with no report passes the second test, because indexing a missing key yields null and
  // null counts as empty.
  if (!set.contains("toml") || !set["report"]["errors"].empty()) {
    std::fprintf(stderr, "the draft was not taken: %s\n", set.dump().substr(0, 300).c_str());
    return 1;
  }
  // Both sides write this text: the app holds it as its draft, and the direct run sends these
  // bytes.
  const std::string text = set["toml"];

  std::vector<double> through_app;
  std::string answer;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    // Overwritten each round, so the answer printed at the end is the last one.
    answer = app->call("config_commit", "{}").dump();
    through_app.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  app->stop();

  // The same text straight to a fresh korven-sim.
  const int sim_port = free_port();
  std::string flash = std::string(home) + "/direct-flash.bin";
  pid_t sim = spawn_program({KORVEN_SIM_PATH, "--flash", flash, "--serve", "--host", "127.0.0.1", "--port",
                             std::to_string(sim_port)},
                            -1);
  std::unique_ptr<korven::SocketDevice> device;
  // Retries because the simulator needs time to listen: 500 tries with 10 ms pauses allow about 5
  // s.
  for (int i = 0; i < 500 && !device; ++i) {
    auto d =
        korven::SocketDevice::connect(*korven::SocketAddress::parse("127.0.0.1:" + std::to_string(sim_port)));
    if (d)
      device = std::move(d).value();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!device) {
    std::fprintf(stderr, "korven-sim did not listen\n");
    stop(sim);
    return 1;
  }
  korven::Client direct(std::move(device));
  // A view into text, not a copy, so text must outlive every write below.
  const korven::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<double> straight;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    // Timed from begin through the last step, since one config_commit call likewise covers the
    // whole write.
    auto w = korven::ConfigWrite::begin(direct, bytes);
    while (w) {
      auto s = w->step(direct, *korven::system_clock());
      if (!s || s->finished) break;
    }
    straight.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  stop(sim);
  // Comes after the simulator has stopped, because its flash file lies in this folder.
  std::system((std::string("rm -rf '") + home + "'").c_str());

  const double a = median(through_app);
  const double d = median(straight);
  std::printf("config_commit of %zu bytes to korven-sim, median of %d\n", text.size(), kRounds);
  std::printf("  through korven-app  %8.1f ms   (answer %s)\n", a, answer.substr(0, 60).c_str());
  std::printf("  Client directly     %8.1f ms\n", d);
  // Above 1 means the app is slower: 30 ms against 20 ms prints 1.50x.
  std::printf("  ratio               %.2fx   (goal: within 1.5x)\n", a / d);
  return 0;
}
