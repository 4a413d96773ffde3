// The loopback server's connections under clients that are slow, many or do not read, with limits made small
// so that they are reached quickly: requests have a deadline as a whole, a full server lets a slow connection
// make room (never one whose answer the app owes) or keeps newcomers waiting in the listen queue, and unread
// answers are bounded in memory.
#include "shell/http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// A server whose routes the tests script: "/hold" and "/hold/<path>" are answered when the test says so
// ("held", or as <path>), "/owned" and "/lasting" answer 16 MiB (copied for the connection, or from memory
// that outlives the server), "/size/N" N bytes, "/events" opens an event stream on hub(), any other path
// "ok". POST bodies up to 1 KiB; "/refuse" is refused from its head.
class ScriptedServer {
 public:
  explicit ScriptedServer(ServerLimits limits, std::uint16_t port = 0)
      : server_([](const Head& h) -> Verdict {
                  if (h.path == "/refuse") return Refusal{403, "Forbidden"};
                  return Admit{h.method == "POST" ? 1024u : 0u};
                },
                [this](Request request, Exchange exchange) { serve(std::move(request), std::move(exchange)); },
                limits) {
    auto started = server_.start(port);
    if (!started) failure_ = started.error();
  }

  bool started() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return server_.port(); }
  std::size_t held() {
    std::lock_guard<std::mutex> hold(mutex_);
    return held_.size();
  }
  // Answers the requests held so far, and from now on every one at once.
  void release() {
    std::vector<std::pair<std::string, Exchange>> held;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (const auto& [path, e] : held) {
      if (path == "/hold")
        e.answer(text("held"), false);
      else
        respond(path.substr(5), e);
      released_.push_back(e);
    }
  }
  // Answers every request released so far once more, as a faulty app would.
  void answer_again() {
    for (const Exchange& e : released_) e.answer(text("again"), false);
  }
  EventHub& hub() { return hub_; }
  int streams_ended() const { return streams_ended_; }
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
  static Reply reply(std::string_view path) {
    static const std::string lasting(kBig, 'l');
    Reply r = text("ok");
    if (path == "/owned") r.body.assign(kBig, 'o');
    if (path == "/lasting") r.lasting = lasting;
    if (path.starts_with("/size/")) r.body.assign(std::stoul(std::string(path.substr(6))), 's');
    return r;
  }
  void serve(Request request, Exchange exchange) {
    const std::string& path = request.head.path;
    if (path.starts_with("/hold")) {
      std::unique_lock<std::mutex> hold(mutex_);
      if (holding_) return void(held_.emplace_back(path, std::move(exchange)));
    }
    respond(path, exchange);
  }
  void respond(std::string_view path, const Exchange& exchange) {
    if (path == "/events")
      return exchange.stream(hub_.open(), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n",
                             [this] { ++streams_ended_; });
    exchange.answer(reply(path), false);
  }

  std::mutex mutex_;
  bool holding_ = true;
  std::vector<std::pair<std::string, Exchange>> held_;
  std::vector<Exchange> released_;
  EventHub hub_;
  std::atomic<int> streams_ended_{0};
  Server server_;
  std::string failure_;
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

