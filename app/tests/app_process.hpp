#pragma once
// Runs the real korven-app over its loopback bridge for black-box tests: its own XDG_CONFIG_HOME in a fresh
// folder, a free port, the session token taken from the printed URL, and commands posted as the page posts
// them. Reuse it for any test that drives the app from outside.
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korven::apptest {

// A folder removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct Reply {
  int status = 0;  // 0 when the request did not get through
  std::string body;
  httplib::Headers headers;

  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The reply's body as JSON (discarded when it is not JSON).
inline nlohmann::json json_of(const Reply& r) { return nlohmann::json::parse(r.body, nullptr, false); }

struct AppOptions {
  std::string program = KORVEN_APP_PATH;
  bool test_hooks = false;
  bool window = false;                     // no --loopback: the window opens when a display does
  std::vector<std::string> args;           // more arguments
  std::map<std::string, std::string> env;  // more or replaced environment variables
  std::vector<std::string> unset_env;      // variables the app must not see
  std::string config_home;                 // the app's XDG_CONFIG_HOME; empty: a fresh folder
  std::vector<std::string> wrapper;        // a program (with arguments) that runs the app, e.g. setpriv
  std::map<std::string, std::string> files;  // path under the config home -> content, written before start
  std::chrono::milliseconds start_deadline{20000};
  bool take_cookie = true;  // false: stop at the URL line, before any request (the name is historic)
};

class AppProcess {
 public:
  explicit AppProcess(AppOptions options = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Whether it started and served its first URL; failure() says why not.
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  std::uint16_t port() const { return port_; }
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  // The session header, as the page's bridge sends it with every call.
  httplib::Headers session() const { return {{"X-Korven-Session", token_}}; }
  const std::string& config_home() const { return config_home_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A command as the page calls it: POST /invoke/<name> with JSON arguments.
  Reply invoke(std::string_view command, std::string_view json_args = "{}");
  Reply invoke_bytes(std::string_view command, std::string_view bytes);
  // Any request; the session header is added unless `with_cookie` is false, and Host is 127.0.0.1:<port>
  // unless the headers name another.
  Reply request(const std::string& method, const std::string& path, const std::string& body = {},
                httplib::Headers headers = {}, bool with_cookie = true);

  // A client of its own (one per thread): keep-alive to the app, nothing added.
  std::unique_ptr<httplib::Client> new_client() const;

  // Ends the app whatever it holds: SIGTERM; when it keeps running (it asks the page about unwritten edits)
  // `quit_confirmed` as the page would answer; SIGKILL after the deadline. The exit status, or -1 when it had
  // to be killed.
  int stop(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
  // One signal, nothing more.
  void signal(int sig);
  // The exit status once it ended within the deadline (-1 for a death by signal); none while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
  // SIGKILL, as a crash would end it, then reaps it.
  void kill_hard();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string stderr_text() const;

 private:
  std::optional<int> reap(bool block);

  TempDir dir_;
  std::string config_home_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string failure_;
  std::uint16_t port_ = 0;
  std::string url_;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

// The app's event stream (GET /events) read on a thread of its own: every event's name and payload.
class EventListener {
 public:
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };
  explicit EventListener(const AppProcess& app);
  ~EventListener();
  // Whether the stream is open (its first comment arrived).
  bool wait_open(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
  // How many events of that name arrived so far.
  std::size_t count(std::string_view name) const;
  // Waits until at least `n` events of that name arrived.
  bool wait_for(std::string_view name, std::size_t n = 1,
                std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) const;
  std::vector<Event> events() const;

 private:
  void take(std::string_view chunk);

  std::unique_ptr<httplib::Client> client_;
  httplib::Headers session_;
  mutable std::mutex mutex_;
  std::string buffer_;
  bool open_ = false;
  std::vector<Event> events_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

// Percent-encodes a command name for the /invoke/ path, as encodeURIComponent does.
std::string encode_component(std::string_view text);

// Polls `ready` until it holds or the deadline passes.
template <typename F>
bool wait_until(F ready, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace korven::apptest
