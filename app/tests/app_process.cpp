/*
 * Starts the app as a child process and drives it from tests over loopback HTTP. The constructor
 * builds the environment and arguments, spawns the child, reads its URL line from a pipe and takes
 * from it the port and token that later requests use. When the pipe, the start or the URL fails,
 * the reason goes into failure_ and the constructor returns early, so ok() has to be checked
 * first. reap() collects the child and clears pid_, which tells the stopping methods that nothing
 * is left to signal. EventListener reads the event stream on a second thread and shares the parsed
 * events under one mutex.
 */
#include "app_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "process/spawn.hpp"

extern char** environ;

namespace korven::apptest {
namespace {

// A file that cannot be opened reads as an empty string.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/korven-app-test-XXXXXX";
  const char* made = mkdtemp(tmpl);
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal instead of throwing out of the
  // destructor, which would end the whole test program.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would be an invalid argument to isalnum and a bad index into
  // kHex. A slash, 0x2F, becomes %2F; the two UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
        c == '\'' || c == '(' || c == ')') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

AppProcess::AppProcess(AppOptions options) {
  // A folder made here goes away with dir_. One given by the caller stays, so a second AppProcess
  // can start on the same settings.
  config_home_ = options.config_home.empty() ? dir_ / "config" : options.config_home;
  std::filesystem::create_directories(config_home_);
  for (const auto& [relative, content] : options.files) {
    const std::filesystem::path file = std::filesystem::path(config_home_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // Later steps win: inherited variables, then XDG_CONFIG_HOME, then options.env, then the
  // removals. A name in both env and unset_env is therefore absent.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["XDG_CONFIG_HOME"] = config_home_;
  for (auto& [k, v] : options.env) env[k] = v;
  for (auto& k : options.unset_env) env.erase(k);
  process::Child app;
  app.environment.emplace();
  for (auto& [k, v] : env) app.environment->push_back(k + "=" + v);

  // The wrapper comes first, so it is the program that gets executed and the app's path is one of
  // its arguments.
  app.argv = options.wrapper;
  app.argv.push_back(options.program);
  if (!options.window) app.argv.push_back("--loopback");
  app.argv.insert(app.argv.end(), {"--port", "0"});
  if (options.test_hooks) app.argv.push_back("--test-hooks");
  app.argv.insert(app.argv.end(), options.args.begin(), options.args.end());

  int out[2];
  if (pipe(out) != 0) {
    failure_ = "pipe failed";
    return;
  }
  app.in = process::Stream::null();
  app.out = process::Stream::fd_of(out[1]);
  app.close = {out[0]};
  app.err = process::Stream::file(dir_ / "stderr.txt");
  int rc = 0;
  pid_ = process::spawn(app, &rc);
  // While this process held the write end open, read() could not report end of file, and an app
  // that died early would look like a slow one until the deadline.
  close(out[1]);
  stdout_fd_ = out[0];
  if (pid_ < 0) {
    failure_ = std::string("cannot start korven-app: ") + std::strerror(rc);
    return;
  }

  // The one line: http://127.0.0.1:<port>/?token=<token>
  std::string line;
  // One fixed end for the whole wait, so output arriving in small pieces does not extend it.
  auto end = std::chrono::steady_clock::now() + options.start_deadline;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure_ = "no URL line in time; stderr: " + stderr_text();
      return;
    }
    pollfd p{stdout_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = read(stdout_fd_, buf, sizeof buf);
    if (n <= 0) {
      failure_ = "korven-app ended before printing its URL; stderr: " + stderr_text();
      return;
    }
    line.append(buf, static_cast<std::size_t>(n));
  }
  url_ = line.substr(0, line.find('\n'));
  const std::string prefix = "http://127.0.0.1:";
  auto slash = url_.find("/?token=");
  if (!url_.starts_with(prefix) || slash == std::string::npos) {
    failure_ = "unexpected URL line: " + url_;
    return;
  }
  port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(prefix.size(), slash - prefix.size())));
  token_ = url_.substr(slash + 8);

  client_ = new_client();
  if (!options.take_cookie) return;
  auto landing = client_->Get(("/?token=" + token_).c_str());
  if (!landing || landing->status != 200) {
    failure_ = "the token URL did not serve the page";
    return;
  }
}

AppProcess::~AppProcess() {
  stop();
  if (stdout_fd_ >= 0) close(stdout_fd_);
  // In the ThreadSanitizer build a race in the app is reported only on its standard error, and an app stopped
  // at the end of a test shows nothing else of it.
  if (!dir_.path().empty()) {
    // stop() has already ended the child, and dir_ is destroyed after this body, so the file is
    // complete and still there.
    const std::string err = stderr_text();
    if (err.find("WARNING: ThreadSanitizer:") != std::string::npos) ADD_FAILURE() << "korven-app: " << err;
  }
}

std::unique_ptr<httplib::Client> AppProcess::new_client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_keep_alive(true);
  c->set_read_timeout(std::chrono::seconds(30));
  c->set_tcp_nodelay(true);
  return c;
}