// An event stream whose client leaves a backlog past the cap unread goes; a quiet one is kept with a comment;
// one the app ends is closed, one the client leaves is let go. The app hears of each end.
TEST(HttpServer, EventStreamsAreBoundedPingedAndEndedByTheApp) {
  ServerLimits limits;
  limits.stream_ping = 500ms;
  limits.stream_backlog = 64 * 1024;
  limits.head_time = 20s;  // an ended stream is closed, not kept for another request
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  server.release();
  bool closed = false;
  {
    RawConnection unread(server.port(), 4096);
    ASSERT_TRUE(unread.send(get("/events")));
    ASSERT_TRUE(unread.readable_within(10s));
    const std::string big = "\"" + std::string(60000, 'x') + "\"";
    for (int i = 0; i < 300 && server.streams_ended() == 0; ++i) server.hub().emit("big", big);
    EXPECT_TRUE(unread.gone_within(10s));
    EXPECT_TRUE(wait_until([&] { return server.streams_ended() == 1; }, 10s));
  }
  RawConnection quiet(server.port());
  ASSERT_TRUE(quiet.send(get("/events")));
  std::string got = quiet.read_all(closed, 10s, ": keep-alive\n\n");
  EXPECT_EQ(status_of(got), 200) << got;
  EXPECT_NE(got.find(": keep-alive\n\n"), std::string::npos) << got;
  EXPECT_FALSE(quiet.readable_within(250ms));  // the next one only an interval later
  server.hub().emit("one", "1");
  const std::string frame = "data: {\"event\":\"one\",\"payload\":1}\n\n";  // pings may come before it
  EXPECT_NE(quiet.read_all(closed, 10s, frame).find(frame), std::string::npos);
  server.hub().close_all();
  EXPECT_TRUE(quiet.closed_within(10s));
  EXPECT_TRUE(wait_until([&] { return server.streams_ended() == 2; }, 10s));

  // With no comment due for long, an event still goes out at once, and a stream that owes nothing is kept
  // past the write deadline, while one whose client stopped taking it goes then, below its cap; a client
  // that leaves its stream is noticed when it goes, not at the next write to it.
  limits.stream_ping = 600s;
  limits.write_idle = 100ms;
  limits.stream_backlog = kBig;
  ScriptedServer still(limits);
  ASSERT_TRUE(still.started());
  still.release();
  {
    RawConnection stalled(still.port(), 4096);
    ASSERT_TRUE(stalled.send(get("/events")));
    ASSERT_TRUE(stalled.readable_within(10s));
    still.hub().emit("big", "\"" + std::string(kBig / 4, 'x') + "\"");
    EXPECT_TRUE(wait_until([&] { return still.streams_ended() == 1; }, 10s));  // left unread
  }
  {
    // Opened by the app a moment after the request, it starts at once. Its head read first: closing with
    // bytes unread would reset the connection, which any watch notices.
    still.hold_again();
    RawConnection leaving(still.port());
    ASSERT_TRUE(leaving.send(get("/hold/events")));
    ASSERT_TRUE(wait_until([&] { return still.held() == 1; }, 10s));
    still.release();
    EXPECT_EQ(status_of(leaving.read_all(closed, 10s, "\r\n\r\n")), 200);
    EXPECT_FALSE(leaving.readable_within(300ms));  // no comment before its time
    still.hub().emit("one", "1");
    EXPECT_NE(leaving.read_all(closed, 10s, frame).find(frame), std::string::npos);
  }
  EXPECT_TRUE(wait_until([&] { return still.streams_ended() == 2; }, 10s));
}

