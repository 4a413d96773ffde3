// korven-app's start-up and what it costs: launch to the first page byte over loopback, launch to the
// window's first paint, the page script served from the Brotli table against the same bytes served plain,
// and the summed PSS of every process of the app after 10 s idle with the page open.
// Goals: first byte under 0.3 s (the loopback program maps no window library), first paint under 1.5 s; the
// table within 3x of plain bytes; PSS under 180 MB.
// The window figures need a display: without one the program runs itself on a virtual display when it can.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The best run shows the cost on a quiet machine; the median what a loaded one gives.
double best(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// One korven-app with a configuration folder of its own.
struct App {
  pid_t pid = -1;
  int port = 0;
  std::string token;
  std::string config_home;
  Clock::time_point launched;
  Clock::time_point url_read;

  bool start(bool window) {
    char dir[] = "/tmp/korven-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    config_home = dir;
    korven::process::Child app;
    app.environment.emplace();
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 16) != "XDG_CONFIG_HOME=") app.environment->emplace_back(*e);
    app.environment->push_back("XDG_CONFIG_HOME=" + config_home);

    int out[2];
    if (pipe(out) != 0) return false;
    app.argv = {KORVEN_APP_PATH, "--port", "0", "--test-hooks"};
    if (!window) app.argv.push_back("--loopback");
    app.out = korven::process::Stream::fd_of(out[1]);
    app.close = {out[0]};
    app.err = korven::process::Stream::null();
    launched = Clock::now();
    pid = korven::process::spawn(app);
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      return false;
    }
    std::string line;
    char buf[256];
    while (line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    url_read = Clock::now();
    auto colon = line.find(':', 7);
    auto slash = line.find("/?token=");
    if (colon == std::string::npos || slash == std::string::npos) return false;
    port = std::stoi(line.substr(colon + 1, slash - colon - 1));
    token = line.substr(slash + 8, line.find('\n') - slash - 8);
    return true;
  }

  httplib::Headers cookie() const { return {{"X-Korven-Session", token}}; }

  // The first byte of the page itself, with the session cookie the token URL would have set.
  std::optional<Clock::time_point> first_page_byte() const {
    httplib::Client c("127.0.0.1", port);
    std::optional<Clock::time_point> first;
    auto res = c.Get("/", cookie(), [&](const char*, std::size_t) {
      if (!first) first = Clock::now();
      return true;
    });
    if (!res || res->status != 200) return std::nullopt;
    return first;
  }

  ~App() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      auto end = Clock::now() + std::chrono::seconds(20);
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!config_home.empty()) {
      std::error_code ec;
      fs::remove_all(config_home, ec);
    }
  }
};

// The PSS in kB of `pid` and every process below it; `each` gets one line per process with its PSS and its
// private share (the pages no other process maps: what ending that process alone would give back).
long tree_pss_kb(pid_t root, int& processes, std::string& each) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(text.substr(close_paren + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  auto below = [&](pid_t p) {
    for (int hops = 0; p > 1 && hops < 64; ++hops) {
      if (p == root) return true;
      auto it = parent.find(p);
      if (it == parent.end()) return false;
      p = it->second;
    }
    return false;
  };
  long total = 0;
  processes = 0;
  for (const auto& [pid, ppid] : parent) {
    if (!below(pid)) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long pss = -1, own = 0;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) pss = std::atol(line.c_str() + 4);
      if (line.rfind("Private_Clean:", 0) == 0) own += std::atol(line.c_str() + 14);
      if (line.rfind("Private_Dirty:", 0) == 0) own += std::atol(line.c_str() + 14);
    }
    if (pss < 0) continue;
    total += pss;
    ++processes;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    char row[160];
    std::snprintf(row, sizeof row, "  %-58s %7.1f MB  (private %6.1f MB)\n", name.c_str(),
                  static_cast<double>(pss) / 1024.0, static_cast<double>(own) / 1024.0);
    each += row;
  }
  return total;
}

// The window layer's libraries that `pid` has mapped (none is the point of the loopback program).
std::vector<std::string> window_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  std::string line;
  while (std::getline(maps, line)) {
    auto slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    std::string name = line.substr(slash + 1);
    if ((name.starts_with("libgtk-") || name.starts_with("libwebkit2gtk-") || name.starts_with("libgdk-")) &&
        std::find(found.begin(), found.end(), name) == found.end())
      found.push_back(name);
  }
  return found;
}

void loopback_figures(int runs) {
  std::vector<double> first_byte;
  for (int i = 0; i < runs; ++i) {
    App app;
    if (!app.start(false)) {
      std::fprintf(stderr, "korven-app did not start in loopback mode\n");
      std::exit(1);
    }
    auto first = app.first_page_byte();
    if (!first) {
      std::fprintf(stderr, "the page was not served\n");
      std::exit(1);
    }
    first_byte.push_back(ms_since(app.launched, *first));
    if (i == 0) {
      const auto libraries = window_libraries(app.pid);
      std::string names;
      for (const auto& n : libraries) names += " " + n;
      std::printf("window libraries mapped in loopback mode: %s\n", libraries.empty() ? "none" : names.c_str());
    }
  }
  std::printf(
      "launch to the first page byte (loopback), %d runs: median %7.1f ms, best %7.1f ms   (goal: under "
      "300 ms)\n",
      runs, median(first_byte), best(first_byte));
}

