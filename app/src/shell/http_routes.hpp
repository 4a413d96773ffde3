#pragma once
// The loopback server's route table: a method and a path, or a path prefix, each to a handler that answers
// the request from the request alone. The request arrives read, checked and decoded by the server.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/http_server.hpp"

namespace korven::app::http {

class Routes {
 public:
  using Handler = std::function<Reply(const Request&)>;
  // A handler that may wait (for the main loop, a lock, another thread) runs on a worker; one that answers
  // at once from memory runs in place, on the server's thread, which saves a hand-over.
  enum class Run { OnWorker, InPlace };

  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    Run run = Run::OnWorker;
    Handler handler;
  };

  void add(std::string method, std::string path, Handler handler, Run run = Run::OnWorker);
  // Every path that starts with `prefix`; the handler reads the rest from the request's path.
  void add_prefix(std::string method, std::string prefix, Handler handler, Run run = Run::OnWorker);

  // The route of a request: its exact path before the longest prefix; HEAD is served by the GET routes.
  // Null when none matches.
  const Route* find(const Head& head) const;

  // The route's answer: "Not found" without a route, a 500 naming the failure when the handler throws.
  static Reply answer(const Route* route, const Request& request);

 private:
  std::vector<Route> routes_;
};

// A plain-text answer.
Reply text_reply(int status, std::string text);
// A JSON answer of `json`, already written.
Reply json_reply(int status, std::string json);

}  // namespace korven::app::http
