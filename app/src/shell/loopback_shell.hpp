#pragma once
// The loopback backend: serves the page and its bridge to a browser on 127.0.0.1 and delivers the page's
// calls to the main loop. Only this run's page may call: the bridge script keeps the per-run token of the
// first URL in the tab's session storage (which is per port, unlike cookies) and sends it with every call
// and on its event stream's URL; Host must name the loopback address and this port; an Origin, when sent,
// must be the app's own. Refusals are 403 and run nothing. No answer carries Access-Control headers, so no
// other origin reads one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "shell/app_shell.hpp"
#include "util/result.hpp"

namespace httplib {
class Server;
}

namespace korven::app {

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0: a free port
  bool test_hooks = false;
  std::size_t body_cap = 64 * 1024 * 1024;  // firmware images arrive as JSON lists of bytes
};

// The page's calls go to the app's main loop; its events come from the app's event streams. In window mode
// with test hooks it runs beside the window on the same app, so tests drive commands and hear events.
class LoopbackShell final {
 public:
  LoopbackShell(AppShell& app, LoopbackOptions options);
  ~LoopbackShell();

  // Binds 127.0.0.1 and serves on a thread of its own; the refusal is a sentence for standard error.
  Status<std::string> start();
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string url() const;

  // Ends the event streams and stops serving; waits for the serving thread.
  void stop();

  const AppState& state() const { return state_; }

 private:
  struct Hooks;
  void install_routes();
  void install_test_hooks();
  void wait_until_serving();

  AppShell& app_;
  AppState state_;
  LoopbackOptions options_;
  std::string token_;
  std::uint16_t port_ = 0;
  MainLoop& loop_;
  EventHub& events_;
  PageCalls& calls_;
  std::unique_ptr<Hooks> hooks_;
  std::unique_ptr<httplib::Server> server_;
  std::thread serving_;
  std::atomic<bool> served_{false};  // the serving thread has left its loop
};

}  // namespace korven::app