// The port asked for is the one served (the page's preferences in the browser belong to it), on 127.0.0.1
// alone, and a restart gets it back at once although the last run's closed connections still linger on it.
TEST(HttpServer, ServesItsPortOnTheLoopbackAddressOnlyAndGetsItBackAtOnce) {
  std::uint16_t port = 0;
  {
    ScriptedServer any(ServerLimits{});
    ASSERT_TRUE(any.started());
    port = any.port();
  }
  {
    ScriptedServer first(ServerLimits{}, port);
    ASSERT_TRUE(first.started()) << first.failure();
    EXPECT_EQ(first.port(), port);
    ScriptedServer second(ServerLimits{}, port);
    EXPECT_EQ(second.failure(), "cannot listen on 127.0.0.1:" + std::to_string(port));
    // Closed by the server after its answer: that side lingers.
    RawConnection conn(port);
    ASSERT_TRUE(conn.send(get("/", "Connection: close\r\n")));
    bool closed = false;
    EXPECT_EQ(status_of(conn.read_all(closed, 10s)), 200);
    EXPECT_TRUE(closed);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in elsewhere{};
    elsewhere.sin_family = AF_INET;
    elsewhere.sin_port = htons(port);
    elsewhere.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);  // 127.0.0.2, this machine too
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere), 0);
    ::close(fd);
  }
  ScriptedServer again(ServerLimits{}, port);
  EXPECT_TRUE(again.started()) << again.failure();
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
  // One that stops sending before its request is whole gets no answer, not a refusal once its time is up.
  for (const std::string& part : {std::string("GET / HTTP/1.1\r\nX-Half: "), kTrickledBody + "half"}) {
    SCOPED_TRACE(part);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.send(part));
    conn.stop_sending();
    bool closed = false;
    EXPECT_EQ(conn.read_all(closed, 10s), "");
    EXPECT_TRUE(closed);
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
    std::vector<std::size_t> again = {};  // then these begin once more, in this order
  } cases[] = {
      {"silent connections", {silent, silent, silent}, 0},
      {"heads begun", {head_begun, head_begun, head_begun}, 0},
      {"bodies begun", {body_begun, body_begun, body_begun}, 0},
      {"answers not taken", {unread, unread, unread}, 0},
      {"refusals held open", {refused_held, refused_held, refused_held}, 0},
      {"a kept connection before stuck ones", {kept, body_begun, head_begun}, 1},
      {"silent ones before a kept connection", {silent, silent, kept}, 2},
      {"the kept connection idle longest, not the one accepted first", {kept, kept, silent}, 1, {0}},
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
    for (std::size_t i : c.again) c.fill[i](*fill[i]);
    RawConnection next(server.port());
    ASSERT_TRUE(next.connected());
    next.send(get("/next", "Connection: close\r\n"));
    bool closed = false;
    std::string answer = next.read_all(closed, 20s);
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_TRUE(fill[c.goes]->gone_within(10s));
    for (std::size_t i = 0; i < fill.size(); ++i) {
      if (i != c.goes) {
        EXPECT_FALSE(fill[i]->gone_within(100ms)) << i;
      }
    }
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

// Full of calls the app owes, the server stops taking newcomers; once such a call is answered and its
// connection is kept idle past its grace, the newcomers get its place (long before the kept one's head time).
// Their requests, sent while they waited in the listen queue, are read as each is taken: they are not silent
// ones that the next newcomer may push out unanswered.
TEST(HttpServer, QueuedNewcomersGetThePlaceOfACallThatTurnedIdle) {
  ServerLimits limits;
  limits.connections = 1;
  limits.idle_grace = 100ms;
  limits.silent_grace = 100ms;
  limits.head_time = 20s;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  RawConnection kept(server.port());
  ASSERT_TRUE(kept.send(get("/hold")));
  ASSERT_TRUE(wait_until([&] { return server.held() == 1; }, 10s));
  std::vector<std::unique_ptr<RawConnection>> late;
  for (int i = 0; i < 3; ++i) {
    late.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(late.back()->send(get("/late", "Connection: close\r\n")));
  }
  EXPECT_FALSE(late.front()->readable_within(300ms));  // queued, past the silent grace
  server.release();
  bool closed = false;
  ASSERT_EQ(status_of(kept.read_all(closed, 10s, "held")), 200);
  for (auto& c : late) EXPECT_EQ(status_of(c->read_all(closed, 10s)), 200);
  EXPECT_TRUE(kept.gone_within(1s));
}

// A client may connect first and write its head a moment later, and its body a moment after that; a head
// split anywhere, even inside its end, is read once whole.
TEST(HttpServer, ARequestWrittenInPiecesAMomentApartIsRead) {
  const std::string post = "POST /body HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 4\r\n\r\n";
  const std::string head = get("/", "Connection: close\r\n");
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"nothing, the head, the body", {"", post, "body"}},
      {"two bytes, then the rest", {head.substr(0, 2), head.substr(2)}},
      {"three bytes, then the rest", {head.substr(0, 3), head.substr(3)}},
      {"all but the last line end", {head.substr(0, head.size() - 2), "\r\n"}},
      {"all but the last byte", {head.substr(0, head.size() - 1), "\n"}},
  };
  ScriptedServer server(ServerLimits{});
  ASSERT_TRUE(server.started());
  server.release();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.connected());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) EXPECT_FALSE(conn.readable_within(300ms));
      if (!c.pieces[i].empty()) ASSERT_TRUE(conn.send(c.pieces[i]));
    }
    bool closed = false;
    EXPECT_EQ(status_of(conn.read_all(closed, 10s)), 200);
  }
}

