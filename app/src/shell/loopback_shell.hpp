#pragma once
// The loopback backend: serves the page and its bridge to a browser on 127.0.0.1 and delivers the page's
// calls to the main loop. Only this run's page may call: a per-run token in the first URL becomes an
// HttpOnly, SameSite=Strict cookie that every later request must carry; Host must name the loopback address
// and this port; an Origin, when sent, must be the app's own. Refusals are 403 and run nothing. No answer
// carries Access-Control headers, so no other origin reads one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_calls.hpp"
#include "shell/plugins.hpp"
#include "state/app_state.hpp"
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

class LoopbackShell final : public AppHandle {
 public:
  LoopbackShell(AppState state, LoopbackOptions options, PluginRegistry plugins = {},
                PagePermissions permissions = PagePermissions::defaults());
  ~LoopbackShell() override;

  // Binds 127.0.0.1 and serves on a thread of its own; the refusal is a sentence for standard error.
  Status<std::string> start();
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string url() const;

  // Runs the main loop until quit(), then stops serving.
  void run();

  MainLoop& main_loop() { return loop_; }
  const AppState& state() const { return state_; }

  void emit(std::string_view event, std::string json_payload) override;
  void send_channel(std::uint64_t channel, std::string json_message) override;
  void quit() override;

 private:
  struct Hooks;
  void install_routes();
  void install_test_hooks();
  void stop_serving();
  void wait_until_serving();

  AppState state_;
  LoopbackOptions options_;
  PluginRegistry plugins_;
  PagePermissions permissions_;
  std::string token_;
  std::uint16_t port_ = 0;
  MainLoop loop_;
  EventHub events_;
  Dispatcher dispatcher_;
  PageCalls calls_;
  std::unique_ptr<Hooks> hooks_;
  std::unique_ptr<httplib::Server> server_;
  std::thread serving_;
  std::atomic<bool> served_{false};  // the serving thread has left its loop
};

}  // namespace korven::app
