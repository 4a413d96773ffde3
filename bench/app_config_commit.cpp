// A 100 KB config_commit to korven-sim through korven-app (page call, stepwise write under the state lock)
// against a Client writing the same text straight to another korven-sim, in one run. Goal: within 1.5x.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;  // korven-sim takes at most 20 write-begins a minute

pid_t spawn(std::vector<std::string> args, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main() {
  char home[] = "/tmp/korven-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("KORVEN_SIM", KORVEN_SIM_PATH, 1);

  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t app = spawn({KORVEN_APP_PATH, "--loopback", "--port", "0"}, out[1]);
  close(out[1]);
  if (app < 0) return 1;
  std::string line;
  char buf[256];
  while (line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  auto colon = line.find(':', 7);
  auto slash = line.find("/?token=");
  if (colon == std::string::npos || slash == std::string::npos) {
    std::fprintf(stderr, "korven-app printed no URL\n");
    stop(app);
    return 1;
  }
  const int port = std::stoi(line.substr(colon + 1, slash - colon - 1));
  const std::string token = line.substr(slash + 8, line.find('\n') - slash - 8);
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(std::chrono::seconds(60));
  const httplib::Headers headers{{"X-Korven-Session", token}};
  auto call = [&](const char* name, const std::string& body) {
    auto r = client.Post((std::string("/invoke/") + name).c_str(), headers, body, "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  };

  call("connect", R"({"target":"virtual"})");
  nlohmann::json draft = call("config_get", "{}");
  if (!draft.contains("toml")) {
    std::fprintf(stderr, "no draft: %s\n", draft.dump().c_str());
    stop(app);
    return 1;
  }
  // About 100 KB that the app's checks accept: many small fields on every key.
  nlohmann::json config =
      nlohmann::json::parse(korven::config::serialize_json_text(korven::app::testing::big_config()));
  nlohmann::json set = call("config_set", nlohmann::json{{"config", config}}.dump());
  if (!set.contains("toml") || !set["report"]["errors"].empty()) {
    std::fprintf(stderr, "the draft was not taken: %s\n", set.dump().substr(0, 300).c_str());
    stop(app);
    return 1;
  }
  const std::string text = set["toml"];

  std::vector<double> through_app;
  std::string answer;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    answer = call("config_commit", "{}").dump();
    through_app.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  stop(app);

  // The same text straight to a fresh korven-sim.
  const int sim_port = free_port();
  std::string flash = std::string(home) + "/direct-flash.bin";
  pid_t sim = spawn({KORVEN_SIM_PATH, "--flash", flash, "--serve", "--host", "127.0.0.1", "--port",
                     std::to_string(sim_port)},
                    -1);
  std::unique_ptr<korven::SocketDevice> device;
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
  const korven::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<double> straight;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto w = korven::ConfigWrite::begin(direct, bytes);
    while (w) {
      auto s = w->step(direct, *korven::system_clock());
      if (!s || s->finished) break;
    }
    straight.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  stop(sim);
  std::system((std::string("rm -rf '") + home + "'").c_str());

  const double a = median(through_app);
  const double d = median(straight);
  std::printf("config_commit of %zu bytes to korven-sim, median of %d\n", text.size(), kRounds);
  std::printf("  through korven-app  %8.1f ms   (answer %s)\n", a, answer.substr(0, 60).c_str());
  std::printf("  Client directly     %8.1f ms\n", d);
  std::printf("  ratio               %.2fx   (goal: within 1.5x)\n", a / d);
  return 0;
}
