#include "shell/loopback_shell.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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
#include "shell/http_server.hpp"
#include "shell/request_checks.hpp"
#include "units/scripted_hid_routes.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

using httplib::Request;
using httplib::Response;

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

void plain(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

using Reply = std::function<void(std::string)>;

// Runs `work` on the main thread and waits for its reply; none when the app quit first (the task or its
// reply was dropped).
std::optional<std::string> on_main_thread(MainLoop& loop, std::function<void(Reply)> work) {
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

// A request already read and checked by the server, handed to the router from memory, and its answer.
class MemoryStream final : public httplib::Stream {
 public:
  explicit MemoryStream(std::string in) : in_(std::move(in)) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, in_.size() - at_);
    std::memcpy(ptr, in_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  std::string take() { return std::move(out_); }

 private:
  std::string in_;
  std::size_t at_ = 0;
  std::string out_;
};

bool is_invoke(const http::Head& h) {
  return h.method == "POST" && h.path.size() > 8 && h.path.starts_with("/invoke/");
}

bool same_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string plain_answer(int status, std::string_view text, bool close) {
  return http::response(status, "text/plain; charset=utf-8", text, {}, close);
}

}  // namespace

// The routes besides the bridge's own calls and events: the page, its assets, the file dialogs and the test
// hooks, answered by the HTTP library's router.
class LoopbackShell::Routes final : public httplib::Server {
 public:
  // The whole answer, and whether the connection must close after it.
  std::string answer(const http::Request& request, bool& close) {
    const http::Head& h = request.head;
    // The body arrives whole and decoded, so its framing and coding headers no longer apply.
    std::string raw = h.method + " " + h.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : h.headers) {
      bool framing = false;
      for (std::string_view f : {"Content-Length", "Transfer-Encoding", "Content-Encoding", "Expect", "Connection",
                                 "Keep-Alive", "TE", "Trailer", "Upgrade"})
        framing = framing || same_nocase(name, f);
      if (!framing) raw.append(name).append(": ").append(value).append("\r\n");
    }
    raw.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
    if (!h.keep_alive) raw.append("Connection: close\r\n");
    raw.append("\r\n").append(request.body);
    MemoryStream stream(std::move(raw));
    bool closed = false;
    process_request(stream, !h.keep_alive, closed, nullptr);
    std::string out = stream.take();
    close = closed || !h.keep_alive;
    if (out.empty()) {
      close = true;
      return plain_answer(500, "internal error\n", true);
    }
    return out;
  }
};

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
  routes_ = std::make_unique<Routes>();
  // The server has capped and decoded the body already.
  routes_->set_payload_max_length(std::size_t{1} << 32);
  routes_->set_keep_alive_timeout(http::kKeepAliveTold);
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
        // A small call only posts to the main loop, and the page, its assets and the bare echo (the
        // benchmarks' measure of the server alone) are at hand: they are served here, saving a hand-over.
        // Other routes may wait, so they go to the workers.
        const bool at_hand = ((h.method == "GET" || h.method == "HEAD") &&
                              (h.path == "/" || h.path == "/korven-bridge.js" || find_asset(h.path))) ||
                             (options_.test_hooks && h.path == "/test/echo");
        if (at_hand || (is_invoke(h) && request.body.size() <= kServedInPlace))
          return serve(std::move(request), exchange);
        workers_->post([this, request = std::move(request), exchange]() mutable {
          serve(std::move(request), exchange);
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

void LoopbackShell::serve(http::Request request, const http::Exchange& exchange) {
  const http::Head& h = request.head;
  if (is_invoke(h)) return invoke(std::move(request), exchange);
  bool close = false;
  std::string answer = routes_->answer(request, close);
  exchange.answer(std::move(answer), close);
}

void LoopbackShell::invoke(http::Request request, const http::Exchange& exchange) {
  const bool close = !request.head.keep_alive;
  const std::string command = request.head.path.substr(8);
  const std::vector<std::pair<std::string, std::string>> no_store = {{"Cache-Control", "no-store"}};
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
      return exchange.answer(http::response(422, "application/json", text, no_store, close), close);
    }
    payload = std::move(value).value();
  }
  const bool json_args = std::holds_alternative<nlohmann::json>(payload);
  CommandCall call{command, std::move(payload), AnswerChannel([exchange, close, no_store](Answer a) {
                     switch (a.kind) {
                       case Answer::Kind::Resolved:
                         return exchange.answer(http::response(200, "application/json", a.json, no_store, close),
                                                close);
                       case Answer::Kind::Rejected:
                         return exchange.answer(http::response(422, "application/json", a.json, no_store, close),
                                                close);
                       case Answer::Kind::Dropped:
                         return exchange.answer(
                             http::response(503, "text/plain; charset=utf-8", "The app is quitting.\n", no_store,
                                            close),
                             close);
                     }
                   })};
  if (json_args) call.text = std::move(request.body);
  loop_.post([this, call = std::move(call)]() mutable { calls_.deliver(std::move(call)); });
}