void asset_figures(int rounds) {
  App app;
  if (!app.start(false)) {
    std::fprintf(stderr, "korven-app did not start in loopback mode\n");
    std::exit(1);
  }
  httplib::Client client("127.0.0.1", app.port);
  client.set_keep_alive(true);
  auto page = client.Get("/", app.cookie());
  if (!page) std::exit(1);
  // The page's module script, as the page names it.
  const std::string& html = page->body;
  auto at = html.find("/assets/index-");
  if (at == std::string::npos) {
    std::fprintf(stderr, "the page names no script under /assets/\n");
    std::exit(1);
  }
  const std::string script = html.substr(at, html.find('"', at) - at);
  auto first = client.Get(script.c_str(), app.cookie());
  if (!first || first->status != 200) std::exit(1);
  const std::string bytes = first->body;

  // The same bytes served plain, by the same server library, on a thread of this process.
  httplib::Server plain;
  plain.Get(script.c_str(), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "text/javascript");
  });
  // Bound and listening before the thread serves, so the first request just waits in the queue.
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  httplib::Client plain_client("127.0.0.1", plain_port);
  plain_client.set_keep_alive(true);

  std::vector<double> table, raw;
  auto time = [&](httplib::Client& c, const httplib::Headers& h, std::vector<double>& us, int n) {
    for (int i = 0; i < n; ++i) {
      auto start = Clock::now();
      auto res = c.Get(script.c_str(), h);
      auto end = Clock::now();
      if (!res || res->status != 200 || res->body.size() != bytes.size()) std::exit(1);
      us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  };
  // Interleaved in blocks, so both see the same load on the machine.
  for (int done = 0; done < rounds; done += 50) {
    time(client, app.cookie(), table, 50);
    time(plain_client, {}, raw, 50);
  }
  plain.stop();
  serving.join();
  const double t = median(table), r = median(raw);
  std::printf("page script %s (%zu bytes), %d requests each over one keep-alive connection\n", script.c_str(),
              bytes.size(), rounds);
  std::printf("  from the Brotli table  median %8.1f us\n  the same bytes plain   median %8.1f us\n", t, r);
  std::printf("  ratio %.2fx   (goal: within 3x)\n", t / r);
}

// A "<name>_at_ns" field of the window's description; none while it is null.
std::optional<Clock::time_point> time_field(const std::string& body, const std::string& name) {
  const std::string key = "\"" + name + "_at_ns\":";
  auto at = body.find(key);
  if (at == std::string::npos || body.compare(at + key.size(), 4, "null") == 0) return std::nullopt;
  // Both clocks are the system's monotonic clock.
  return Clock::time_point(std::chrono::nanoseconds(std::atoll(body.c_str() + at + key.size())));
}

void window_figures(int runs) {
  // Where the time to the first paint goes, step by step.
  const std::vector<std::pair<const char*, const char*>> steps = {
      {"launch", "built"}, {"built", "committed"}, {"committed", "load_finished"}, {"load_finished", "painted"}};
  const std::vector<const char*> step_names = {
      "start-up to the window (exec, GTK, the app's setup)", "window to the page's first bytes (web process)",
      "first bytes to the end of the load (bundle, styles, font)", "end of the load to the first frame"};
  std::vector<std::vector<double>> step_ms(steps.size());
  std::vector<double> paint;
  for (int i = 0; i < runs; ++i) {
    App app;
    if (!app.start(true)) {
      std::fprintf(stderr, "korven-app did not start with its window\n");
      std::exit(1);
    }
    httplib::Client c("127.0.0.1", app.port);
    std::string body;
    std::optional<Clock::time_point> painted;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!painted && Clock::now() < deadline) {
      auto res = c.Post("/test/window", app.cookie(), "", "text/plain");
      if (res && res->status == 200) {
        body = res->body;
        painted = time_field(body, "painted");
      }
      if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!painted) {
      std::fprintf(stderr, "the window never painted its page\n");
      std::exit(1);
    }
    paint.push_back(ms_since(app.launched, *painted));
    for (std::size_t k = 0; k < steps.size(); ++k) {
      auto from = k == 0 ? std::optional<Clock::time_point>(app.launched) : time_field(body, steps[k].first);
      auto to = time_field(body, steps[k].second);
      if (from && to) step_ms[k].push_back(ms_since(*from, *to));
    }

    if (i + 1 == runs) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      int processes = 0;
      std::string each;
      const long kb = tree_pss_kb(app.pid, processes, each);
      std::printf(
          "launch to the window's first paint, %d runs: median %7.1f ms, best %7.1f ms   (goal: under 1500 "
          "ms)\n",
          runs, median(paint), best(paint));
      for (std::size_t k = 0; k < steps.size(); ++k)
        std::printf("  %-58s median %7.1f ms\n", step_names[k], median(step_ms[k]));
      std::printf(
          "summed PSS of the app's %d processes after 10 s idle with the page open: %.1f MB   (goal: under "
          "180 MB)\n",
          processes, static_cast<double>(kb) / 1024.0);
      std::fputs(each.c_str(), stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool window_only = argc > 1 && std::string_view(argv[1]) == "--window-only";
  if (!window_only) {
    loopback_figures(10);
    asset_figures(1000);
  }
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    window_figures(5);
  } else if (access(KORVEN_VIRTUAL_DISPLAY, X_OK) == 0) {
    // A display, a session bus and a window manager of its own, as the window tests have.
    std::fflush(stdout);
    std::string self = fs::read_symlink("/proc/self/exe");
    korven::process::Child display;
    display.argv = {KORVEN_VIRTUAL_DISPLAY, self, "--window-only"};
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    const pid_t pid = korven::process::spawn(display);
    if (pid < 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  } else {
    std::printf("the window's figures need a display; none could be had\n");
  }
  return 0;
}
