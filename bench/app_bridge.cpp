// Round trips of the page's calls over the loopback bridge, against a bare echo route of the same server,
// in one run over one keep-alive connection. The goal: a bridge_log call within 2x of the echo.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "process/spawn.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_us = 0;
  double p90_us = 0;
  double mean_us = 0;
};

// Sorts its own copy and needs at least one value. For 5000 values the median is at index 2500 and
// the 90th percentile at index 4500.
Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  return {us[us.size() / 2], us[us.size() * 9 / 10], sum / static_cast<double>(us.size())};
}

}  // namespace

int main(int argc, char** argv) {
  // At least 100 rounds, the size of one block; an argument that is not a number reads as 0 and
  // gives 100 too.
  const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  char config_home[] = "/tmp/korven-bench-XXXXXX";
  if (!mkdtemp(config_home)) return 1;
  // Set before the spawn so that the app inherits it and keeps its config in the temporary folder,
  // not in the user's.
  setenv("XDG_CONFIG_HOME", config_home, 1);

  int out[2];
  if (pipe(out) != 0) return 1;
  korven::process::Child app;
  app.argv = {KORVEN_APP_PATH, "--loopback", "--port", "0", "--test-hooks"};
  app.out = korven::process::Stream::fd_of(out[1]);
  app.close = {out[0]};
  const pid_t pid = korven::process::spawn(app);
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s\n", KORVEN_APP_PATH);
    return 1;
  }
  // The app now holds the only write end, so if it dies early the read below returns 0 at once.
  close(out[1]);

  std::string line;
  char buf[256];
  // The line may arrive in pieces, so reading goes on until the newline, the end of the pipe or 20
  // s of silence.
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
    kill(pid, SIGKILL);
    return 1;
  }
  // With the colon at 16 and the slash at 21, the port is the 4 characters from 17. The token
  // starts 8 further on, the length of "/?token=", and ends before the newline.
  const int port = std::stoi(line.substr(colon + 1, slash - colon - 1));
  const std::string token = line.substr(slash + 8, line.find('\n') - slash - 8);

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  // Turns off the delay TCP puts on small packets, which could otherwise swamp the times measured
  // here.
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"X-Korven-Session", token}};

  auto time_calls = [&](const char* path, int n, std::vector<double>& us) {
    for (int i = 0; i < n; ++i) {
      auto start = Clock::now();
      auto res = client.Post(path, headers, "{}", "application/json");
      auto end = Clock::now();
      if (!res || res->status != 200) {
        std::fprintf(stderr, "%s failed\n", path);
        std::exit(1);
      }
      // Only calls answered with 200 are timed; the status check is outside the measured stretch.
      us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  };

  std::vector<double> echo, bridge_log, warm;
  // These calls open the connection and warm up both routes; their times are thrown away.
  time_calls("/test/echo", 200, warm);
  time_calls("/invoke/bridge_log", 200, warm);
  // Interleaved in blocks, so both see the same load on the machine.
  for (int done = 0; done < rounds; done += 100) {
    time_calls("/test/echo", 100, echo);
    time_calls("/invoke/bridge_log", 100, bridge_log);
  }

  Figures e = figures(echo);
  Figures b = figures(bridge_log);
  std::printf("loopback bridge, %d round trips each over one keep-alive connection\n", rounds);
  std::printf("  echo route        median %7.1f us   p90 %7.1f us   mean %7.1f us\n", e.median_us, e.p90_us,
              e.mean_us);
  std::printf("  bridge_log        median %7.1f us   p90 %7.1f us   mean %7.1f us\n", b.median_us, b.p90_us,
              b.mean_us);
  // Medians of 150 and 100 us give 1.50x. The ratio is only printed and does not affect the exit
  // status.
  std::printf("  ratio (median)    %.2fx   (goal: within 2x of the echo)\n", b.median_us / e.median_us);

  kill(pid, SIGTERM);
  int status = 0;
  // Waits for the app to end before its config folder is deleted. The run succeeds only if the app
  // also exited with 0 on the signal.
  waitpid(pid, &status, 0);
  std::string rm = std::string("rm -rf '") + config_home + "'";
  return std::system(rm.c_str()) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