// A client that waits to be told before it sends its body is told, unless its body came along with the head.
TEST(HttpServer, AClientWaitingToSendItsBodyIsToldToGoOn) {
  ScriptedServer server(ServerLimits{});
  ASSERT_TRUE(server.started());
  server.release();
  RawConnection conn(server.port());
  const std::string head = "POST /body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n";
  ASSERT_TRUE(conn.send(head + "\r\n"));
  bool closed = false;
  EXPECT_EQ(conn.read_all(closed, 10s, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.send("body"));
  EXPECT_EQ(status_of(conn.read_all(closed, 10s, "ok")), 200);
  ASSERT_TRUE(conn.send(head + "Connection: close\r\n\r\nbody"));
  EXPECT_EQ(status_of(conn.read_all(closed, 10s)), 200);
}

// What comes while the app still owes an answer waits for it: a next request is answered after it (one sent
// along with the last has its time from the answer's end), and a client that stopped sending still gets it.
TEST(HttpServer, WhatComesWhileTheAppOwesAnAnswerWaitsForIt) {
  ServerLimits limits;
  limits.request_time = 1s;
  const struct {
    const char* name;
    std::string along;  // sent with the request whose answer is owed
    std::string next;   // sent while the answer is owed
    bool stop;          // the client stops sending
    std::string later;  // sent once the answer came
    const char* ends_with;
  } cases[] = {
      {"a next request", "", get("/next", "Connection: close\r\n"), false, "", "ok"},
      {"a next request sent along, its body after the answer",
       "POST /body HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbo", "", false, "dy", "ok"},
      {"the end of sending", "", "", true, "", "held"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(limits);
    ASSERT_TRUE(server.started());
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.send(get("/hold") + c.along));
    if (c.stop) conn.stop_sending();
    ASSERT_TRUE(wait_until([&] { return server.held() == 1; }, 10s));
    if (!c.next.empty()) ASSERT_TRUE(conn.send(c.next));
    EXPECT_FALSE(conn.readable_within(1200ms));  // owed for longer than a request's time
    server.release();
    bool closed = false;
    std::string answers = conn.read_all(closed, 10s, "held");
    if (!c.later.empty()) {
      EXPECT_FALSE(conn.readable_within(300ms));
      ASSERT_TRUE(conn.send(c.later));
    }
    answers += conn.read_all(closed, 10s);
    EXPECT_TRUE(closed);
    EXPECT_NE(answers.find("held"), std::string::npos) << answers;
    EXPECT_TRUE(answers.ends_with(c.ends_with)) << answers;
  }
  // An answer given twice goes once: the second reaches neither the idle connection nor its next request.
  {
    ScriptedServer twice(limits);
    ASSERT_TRUE(twice.started());
    RawConnection conn(twice.port());
    ASSERT_TRUE(conn.send(get("/hold")));
    ASSERT_TRUE(wait_until([&] { return twice.held() == 1; }, 10s));
    twice.release();
    bool closed = false;
    EXPECT_EQ(status_of(conn.read_all(closed, 10s, "held")), 200);
    twice.answer_again();
    EXPECT_FALSE(conn.readable_within(300ms));
    twice.hold_again();
    ASSERT_TRUE(conn.send(get("/hold", "Connection: close\r\n")));
    ASSERT_TRUE(wait_until([&] { return twice.held() == 1; }, 10s));
    twice.answer_again();
    twice.release();
    EXPECT_EQ(conn.read_all(closed, 10s).find("again"), std::string::npos);
  }
  // A client that goes away meanwhile frees its place at once, and the answer it is owed goes nowhere.
  limits.connections = 1;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  RawConnection gone(server.port());
  ASSERT_TRUE(gone.send(get("/hold")));
  ASSERT_TRUE(wait_until([&] { return server.held() == 1; }, 10s));
  gone.reset();
  bool closed = false;
  RawConnection next(server.port());
  ASSERT_TRUE(next.send(get("/next", "Connection: close\r\n")));
  EXPECT_EQ(status_of(next.read_all(closed, 10s)), 200);
  server.release();
  RawConnection after(server.port());
  ASSERT_TRUE(after.send(get("/after", "Connection: close\r\n")));
  EXPECT_EQ(status_of(after.read_all(closed, 10s)), 200);
}

// A kept connection's next request has its whole time from its own first byte, however long the
// connection was kept before it.
TEST(HttpServer, AKeptConnectionsNextRequestIsTimedFromItsFirstByte) {
  ServerLimits limits;
  limits.request_time = 2s;
  limits.head_time = 10s;
  limits.write_idle = 1s;  // kept idle, it has its head time, not an answer's
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  server.release();
  RawConnection conn(server.port());
  ASSERT_TRUE(conn.send(get("/first")));
  bool closed = false;
  ASSERT_EQ(status_of(conn.read_all(closed, 10s, "ok")), 200);
  EXPECT_FALSE(conn.readable_within(2500ms));  // kept past a whole request time
  ASSERT_TRUE(conn.send("POST /body HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbo"));
  EXPECT_FALSE(conn.readable_within(200ms));
  ASSERT_TRUE(conn.send("dy"));
  EXPECT_EQ(status_of(conn.read_all(closed, 10s)), 200);

  // And no more: a head trickled past that time is refused once its body begins, on a kept connection as
  // on a new one, whose time runs from its start, and on one whose head came along with its last request.
  const std::string head = "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nX: ";
  RawConnection kept(server.port());
  ASSERT_TRUE(kept.send(get("/first")));
  ASSERT_EQ(status_of(kept.read_all(closed, 10s, "ok")), 200);
  RawConnection along(server.port());
  ASSERT_TRUE(along.send(get("/first") + head));
  ASSERT_EQ(status_of(along.read_all(closed, 10s, "ok")), 200);
  RawConnection fresh(server.port());
  ASSERT_TRUE(fresh.connected());
  const std::size_t step = (head.size() + 9) / 10;
  for (std::size_t at = 0; at < head.size(); at += step) {  // over 2.5 s
    ASSERT_TRUE(kept.send(head.substr(at, step)));
    EXPECT_FALSE(fresh.readable_within(250ms));
  }
  const struct {
    const char* name;
    RawConnection* conn;
    std::string rest;
  } ends[] = {
      {"kept", &kept, "x\r\n\r\nbo"},
      {"new", &fresh, head + "x\r\n\r\nbo"},
      {"along with the last request", &along, "x\r\n\r\nbo"},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(e.conn->send(e.rest));
    // The refusal comes at once; timed from a later byte, the body would still be taken.
    std::string answer = e.conn->read_all(closed, 1s);
    if (answer.empty()) e.conn->send("dy");
    answer += e.conn->read_all(closed, 10s);
    EXPECT_EQ(status_of(answer), 408) << answer;
  }
}

// A connection's head is timed from its handshake: the time it waited in the listen queue while the server
// was full is already spent when it is taken.
TEST(HttpServer, TimeInTheListenQueueCountsTowardsTheHead) {
  ServerLimits limits;
  limits.connections = 1;
  limits.head_time = 2s;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  RawConnection held(server.port());
  ASSERT_TRUE(held.send(get("/hold", "Connection: close\r\n")));
  ASSERT_TRUE(wait_until([&] { return server.held() == 1; }, 10s));
  RawConnection late(server.port());
  ASSERT_TRUE(late.connected());
  EXPECT_FALSE(late.closed_within(2500ms));  // queued, past its head time
  server.release();
  // Taken now, it has no head time left (it would have all of it again when timed from being taken).
  EXPECT_TRUE(late.closed_within(1s));
}

// In each turn the connections already served come before newcomers: a flood of new connections does not
// hold up the page's kept one. The server is kept busy while the newcomers connect with their requests, and
// only then the kept connection asks again. Its head time runs out while the server is busy: a request that
// came meanwhile is still read, not closed over, and one that had only begun (a byte) is told it came late.
TEST(HttpServer, AKeptConnectionIsServedBeforeNewcomersThatCameFirst) {
  ServerLimits limits;
  limits.head_time = 1s;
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
                limits);
  ASSERT_TRUE(server.start(0));
  // All served before, so that their next requests are not read as they are accepted; the server is kept
  // busy by another connection than those measured.
  RawConnection kept(server.port());
  RawConnection other(server.port());
  RawConnection begun(server.port());
  for (RawConnection* c : {&kept, &other, &begun}) {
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
  ASSERT_TRUE(begun.send("G"));
  EXPECT_FALSE(kept.readable_within(1200ms));  // past their head time
  {
    std::lock_guard<std::mutex> hold(mutex);
    go = true;
  }
  changed.notify_all();
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return order.size() == kNewcomers + 5;
      },
      10s));
  bool closed = false;
  EXPECT_EQ(status_of(begun.read_all(closed, 10s)), 408);
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(order[4], "/kept") << ::testing::PrintToString(order);
}

