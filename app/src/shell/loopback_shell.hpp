#pragma once
// The loopback backend: serves the page and its bridge to a browser on 127.0.0.1 and delivers the page's
// calls to the main loop. Only this run's page may call: the bridge script keeps the per-run token of the
// first URL in the tab's session storage (which is per port, unlike cookies) and sends it with every call
// and on its event stream's URL; Host must name the loopback address and this port; an Origin, when sent,
// must be the app's own. Refusals are 403, are decided from the request's head before its body is read,
// close the connection and run nothing. No answer carries Access-Control headers, so no other origin reads
// one. The connections are served by http_server.hpp; the routes run on a few workers of their own.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/app_shell.hpp"
#include "util/result.hpp"

namespace korven::app {

namespace http {
class Exchange;
class Routes;
class Server;
struct Request;
}  // namespace http

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0: a free port
  bool test_hooks = false;
};

// The page's calls go to the app's main loop; its events come from the app's event streams. In window mode
// with test hooks it runs beside the window on the same app, so tests drive commands and hear events.
class LoopbackShell final {
 public:
  LoopbackShell(AppShell& app, LoopbackOptions options);
  ~LoopbackShell();

  // Binds 127.0.0.1 and serves on threads of its own; the refusal is a sentence for standard error.
  Status<std::string> start();
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string url() const;

  // Ends the event streams and stops serving; waits for the serving threads.
  void stop();

  const AppState& state() const { return state_; }

 private:
  struct Hooks;
  class Workers;
  void install_routes();
  void install_test_hooks();
  void open_events(const http::Exchange& exchange);
  void serve(http::Request request, const http::Exchange& exchange);
  void invoke(http::Request request, const http::Exchange& exchange);

  AppShell& app_;
  AppState state_;
  LoopbackOptions options_;
  std::string token_;
  std::uint16_t port_ = 0;
  MainLoop& loop_;
  EventHub& events_;
  PageCalls& calls_;
  std::unique_ptr<Hooks> hooks_;
  // The page's first document and the bridge script, made once: the routes serve them from here.
  std::string page_;
  std::string bridge_;
  std::unique_ptr<http::Routes> routes_;
  std::unique_ptr<Workers> workers_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace korven::app