void LoopbackShell::install_routes() {
  httplib::Server& svr = *routes_;

  svr.set_exception_handler([](const Request&, Response& res, std::exception_ptr e) {
    std::string what = "internal error";
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = str_cat({"internal error: ", ex.what()});
    } catch (...) {
    }
    plain(res, 500, what);
  });

  install_browser_dialog_routes(svr, state_);

  svr.Get("/korven-bridge.js", [](const Request&, Response& res) {
    res.set_header("Content-Security-Policy", content_security_policy());
    res.set_content(str_cat({loopback_bridge_script(), test_feed_script()}), "text/javascript; charset=utf-8");
  });

  svr.Get(R"(/.*)", [](const Request& req, Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    const Asset* asset = find_asset(path);
    if (!asset) return plain(res, 404, "Not found\n");
    res.set_header("Content-Security-Policy", content_security_policy());
    if (path == "/index.html") {
      // no-store: the first URL carries the token, which must not stay in a cache.
      res.set_header("Cache-Control", "no-store");
      res.set_content(with_bridge(asset->body), std::string(asset->content_type));
    } else {
      res.set_content(asset->body, std::string(asset->content_type));
    }
  });
}

void LoopbackShell::install_test_hooks() {
  hooks_ = std::make_unique<Hooks>();
  httplib::Server& svr = *routes_;
  install_scripted_hid_routes(svr, state_);
  install_dialog_routes(svr, state_);

  svr.Post("/test/echo",
           [](const Request& req, Response& res) { res.set_content(req.body, "application/json"); });

  // A holder of the state lock that leaves by an exception, as a failing command would.
  svr.Post("/test/poison-state", [this](const Request&, Response& res) {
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
    plain(res, 200, "poisoned\n");
  });

  svr.Post("/test/poison-unit-op", [this](const Request&, Response& res) {
    std::thread([this] {
      try {
        auto held = state_.lock_unit_op();
        throw std::runtime_error("a test hook failed inside the unit-operation lock");
      } catch (const std::exception&) {
      }
    }).join();
    plain(res, 200, state_.unit_op->poisoned() ? "poisoned\n" : "not poisoned\n");
  });

  svr.Post("/test/hold-unit-op", [this](const Request&, Response& res) {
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
    plain(res, 200, "held\n");
  });

  svr.Post("/test/release-unit-op", [this](const Request&, Response& res) {
    hooks_->stop_holding();
    plain(res, 200, "released\n");
  });

  svr.Post("/test/log", [this](const Request& req, Response& res) {
    state_.lock()->push_log(req.body);
    plain(res, 200, "logged\n");
  });

  svr.Post("/test/emit", [this](const Request& req, Response& res) {
    std::size_t reached = app_.emit_to_pages(req.get_param_value("event"), req.body);
    plain(res, 200, std::to_string(reached));
  });

  // The window, when there is one: its state as JSON, a script run in its page, hiding it.
  svr.Post("/test/window", [this](const Request&, Response& res) {
    auto described = on_main_thread(
        loop_, [this](Reply reply) { reply(app_.window() ? app_.window()->describe() : std::string()); });
    if (!described) return plain(res, 503, "The app is quitting.\n");
    if (described->empty()) return plain(res, 404, "No window.\n");
    res.set_content(*described, "application/json");
  });

  svr.Post("/test/window-eval", [this](const Request& req, Response& res) {
    auto answer = on_main_thread(loop_, [this, body = req.body](Reply reply) {
      if (!app_.window()) return reply(std::string());
      app_.window()->evaluate(body, std::move(reply));
    });
    if (!answer) return plain(res, 503, "The app is quitting.\n");
    if (answer->empty()) return plain(res, 404, "No window.\n");
    res.set_content(*answer, "application/json");
  });

  svr.Post("/test/window-hide", [this](const Request&, Response& res) {
    auto done = on_main_thread(loop_, [this](Reply reply) {
      if (app_.window()) app_.window()->hide();
      reply("hidden");
    });
    plain(res, done ? 200 : 503, done ? "hidden\n" : "The app is quitting.\n");
  });

  // A menu item chosen, as the window's menu bar would report it.
  svr.Post("/test/menu", [this](const Request& req, Response& res) {
    std::string id = req.get_param_value("id");
    auto done = on_main_thread(loop_, [this, id](Reply reply) {
      reply("chosen");
      app_.menu_event(id);
    });
    plain(res, done ? 200 : 503, done ? "chosen\n" : "The app is quitting.\n");
  });

  svr.Post("/test/channel", [this](const Request& req, Response& res) {
    std::size_t reached = app_.send_to_pages(std::stoull(req.get_param_value("id")), req.body);
    plain(res, 200, std::to_string(reached));
  });
}

}  // namespace korven::app