// An answer the client does not take is held for it only up to a bound over all connections: past it the
// connection that has held its answer longest goes. An answer from memory that outlives the server is
// never copied, so it does not count. A connection that holds nothing never goes for the bound, and an answer
// past the bound alone still goes whole to its client.
TEST(HttpServer, UnreadAnswersAreBoundedInMemoryUnlessTheyAreLasting) {
  ServerLimits limits;
  limits.held_bytes = 20 * 1024 * 1024;  // one such answer, not two
  limits.head_time = 60s;                 // the idle one waits out every read below
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  server.release();
  for (const std::string path : {"/owned", "/lasting"}) {
    SCOPED_TRACE(path);
    RawConnection idle(server.port());
    ASSERT_TRUE(idle.send(get("/kept")));
    bool idle_closed = false;
    ASSERT_EQ(status_of(idle.read_all(idle_closed, 10s, "ok")), 200);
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
    EXPECT_FALSE(idle.gone_within(100ms));
  }
  // Answers cut for the bound no longer count: one unread answer beside a small call now stays whole.
  RawConnection unread(server.port(), 4096);
  ASSERT_TRUE(unread.send(get("/owned", "Connection: close\r\n")));
  ASSERT_TRUE(unread.readable_within(10s));
  RawConnection call(server.port());
  ASSERT_TRUE(call.send(get("/", "Connection: close\r\n")));
  bool call_closed = false;
  EXPECT_EQ(status_of(call.read_all(call_closed, 10s)), 200);
  EXPECT_GT(unread.read_all(call_closed, 30s).size(), kBig);
  limits.held_bytes = 1024 * 1024;
  ScriptedServer small(limits);
  ASSERT_TRUE(small.started());
  small.release();
  RawConnection alone(small.port(), 4096);
  ASSERT_TRUE(alone.send(get("/owned", "Connection: close\r\n")));
  ASSERT_TRUE(alone.readable_within(10s));
  bool closed = false;
  EXPECT_GT(alone.read_all(closed, 30s).size(), kBig);
}

