// The loopback server's connections under clients that are slow, many or do not read, with limits made small
// so that they are reached quickly: requests have a deadline as a whole, a full server lets a slow connection
// make room (never one whose answer the app owes) or keeps newcomers waiting in the listen queue, and unread
// answers are bounded in memory.
#include "shell/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "raw_connection.hpp"

namespace korven::app::http {
namespace {

using apptest::RawConnection;
using apptest::status_of;
using apptest::wait_until;
using namespace std::chrono_literals;

// Larger than what the kernel's buffers take of an answer the client does not read (a few MiB).
constexpr std::size_t kBig = 16 * 1024 * 1024;

// A server whose routes the tests script: "/hold" is answered when the test says so, "/owned" and
// "/lasting" answer 16 MiB (copied for the connection, or from memory that outlives the server), any other
// path "ok". POST bodies up to 1 KiB; "/refuse" is refused from its head.
class ScriptedServer {
 public:
  explicit ScriptedServer(ServerLimits limits)
      : server_([](const Head& h) -> Verdict {
                  if (h.path == "/refuse") return Refusal{403, "Forbidden"};
                  return Admit{h.method == "POST" ? 1024u : 0u};
                },
                [this](Request request, Exchange exchange) { serve(std::move(request), std::move(exchange)); },
                limits) {
    started_ = static_cast<bool>(server_.start(0));
  }

  bool started() const { return started_; }
  std::uint16_t port() const { return server_.port(); }
  std::size_t held() {
    std::lock_guard<std::mutex> hold(mutex_);
    return held_.size();
  }
  // Answers the requests held so far, and from now on every one at once.
  void release() {
    std::vector<Exchange> held;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (const Exchange& e : held) e.answer(text("held"), false);
  }
  void hold_again() {
    std::lock_guard<std::mutex> hold(mutex_);
    holding_ = true;
  }

 private:
  static Reply text(std::string body) {
    Reply r;
    r.content_type = "text/plain";
    r.body = std::move(body);
    return r;
  }
  void serve(Request request, Exchange exchange) {
    static const std::string lasting(kBig, 'l');
    const std::string& path = request.head.path;
    if (path == "/hold") {
      std::unique_lock<std::mutex> hold(mutex_);
      if (holding_) return held_.push_back(std::move(exchange));
    }
    Reply r = text("ok");
    if (path == "/owned") r.body.assign(kBig, 'o');
    if (path == "/lasting") r.lasting = lasting;
    exchange.answer(std::move(r), false);
  }

