#include "shell/loopback_shell.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "encoding/json.hpp"
#include "files/browser_dialog_routes.hpp"
#include "files/dialog_routes.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/http_routes.hpp"
#include "shell/http_server.hpp"
#include "shell/request_checks.hpp"
#include "units/scripted_hid_routes.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

using http::Reply;
using http::Request;
using http::text_reply;

constexpr std::size_t kWorkers = 8;  // the routes that wait (test hooks) must not hold up the page's
constexpr std::size_t kServedInPlace = 64 * 1024;  // arguments read on the server's thread

std::size_t find_ascii_nocase(std::string_view text, std::string_view what) {
  auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// The bridge goes first in <head>, so `korvenHost` exists before any of the page's scripts runs.
std::string with_bridge(std::string_view html) {
  constexpr std::string_view kTag = "<script src=\"/korven-bridge.js\"></script>";
  std::size_t at = 0;
  for (std::size_t from = 0;;) {
    auto head = find_ascii_nocase(html.substr(from), "<head");
    if (head == std::string_view::npos) break;
    head += from;
    char next = head + 5 < html.size() ? html[head + 5] : '\0';
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
      auto close = html.find('>', head);
      if (close != std::string_view::npos) at = close + 1;
      break;
    }
    from = head + 5;
  }
  if (at == 0) {
    // No <head>: after the doctype, which must stay first.
    if (auto doctype = find_ascii_nocase(html, "<!doctype"); doctype != std::string_view::npos) {
      auto close = html.find('>', doctype);
      if (close != std::string_view::npos) at = close + 1;
    }
  }
  std::string out;
  out.reserve(html.size() + kTag.size());
  out.append(html.substr(0, at)).append(kTag).append(html.substr(at));
  return out;
}

using Respond = std::function<void(std::string)>;

// Runs `work` on the main thread and waits for its reply; none when the app quit first (the task or its
// reply was dropped).
std::optional<std::string> on_main_thread(MainLoop& loop, std::function<void(Respond)> work) {
  auto replied = std::make_shared<std::promise<std::string>>();
  auto answer = replied->get_future();
  auto once = std::make_shared<std::once_flag>();
  loop.post([work = std::move(work), replied, once]() mutable {
    work([replied, once](std::string text) {
      std::call_once(*once, [&] { replied->set_value(std::move(text)); });
    });
  });
  replied.reset();
  // A reply still owed when the app ends must not hold the server's stop.
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

// The /test/ routes' state: a thread that holds the unit-operation lock until released.
struct LoopbackShell::Hooks {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  std::thread holder;

  void stop_holding() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      release = true;
    }
    changed.notify_all();
    if (holder.joinable()) holder.join();
    std::lock_guard<std::mutex> hold(mutex);
    holding = false;
    release = false;
  }
  ~Hooks() { stop_holding(); }
};

namespace {

bool is_invoke(const http::Head& h) {
  return h.method == "POST" && h.path.size() > 8 && h.path.starts_with("/invoke/");
}

}  // namespace