Reply AppProcess::request(const std::string& method, const std::string& path, const std::string& body,
                          httplib::Headers headers, bool with_cookie) {
  Reply reply;
  if (!client_) return reply;
  // Headers are a multimap: emplace adds to a session header the caller gave and does not replace
  // it. Pass with_cookie as false to send a different one.
  if (with_cookie && !token_.empty()) headers.emplace("X-Korven-Session", token_);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = std::move(headers);
  req.body = body;
  if (!req.has_header("Content-Type") && method == "POST") req.set_header("Content-Type", "application/json");
  auto res = client_->send(req);
  if (!res) return reply;
  reply.status = res->status;
  reply.body = res->body;
  reply.headers = res->headers;
  return reply;
}

Reply AppProcess::invoke(std::string_view command, std::string_view json_args) {
  return request("POST", "/invoke/" + encode_component(command), std::string(json_args));
}

Reply AppProcess::invoke_bytes(std::string_view command, std::string_view bytes) {
  return request("POST", "/invoke/" + encode_component(command), std::string(bytes),
                 {{"Content-Type", "application/octet-stream"}});
}

std::optional<int> AppProcess::reap(bool block) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (got == 0) return std::nullopt;
  // Once reaped, the number may be given to another process, so it must not be signalled again.
  // The exit status can thus be had from one call; later calls return nothing.
  pid_ = -1;
  return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AppProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

void AppProcess::kill_hard() {
  if (pid_ <= 0) return;
  client_.reset();
  kill(pid_, SIGKILL);
  reap(true);
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds deadline) {
  // An idle keep-alive connection would hold the server's shutdown; the next request opens a new one.
  if (client_) client_->stop();
  std::optional<int> code;
  // The condition is tried before the clock, so even a zero deadline makes one check.
  wait_until([&] { return (code = reap(false)).has_value(); }, deadline);
  return code;
}

int AppProcess::stop(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + deadline;
  kill(pid_, SIGTERM);
  // With unwritten edits the app asks the page instead of ending; answer as the page does.
  auto asked = std::min(deadline, std::chrono::milliseconds(2000));
  if (auto code = wait_exit(asked)) {
    client_.reset();
    return *code;
  }
  if (client_) {
    // The app may be hanging, so the usual 30 second timeout would overrun the deadline. The reply
    // is ignored; the exit is what counts.
    client_->set_read_timeout(std::chrono::seconds(2));
    invoke("quit_confirmed");
  }
  client_.reset();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (auto code = wait_exit(std::max(left, std::chrono::milliseconds(0)))) return *code;
  kill(pid_, SIGKILL);
  reap(true);
  return -1;
}

std::string AppProcess::stderr_text() const {
  return read_whole(dir_ / "stderr.txt");
}

}  // namespace korven::apptest

namespace korven::apptest {

EventListener::EventListener(const AppProcess& app) : client_(app.new_client()), session_(app.session()) {
  client_->set_read_timeout(std::chrono::seconds(60));
  // Started last, since the thread uses the client, the mutex and the buffers at once.
  reader_ = std::thread([this] {
    client_->Get("/events", session_, [this](const char* data, std::size_t size) {
      take(std::string_view(data, size));
      return !stopping_.load();
    });
  });
}

EventListener::~EventListener() {
  // The flag makes the receiver return false, and stop() ends a read that is waiting for data. The
  // join must come before the members the thread uses are destroyed.
  stopping_ = true;
  client_->stop();
  if (reader_.joinable()) reader_.join();
}

void EventListener::take(std::string_view chunk) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Chunks may end in the middle of a frame. The rest stays in buffer_ until a later chunk brings
  // the blank line that closes it.
  buffer_.append(chunk);
  for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
    std::string frame = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    if (frame.starts_with(":")) {
      open_ = true;
      continue;
    }
    // Each "data: " line is one line of the JSON text {"event": name, "payload": value}.
    std::string json;
    std::size_t at = 0;
    while (at <= frame.size()) {
      auto nl = frame.find('\n', at);
      std::string line = frame.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (line.starts_with("data: ")) json += (json.empty() ? "" : "\n") + line.substr(6);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    // Without exceptions, text that is not JSON gives a discarded value, which is no object and is
    // skipped. A missing payload is stored as the text null.
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_object() && value.contains("event"))
      events_.push_back({value["event"].get<std::string>(), value.value("payload", nlohmann::json()).dump()});
  }
}

bool EventListener::wait_open(std::chrono::milliseconds deadline) {
  return wait_until(
      [&] {
        // Locked for each check and not around the whole wait, or take() could never set open_.
        std::lock_guard<std::mutex> hold(mutex_);
        return open_;
      },
      deadline);
}

std::size_t EventListener::count(std::string_view name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t n = 0;
  for (const Event& e : events_) n += e.name == name;
  return n;
}

bool EventListener::wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds deadline) const {
  // Counts from the start of the stream, not from this call. To wait for a further event, pass the
  // earlier count plus one.
  return wait_until([&] { return count(name) >= n; }, deadline);
}

std::vector<EventListener::Event> EventListener::events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

}  // namespace korven::apptest