  std::mutex mutex_;
  bool holding_ = true;
  std::vector<Exchange> held_;
  Server server_;
  bool started_ = false;
};

std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

const std::string kTrickledBody = "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";

// Sends `step` again and again (a byte a time, or more) until the server closes the connection; its answer.
std::string trickle_until_closed(RawConnection& c, std::string_view step, bool& closed) {
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + 10s;
  closed = false;
  while (!closed && std::chrono::steady_clock::now() < end) {
    c.send(step);
    answer += c.read_all(closed, 50ms);
  }
  return answer;
}

// Each request must be whole within its time, however steadily its bytes trickle in.
TEST(HttpServer, ARequestTrickledByteByByteEndsAtItsDeadline) {
  ServerLimits limits;
  limits.request_time = 500ms;
  limits.head_time = 500ms;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  const struct {
    const char* name;
    std::string start;
    std::string step;
  } cases[] = {
      {"a head", "GET / HTTP/1.1\r\nX-Slow: ", "x"},
      {"a body", kTrickledBody, " "},
      {"chunk trailers", "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "X"},
      {"a chunk size line", "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.connected());
    conn.send(c.start);
    bool closed = false;
    std::string answer = trickle_until_closed(conn, c.step, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(status_of(answer), 408) << answer;
  }
}

// Full, the server lets the slowest connection go for a newcomer, whatever that connection is doing, but
// a connection that waits for its next request goes only after those that are stuck mid-request, and one
// that never sent a request only after those idle after their answers.
TEST(HttpServer, WhenFullASlowConnectionMakesRoomForTheNext) {
  ServerLimits limits;
  limits.connections = 3;
  limits.stuck_grace = 100ms;
  limits.idle_grace = 400ms;
  limits.silent_grace = 1000ms;
  using Begin = std::function<void(RawConnection&)>;
  const Begin silent = [](RawConnection&) {};
  const Begin head_begun = [](RawConnection& c) { c.send("GET / HTTP/1.1\r\nX-Slow: "); };
  const Begin body_begun = [](RawConnection& c) { c.send(kTrickledBody + "x"); };
  const Begin unread = [](RawConnection& c) {
    c.send(get("/owned"));
    ASSERT_TRUE(c.readable_within(10s));
  };
  const Begin refused_held = [](RawConnection& c) {
    c.send(get("/refuse"));
    ASSERT_TRUE(c.readable_within(10s));
  };
  const Begin kept = [](RawConnection& c) {
    c.send(get("/kept"));
    bool closed = false;
    ASSERT_EQ(status_of(c.read_all(closed, 10s, "ok")), 200);
  };
  const struct {
    const char* name;
    std::vector<Begin> fill;  // oldest first
    std::size_t goes;         // the one that makes room
  } cases[] = {
      {"silent connections", {silent, silent, silent}, 0},
      {"heads begun", {head_begun, head_begun, head_begun}, 0},
      {"bodies begun", {body_begun, body_begun, body_begun}, 0},
      {"answers not taken", {unread, unread, unread}, 0},
      {"refusals held open", {refused_held, refused_held, refused_held}, 0},
      {"a kept connection before stuck ones", {kept, body_begun, head_begun}, 1},
      {"silent ones before a kept connection", {silent, silent, kept}, 2},
      {"a refusal before anything else", {body_begun, unread, refused_held}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(limits);
    ASSERT_TRUE(server.started());
    server.release();
    std::vector<std::unique_ptr<RawConnection>> fill;
    for (const Begin& begin : c.fill) {
      fill.push_back(std::make_unique<RawConnection>(server.port(), 4096));
      ASSERT_TRUE(fill.back()->connected());
      begin(*fill.back());
    }
    RawConnection next(server.port());
    ASSERT_TRUE(next.connected());
    next.send(get("/next", "Connection: close\r\n"));
    bool closed = false;
    std::string answer = next.read_all(closed, 20s);
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_TRUE(fill[c.goes]->gone_within(10s));
    for (std::size_t i = 0; i < fill.size(); ++i)
      if (i != c.goes) EXPECT_FALSE(fill[i]->gone_within(100ms)) << i;
  }
}

// Connections whose answers the app still owes never make room: past the cap, newcomers wait in the listen
// queue and are served once answers have freed room, none closed unanswered.
TEST(HttpServer, PastTheCapNewcomersWaitForRoomInsteadOfBeingDropped) {
  ServerLimits limits;
  limits.connections = 4;
  limits.stuck_grace = 50ms;  // soon past: only what never makes room is still there after it
  // Out of reach: a caller's thread that the loaded machine holds between its connect and its request is
  // not what this is about.
  limits.silent_grace = 60s;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());

  constexpr int kCalls = 40;
  std::atomic<int> answered{0};
  std::atomic<int> dropped{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&] {
      RawConnection conn(server.port());
      if (!conn.connected() || !conn.send(get("/hold", "Connection: close\r\n"))) return void(++dropped);
      bool closed = false;
      std::string answer = conn.read_all(closed, 30s);
      ++(status_of(answer) == 200 ? answered : dropped);
    });
  }
  ASSERT_TRUE(wait_until([&] { return server.held() == limits.connections; }, 10s));
  // Full of calls the app owes: the others wait and none is dropped.
  EXPECT_FALSE(wait_until([&] { return dropped > 0 || server.held() > limits.connections; }, 500ms));
  server.release();
  for (auto& t : calls) t.join();
  EXPECT_EQ(answered, kCalls);
  EXPECT_EQ(dropped, 0);
}

// In each turn the connections already served come before newcomers: a flood of new connections does not
// hold up the page's kept one. The server is kept busy while the newcomers connect with their requests, and
// only then the kept connection asks again.
TEST(HttpServer, AKeptConnectionIsServedBeforeNewcomersThatCameFirst) {
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
  bool go = false;
  std::vector<std::string> order;
  Server server([](const Head&) -> Verdict { return Admit{0}; },
                [&](Request request, Exchange exchange) {
                  {
                    std::unique_lock<std::mutex> hold(mutex);
                    order.push_back(request.head.path);
                    if (request.head.path == "/busy") {
                      busy = true;
                      changed.notify_all();
                      changed.wait(hold, [&] { return go; });
                    }
                  }
                  Reply r;
                  r.content_type = "text/plain";
                  r.body = "ok";
                  exchange.answer(std::move(r), false);
                },
                ServerLimits{});
  ASSERT_TRUE(server.start(0));
  // Both served before, so that their next requests are not read as they are accepted; the server is kept
  // busy by another connection than the one measured.
  RawConnection kept(server.port());
  RawConnection other(server.port());
  for (RawConnection* c : {&kept, &other}) {
    bool closed = false;
    ASSERT_TRUE(c->send(get("/first")));
    ASSERT_EQ(status_of(c->read_all(closed, 10s, "ok")), 200);
  }
  ASSERT_TRUE(other.send(get("/busy")));
  {
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, 10s, [&] { return busy; }));
  }
  constexpr int kNewcomers = 20;
  std::vector<std::unique_ptr<RawConnection>> newcomers;
  for (int i = 0; i < kNewcomers; ++i) {
    newcomers.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(newcomers.back()->send(get("/new", "Connection: close\r\n")));
  }
  ASSERT_TRUE(kept.send(get("/kept")));
  {
    std::lock_guard<std::mutex> hold(mutex);
    go = true;
  }
  changed.notify_all();
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return order.size() == kNewcomers + 4;
      },
      10s));
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(order[3], "/kept") << ::testing::PrintToString(order);
}

// An answer the client does not take is held for it only up to a bound over all connections: past it the
// connection that has held its answer longest goes. An answer from memory that outlives the server is
// never copied, so it does not count.
TEST(HttpServer, UnreadAnswersAreBoundedInMemoryUnlessTheyAreLasting) {
  ServerLimits limits;
  limits.held_bytes = 20 * 1024 * 1024;  // one such answer, not two
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  server.release();
  for (const std::string path : {"/owned", "/lasting"}) {
    SCOPED_TRACE(path);
    RawConnection first(server.port(), 4096);
    RawConnection second(server.port(), 4096);
    ASSERT_TRUE(first.connected() && second.connected());
    first.send(get(path, "Connection: close\r\n"));
    ASSERT_TRUE(first.readable_within(10s));
    second.send(get(path, "Connection: close\r\n"));
    ASSERT_TRUE(second.readable_within(10s));
    bool closed = false;
    const std::size_t first_got = first.read_all(closed, 30s).size();
    EXPECT_TRUE(closed);
    const std::size_t second_got = second.read_all(closed, 30s).size();
    EXPECT_TRUE(closed);
    // The first answer is cut short when its bytes were held for it, the second comes whole.
    EXPECT_EQ(first_got < kBig, path == "/owned") << first_got;
    EXPECT_GT(second_got, kBig);
  }
}

}  // namespace
}  // namespace korven::app::http
