#include "shell/loopback_shell.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "encoding/json.hpp"
#include "files/browser_dialog_routes.hpp"
#include "files/dialog_routes.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/request_checks.hpp"
#include "units/scripted_hid_routes.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

using httplib::Request;
using httplib::Response;
using Handled = httplib::Server::HandlerResponse;

constexpr std::size_t kServerThreads = 24;  // each open event stream keeps one
constexpr auto kKeepAliveComment = std::chrono::seconds(15);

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
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server_->set_keep_alive_max_count(1u << 20);
  // An idle kept-alive connection holds its server thread this long, and the app's exit waits for it.
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(options_.body_cap);
  install_routes();
  if (options_.test_hooks) install_test_hooks();

  int port = -1;
  if (options_.port == 0) {
    port = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", options_.port)) {
    port = options_.port;
  }
  if (port <= 0) return Err{str_cat({"cannot listen on 127.0.0.1:", std::to_string(options_.port)})};
  port_ = static_cast<std::uint16_t>(port);
  serving_ = std::thread([this] {
    server_->listen_after_bind();
    served_.store(true);
  });
  // The URL goes out only once requests are taken, and stop() works only from then on.
  wait_until_serving();
  return Unit{};
}

void LoopbackShell::wait_until_serving() {
  while (!server_->is_running() && !served_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackShell::stop() {
  events_.close_all();
  if (hooks_) hooks_->stop_holding();
  // A stop before the listening loop has begun would be lost and the join below would hang.
  if (server_ && serving_.joinable()) {
    wait_until_serving();
    server_->stop();
  }
  if (serving_.joinable()) serving_.join();
}

void LoopbackShell::install_routes() {
  httplib::Server& svr = *server_;

  // Every request passes these checks before any route sees it; a refusal runs nothing.
  svr.set_pre_routing_handler([this](const Request& req, Response& res) {
    auto refuse = [&] {
      // The body of a refused request is never read, so the connection cannot carry another request.
      res.set_header("Connection", "close");
      plain(res, 403, "Forbidden\n");
      return Handled::Handled;
    };
    if (!host_allowed(req.get_header_value("Host"), port_)) return refuse();
    std::optional<std::string> origin;
    if (req.has_header("Origin")) origin = req.get_header_value("Origin");
    if (!origin_allowed(origin ? std::optional<std::string_view>(*origin) : std::nullopt, port_))
      return refuse();
    if (req.has_param("token") && !same_secret(req.get_param_value("token"), token_)) return refuse();
    // The page itself and its assets hold no secret; the bridge script takes the token from the first
    // URL. Everything else (commands, events, test routes) needs the session.
    const bool page_asset = (req.method == "GET" || req.method == "HEAD") &&
                            (req.path == "/" || req.path == "/korven-bridge.js" || find_asset(req.path));
    if (page_asset) return Handled::Unhandled;
    std::string session = req.get_header_value(std::string(kSessionHeader));
    if (session.empty() && req.path == "/events") session = req.get_param_value(std::string(kSessionParam));
    if (!same_secret(session, token_)) return refuse();
    return Handled::Unhandled;
  });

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

  svr.Post(R"(/invoke/(.+))", [this](const Request& req, Response& res) {
    Payload payload;
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      payload = Bytes(req.body.begin(), req.body.end());
    } else if (req.body.empty()) {
      payload = nlohmann::json::object();
    } else {
      // Through the reader that bounds nesting and refuses trailing bytes: the commands' argument
      // readers walk the value by recursion.
      auto value = encoding::parse_json(req.body);
      if (!value) {
        res.set_header("Cache-Control", "no-store");
        res.status = 422;
        res.set_content(nlohmann::json(str_cat({"invalid args for command `", req.matches[1].str(), "`: ",
                                                value.error().message}))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        "application/json");
        return;
      }
      payload = std::move(value).value();
    }
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    const bool json_args = std::holds_alternative<nlohmann::json>(payload);
    CommandCall call{req.matches[1].str(), std::move(payload),
                     AnswerChannel([answered](Answer a) { answered->set_value(std::move(a)); })};
    if (json_args) call.text = req.body;
    loop_.post([this, call = std::move(call)]() mutable { calls_.deliver(std::move(call)); });
    Answer a = answer.get();
    res.set_header("Cache-Control", "no-store");
    switch (a.kind) {
      case Answer::Kind::Resolved:
        res.status = 200;
        res.set_content(std::move(a.json), "application/json");
        break;
      case Answer::Kind::Rejected:
        res.status = 422;
        res.set_content(std::move(a.json), "application/json");
        break;
      case Answer::Kind::Dropped:
        plain(res, 503, "The app is quitting.\n");
        break;
    }
  });

  install_browser_dialog_routes(svr, state_);

  svr.Get("/events", [this](const Request&, Response& res) {
    auto stream = events_.open();
    res.set_header("Cache-Control", "no-store");
    // Once the stream ends its connection is not kept for another request, so the exit need not wait.
    res.set_header("Connection", "close");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, opened = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!opened) {
            opened = true;
            constexpr std::string_view kOpen = ": open\n\n";
            return sink.write(kOpen.data(), kOpen.size());
          }
          auto batch = stream->next(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveComment));
          if (!batch) {
            sink.done();
            return true;
          }
          if (batch->empty()) batch->push_back(": keep-alive\n\n");
          for (const std::string& frame : *batch)
            if (!sink.write(frame.data(), frame.size())) return false;
          return true;
        },
        [this, stream](bool) { events_.close(stream); });
  });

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
  httplib::Server& svr = *server_;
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