// The routes run here, so the server's thread never waits for one.
class LoopbackShell::Workers {
 public:
  explicit Workers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Workers() { stop(); }

  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopped_) return;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  // Waits for the jobs that run; those not begun are dropped.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopped_ = true;
      jobs_.clear();
    }
    ready_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait(hold, [this] { return stopped_ || !jobs_.empty(); });
        if (stopped_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

LoopbackShell::LoopbackShell(AppShell& app, LoopbackOptions options)
    : app_(app),
      state_(app.state()),
      options_(options),
      token_(make_session_token()),
      loop_(app.main_loop()),
      events_(app.events()),
      calls_(app.calls()) {}

LoopbackShell::~LoopbackShell() {
  stop();
}

std::string LoopbackShell::url() const {
  return str_cat({"http://127.0.0.1:", std::to_string(port_), "/?token=", token_});
}

Status<std::string> LoopbackShell::start() {
  if (const Asset* index = find_asset("/index.html")) page_ = with_bridge(index->body);
  bridge_ = str_cat({loopback_bridge_script(), test_feed_script()});
  routes_ = std::make_unique<http::Routes>();
  install_routes();
  if (options_.test_hooks) install_test_hooks();
  workers_ = std::make_unique<Workers>(kWorkers);
  server_ = std::make_unique<http::Server>(
      [this](const http::Head& head) {
        return admit(head, server_->port(), token_, options_.test_hooks);
      },
      [this](http::Request request, http::Exchange exchange) {
        const http::Head& h = request.head;
        if (h.method == "GET" && h.path == "/events") return open_events(exchange);
        // A small call only posts to the main loop: it is served here, saving a hand-over, as are the routes
        // that answer from memory. Others may wait, so they go to the workers.
        if (is_invoke(h)) {
          if (request.body.size() <= kServedInPlace) return invoke(std::move(request), exchange);
          return workers_->post([this, request = std::move(request), exchange]() mutable {
            invoke(std::move(request), exchange);
          });
        }
        const http::Routes::Route* route = routes_->find(h);
        if (!route || route->run == http::Routes::Run::InPlace)
          return exchange.answer(http::Routes::answer(route, request), false);
        workers_->post([route, request = std::move(request), exchange] {
          exchange.answer(http::Routes::answer(route, request), false);
        });
      });
  if (auto started = server_->start(options_.port); !started) {
    server_.reset();
    return started;
  }
  port_ = server_->port();
  return Unit{};
}

void LoopbackShell::stop() {
  events_.close_all();
  if (hooks_) hooks_->stop_holding();
  if (server_) server_->stop();
  if (workers_) workers_->stop();
}

void LoopbackShell::open_events(const http::Exchange& exchange) {
  auto stream = events_.open();
  // Its connection is never kept for another request: the body lasts until either side closes.
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n: open\n\n";
  exchange.stream(stream, std::move(head), [this, stream] { events_.close(stream); });
}

void LoopbackShell::invoke(http::Request request, const http::Exchange& exchange) {
  const std::string command = request.head.path.substr(8);
  // The session's answers are never kept by a cache.
  auto answer = [exchange](Reply reply) {
    reply.headers.emplace_back("Cache-Control", "no-store");
    exchange.answer(std::move(reply), false);
  };
  Payload payload;
  if (request.head.header("Content-Type").value_or("").starts_with("application/octet-stream")) {
    payload = Bytes(request.body.begin(), request.body.end());
  } else if (request.body.empty()) {
    payload = nlohmann::json::object();
  } else {
    // Through the reader that bounds nesting and refuses trailing bytes: the commands' argument readers
    // walk the value by recursion.
    auto value = encoding::parse_json(request.body);
    if (!value) {
      std::string text = nlohmann::json(str_cat({"invalid args for command `", command, "`: ",
                                                 value.error().message}))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return answer(http::json_reply(422, std::move(text)));
    }
    payload = std::move(value).value();
  }
  const bool json_args = std::holds_alternative<nlohmann::json>(payload);
  CommandCall call{command, std::move(payload), AnswerChannel([answer](Answer a) {
                     switch (a.kind) {
                       case Answer::Kind::Resolved:
                         return answer(http::json_reply(200, std::move(a.json)));
                       case Answer::Kind::Rejected:
                         return answer(http::json_reply(422, std::move(a.json)));
                       case Answer::Kind::Dropped:
                         return answer(text_reply(503, "The app is quitting.\n"));
                     }
                   })};
  if (json_args) call.text = std::move(request.body);
  loop_.post([this, call = std::move(call)]() mutable { calls_.deliver(std::move(call)); });
}

void LoopbackShell::install_routes() {
  http::Routes& routes = *routes_;
  install_browser_dialog_routes(routes, state_);

  // The page, the bridge and the assets outlive the server: they are sent from where they lie, never copied
  // for a connection.
  routes.add("GET", "/korven-bridge.js", [this](const Request&) {
    Reply r;
    r.content_type = "text/javascript; charset=utf-8";
    r.headers = {{"Content-Security-Policy", content_security_policy()}};
    r.lasting = bridge_;
    return r;
  }, http::Routes::Run::InPlace);

  routes.add_prefix("GET", "/", [this](const Request& req) {
    const std::string path = req.head.path == "/" ? "/index.html" : req.head.path;
    const Asset* asset = find_asset(path);
    if (!asset) return text_reply(404, "Not found\n");
    Reply r;
    r.content_type = asset->content_type;
    r.headers = {{"Content-Security-Policy", content_security_policy()}};
    if (path == "/index.html") {
      // no-store: the first URL carries the token, which must not stay in a cache.
      r.headers.emplace_back("Cache-Control", "no-store");
      r.lasting = page_;
    } else {
      r.lasting = asset->body;
    }
    return r;
  }, http::Routes::Run::InPlace);
}

void LoopbackShell::install_test_hooks() {
  hooks_ = std::make_unique<Hooks>();
  http::Routes& routes = *routes_;
  install_scripted_hid_routes(routes, state_);
  install_dialog_routes(routes, state_);

  // The server alone, for the benchmarks' baseline.
  routes.add("POST", "/test/echo", [](const Request& req) { return http::json_reply(200, req.body); },
             http::Routes::Run::InPlace);

  // A holder of the state lock that leaves by an exception, as a failing command would.
  routes.add("POST", "/test/poison-state", [this](const Request&) {
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    loop_.post([this, finished] {
      struct Signal {
        std::shared_ptr<std::promise<void>> p;
        ~Signal() { p->set_value(); }
      } signal{finished};
      auto inner = state_.lock();
      throw std::runtime_error("a test hook failed inside the state lock");
    });
    done.wait();
    return text_reply(200, "poisoned\n");
  });

  routes.add("POST", "/test/poison-unit-op", [this](const Request&) {
    std::thread([this] {
      try {
        auto held = state_.lock_unit_op();
        throw std::runtime_error("a test hook failed inside the unit-operation lock");
      } catch (const std::exception&) {
      }
    }).join();
    return text_reply(200, state_.unit_op->poisoned() ? "poisoned\n" : "not poisoned\n");
  });

  routes.add("POST", "/test/hold-unit-op", [this](const Request&) {
    Hooks& h = *hooks_;
    h.stop_holding();
    auto taken = std::make_shared<std::promise<void>>();
    auto held = taken->get_future();
    h.holder = std::thread([this, &h, taken] {
      auto guard = state_.lock_unit_op();
      std::unique_lock<std::mutex> hold(h.mutex);
      h.holding = true;
      taken->set_value();
      // Never past a minute, so a test that forgets to release cannot hang the app's exit.
      h.changed.wait_for(hold, std::chrono::minutes(1), [&h] { return h.release; });
    });
    held.wait();
    return text_reply(200, "held\n");
  });

  routes.add("POST", "/test/release-unit-op", [this](const Request&) {
    hooks_->stop_holding();
    return text_reply(200, "released\n");
  });

  routes.add("POST", "/test/log", [this](const Request& req) {
    state_.lock()->push_log(req.body);
    return text_reply(200, "logged\n");
  });

  routes.add("POST", "/test/emit", [this](const Request& req) {
    std::size_t reached = app_.emit_to_pages(req.head.param("event"), req.body);
    return text_reply(200, std::to_string(reached));
  });

  // The window, when there is one: its state as JSON, a script run in its page, hiding it.
  routes.add("POST", "/test/window", [this](const Request&) {
    auto described = on_main_thread(
        loop_, [this](Respond reply) { reply(app_.window() ? app_.window()->describe() : std::string()); });
    if (!described) return text_reply(503, "The app is quitting.\n");
    if (described->empty()) return text_reply(404, "No window.\n");
    return http::json_reply(200, std::move(*described));
  });

  routes.add("POST", "/test/window-eval", [this](const Request& req) {
    auto answer = on_main_thread(loop_, [this, body = req.body](Respond reply) {
      if (!app_.window()) return reply(std::string());
      app_.window()->evaluate(body, std::move(reply));
    });
    if (!answer) return text_reply(503, "The app is quitting.\n");
    if (answer->empty()) return text_reply(404, "No window.\n");
    return http::json_reply(200, std::move(*answer));
  });

  routes.add("POST", "/test/window-hide", [this](const Request&) {
    auto done = on_main_thread(loop_, [this](Respond reply) {
      if (app_.window()) app_.window()->hide();
      reply("hidden");
    });
    return done ? text_reply(200, "hidden\n") : text_reply(503, "The app is quitting.\n");
  });

  // A menu item chosen, as the window's menu bar would report it.
  routes.add("POST", "/test/menu", [this](const Request& req) {
    std::string id = req.head.param("id");
    auto done = on_main_thread(loop_, [this, id](Respond reply) {
      reply("chosen");
      app_.menu_event(id);
    });
    return done ? text_reply(200, "chosen\n") : text_reply(503, "The app is quitting.\n");
  });

  routes.add("POST", "/test/channel", [this](const Request& req) {
    std::size_t reached = app_.send_to_pages(std::stoull(req.head.param("id")), req.body);
    return text_reply(200, std::to_string(reached));
  });
}

}  // namespace korven::app