// A client that takes its answer slowly keeps it while each part is taken within the write deadline, however
// long the whole takes; an event stream likewise. An answer's end starts the connection's time anew: a kept
// one then waits its whole head time for the next request, a closing one still drains what the client sends.
TEST(HttpServer, AnAnswerTakenSlowlyComesWholeWhileItMovesOn) {
  ServerLimits limits;
  limits.write_idle = 5s;
  limits.head_time = 2500ms;
  limits.stream_ping = 600s;
  limits.stream_backlog = 2 * kBig;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  server.release();
  const std::string payload = "\"" + std::string(kBig / 4, 'x') + "\"";
  const std::string frame = "data: {\"event\":\"big\",\"payload\":" + payload + "}\n\n";
  enum class Kind { Kept, Closing, Stream };
  const struct {
    const char* name;
    Kind kind;
    std::string request;
    std::size_t whole;  // bytes after the head
  } cases[] = {
      {"a kept answer", Kind::Kept, get("/owned"), kBig},
      {"a closing answer", Kind::Closing, get("/owned", "Connection: close\r\n"), kBig},
      {"an event stream", Kind::Stream, get("/events"), 4 * frame.size()},
  };
  // Side by side, as each takes longer than the write deadline. The server's kernel buffers hold a few MiB;
  // a step taken makes room for it to write again. The last few MiB are taken at once: by then the server
  // has sent its last byte.
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kStep = kMiB / 2;
  std::vector<std::thread> clients;
  for (const auto& c : cases) {
    clients.emplace_back([&] {
      SCOPED_TRACE(c.name);
      RawConnection conn(server.port(), 256 * 1024);
      ASSERT_TRUE(conn.send(c.request));
      bool closed = false;
      const std::string head = conn.read_all(closed, 10s, "\r\n\r\n");
      ASSERT_EQ(status_of(head), 200) << head;
      std::size_t got = head.size() - head.find("\r\n\r\n") - 4;
      if (c.kind == Kind::Stream)
        for (int i = 0; i < 4; ++i) server.hub().emit("big", payload);
      while (got < c.whole && !closed) {
        if (got + 5 * kMiB < c.whole) EXPECT_FALSE(conn.hung_up_within(300ms)) << got;
        got += conn.take(std::min(kStep, c.whole - got), closed);
      }
      EXPECT_EQ(got, c.whole);
      if (c.kind == Kind::Kept) EXPECT_FALSE(conn.hung_up_within(300ms));
      if (c.kind == Kind::Closing) {
        EXPECT_TRUE(conn.closed_within(10s));
        EXPECT_FALSE(conn.gone_within(300ms));
      }
    });
  }
  for (std::thread& t : clients) t.join();
}

// A refused request's bytes are dropped with the refusal: while its connection drains they do not count
// against the bound, so they make no older connection go.
TEST(HttpServer, ARefusedRequestHoldsNoBytesWhileItsConnectionDrains) {
  ServerLimits limits;
  limits.held_bytes = 8000;
  limits.head_time = 20s;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  server.release();
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"refused by its head, with bytes after it", get("/refuse") + std::string(3000, 'j')},
      {"a body refused midway",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'b') +
           "\r\nzz\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An unfinished head that holds most of the bound.
    RawConnection older(server.port());
    ASSERT_TRUE(older.send("GET / HTTP/1.1\r\nX-Pad: " + std::string(7400, 'p')));
    EXPECT_FALSE(older.readable_within(200ms));
    RawConnection refused(server.port());
    ASSERT_TRUE(refused.send(c.request));
    bool closed = false;
    const int status = status_of(refused.read_all(closed, 10s, "\r\n\r\n"));
    EXPECT_TRUE(status == 403 || status == 400) << status;
    EXPECT_FALSE(older.gone_within(300ms));
  }
}

// An answer is its head and body to the byte: sent whole whatever share of it the first write took (one byte
// past a turn's share), from memory that outlives the server as from its own copy, and its head alone for HEAD.
TEST(HttpServer, AnAnswerIsItsHeadAndBodyToTheByte) {
  ServerLimits limits;
  limits.write_idle = 20s;
  ScriptedServer server(limits);
  ASSERT_TRUE(server.started());
  server.release();
  RawConnection probe(server.port());
  ASSERT_TRUE(probe.send(get("/size/10000", "Connection: close\r\n")));
  bool closed = false;
  const std::string sample = probe.read_all(closed, 10s);
  ASSERT_TRUE(closed);
  // The head of a text answer of `length` bytes.
  const auto head = [&](std::size_t length) { return sample.size() - 10000 - 5 + std::to_string(length).size(); };
  constexpr std::size_t kWhole = 64 * 1024 + 1;
  const struct {
    const char* name;
    std::string method;
    std::string path;
    std::size_t size;
  } cases[] = {
      {"one byte past a turn's share", "GET", "/size/" + std::to_string(kWhole - head(kWhole)), kWhole},
      {"lasting", "GET", "/lasting", head(kBig) + kBig},
      {"the head alone", "HEAD", "/size/10000", head(10000)},
      {"the head alone, lasting", "HEAD", "/lasting", head(kBig)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.send(c.method + " " + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string answer = conn.read_all(closed, 10s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.size(), c.size);
  }
}

}  // namespace
}  // namespace korven::app::http
