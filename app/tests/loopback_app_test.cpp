// Black-box tests: the real korven-app, driven over its loopback bridge as the page drives it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app_process.hpp"
#include "raw_connection.hpp"

namespace korven::apptest {
namespace {

using namespace std::string_literals;

AppOptions hooks_on() {
  AppOptions o;
  o.test_hooks = true;
  o.args = {"--midi", "none"};  // the answers must not depend on this machine's MIDI
  return o;
}

void expect_no_cors(const Reply& r) {
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(lower.starts_with("access-control-")) << name << ": " << value;
  }
}

class LoopbackApp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = new AppProcess(hooks_on());
    ASSERT_TRUE(app->ok()) << app->failure();
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  static AppProcess* app;
};
AppProcess* LoopbackApp::app = nullptr;

TEST_F(LoopbackApp, UnknownNamesGetTheNotFoundTextNamingThemExactly) {
  for (std::string name : {"Reboot", "reboot ", "inspect_controls_closer", "x"}) {
    Reply r = app->invoke(name);
    EXPECT_EQ(r.status, 422) << name;
    EXPECT_EQ(json_of(r), "Command " + name + " not found");
    expect_no_cors(r);
  }
}

TEST_F(LoopbackApp, ArgumentsAreDecodedBeforeAnythingRuns) {
  Reply r = app->invoke("preset_save_text", R"({"n":300,"withOsc":true})");
  EXPECT_EQ(r.status, 422);
  ASSERT_TRUE(json_of(r).is_string()) << r.body;
  EXPECT_TRUE(json_of(r).get<std::string>().starts_with("invalid args `n` for command `preset_save_text`: "))
      << r.body;

  r = app->invoke("edit_pending", R"({"pending":1})");
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(json_of(r).is_string());
  r = app->invoke("edit_pending", R"({"pending":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(r.header("Content-Type"), "application/json");

  r = app->invoke_bytes("edit_pending", "\x01\x02");
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("used a bytes payload"), std::string::npos);

  // Bodies the JSON reader refuses: the call is refused with the reason and the app keeps serving.
  using namespace std::string_literals;
  const std::pair<std::string, std::string> refused[] = {
      {"{not json", "not valid JSON"},
      {"{\"pending\":true}\0garbage"s, "NUL byte"},
      {"123\0"s, "NUL byte"},
      {"{\"pending\":" + std::string(500'000, '[') + std::string(500'000, ']') + "}", "deeper than 128"},
      {"{\"pending\":" + std::string(1'000'000, '[') + "}", "deeper than 128"},
  };
  for (const auto& [body, reason] : refused) {
    SCOPED_TRACE(body.substr(0, 40));
    r = app->request("POST", "/invoke/edit_pending", body);
    EXPECT_EQ(r.status, 422);
    ASSERT_TRUE(json_of(r).is_string()) << r.body;
    const std::string text = json_of(r).get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args for command `edit_pending`: ")) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
  }
  // Past the body cap (1 MiB for this command) the call is refused before its body is read.
  r = app->request("POST", "/invoke/edit_pending",
                   "{\"pending\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(app->invoke("edit_pending", R"({"pending":false})").status, 200);
}

TEST_F(LoopbackApp, CommandsAnswerResultsAndErrorViews) {
  Reply r = app->invoke("preset_library_list", "{}");
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> ids;
  for (const auto& e : json_of(r)) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"learn", "chromatic", "osc-only", "banks", "sequencer"}));

  r = app->invoke("midi_ports");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(json_of(r)["code"], "midi_unavailable");
  EXPECT_EQ(json_of(r)["detail"], "could not open MIDI: MIDI is turned off (--midi none)");

  r = app->invoke("config_get");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body,
            R"({"code":"not_connected","message":"Not connected to a device","params":{},"detail":null})");

  r = app->invoke("hid_list");
  EXPECT_TRUE(r.status == 200 || json_of(r).is_object()) << r.body;
}

TEST_F(LoopbackApp, RequestsWithoutTheSessionOrFromElsewhereAreRefusedAndRunNothing) {
  const std::string port = std::to_string(app->port());
  ASSERT_EQ(app->request("POST", "/test/log", "marker line").status, 200);

  const std::string path = "/invoke/bridge_log";
  std::vector<Reply> refused = {
      app->request("POST", path, "{}", {}, /*with_cookie=*/false),
      app->request("POST", path, "{}", {{"X-Korven-Session", std::string(64, '0')}}, false),
      app->request("POST", path, "{}", {{"X-Korven-Session", app->token().substr(1)}}, false),
      // A cookie of the old form is no session.
      app->request("POST", path, "{}", {{"Cookie", "korven_session=" + app->token()}}, false),
      // The event stream's URL form is for the event stream alone.
      app->request("POST", path + "?session=" + app->token(), "{}", {}, false),
      app->request("POST", path, "{}", {{"Host", "evil.example:" + port}}),
      app->request("POST", path, "{}", {{"Host", "127.0.0.1:1"}}),
      app->request("POST", path, "{}", {{"Origin", "http://evil.example"}}),
      app->request("POST", path, "{}", {{"Origin", "http://127.0.0.1:" + std::to_string(app->port() + 1)}}),
      app->request("POST", path, "{}", {{"Origin", "null"}}),
      app->request("GET", "/events", "", {}, false),
      app->request("GET", "/events?session=" + std::string(64, '0'), "", {}, false),
      app->request("GET", "/?token=" + std::string(64, 'a'), "", {}, false),
      app->request("GET", "/?token=" + app->token(), "", {{"Host", "evil.example:" + port}}, false),
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const Reply& r = refused[i];
    EXPECT_EQ(r.status, 403) << "request " << i << ": " << r.body;
    expect_no_cors(r);
  }
  // The app's own origin passes, and the marker was still there: none of the refused calls ran.
  Reply own = app->request("POST", path, "{}", {{"Origin", app->origin()}});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(json_of(own), nlohmann::json::array({"marker line"}));
  expect_no_cors(own);
  Reply local = app->request("POST", path, "{}",
                             {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}});
  EXPECT_EQ(local.status, 200);
}

// The page and its assets are open (they hold no secret); no answer sets a cookie, which the browser would
// send to every other server on 127.0.0.1.
TEST_F(LoopbackApp, ThePageIsOpenAndNoAnswerSetsACookie) {
  for (const std::string& path : {"/?token=" + app->token(), "/"s, "/korven-bridge.js"s, "/favicon.svg"s}) {
    SCOPED_TRACE(path);
    Reply r = app->request("GET", path, "", {}, /*with_cookie=*/false);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.has_header("Set-Cookie"));
  }
  EXPECT_EQ(app->request("GET", "/?token=" + app->token(), "", {}, false).header("Cache-Control"), "no-store");
  Reply call = app->invoke("preset_library_list");
  EXPECT_EQ(call.status, 200);
  EXPECT_FALSE(call.has_header("Set-Cookie"));
}

TEST_F(LoopbackApp, ServesThePageWithItsBridgeFirstAndThePolicy) {
  Reply page = app->request("GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  auto head = page.body.find("<head>");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(page.body.substr(head + 6, 41), "<script src=\"/korven-bridge.js\"></script>");
  EXPECT_TRUE(page.header("Content-Security-Policy").starts_with("default-src 'self'; "));
  expect_no_cors(page);

  Reply bridge = app->request("GET", "/korven-bridge.js");
  EXPECT_EQ(bridge.status, 200);
  EXPECT_EQ(bridge.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(bridge.body.find("korvenHost"), std::string::npos);

  EXPECT_EQ(app->request("GET", "/favicon.svg").header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(app->request("GET", "/nothing-here.js").status, 404);

  // HEAD: the same head, its length that of the body it leaves out.
  for (const std::string path : {"/", "/korven-bridge.js", "/favicon.svg"}) {
    Reply head_only = app->request("HEAD", path);
    Reply whole = app->request("GET", path);
    EXPECT_EQ(head_only.status, 200) << path;
    EXPECT_EQ(head_only.header("Content-Length"), std::to_string(whole.body.size())) << path;
    EXPECT_EQ(head_only.header("Content-Type"), whole.header("Content-Type")) << path;
    EXPECT_TRUE(head_only.body.empty()) << path;
  }
}

TEST_F(LoopbackApp, BodiesAboveTheCapAreRefused) {
  // Only the announced length is sent: the refusal must come before the body is read, and a client
  // still writing 64 MiB when the server closes would see a broken pipe instead of the answer.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(app->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head =
      "POST /invoke/edit_pending HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app->port()) +
      "\r\nX-Korven-Session: " + app->token() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(64 * 1024 * 1024 + 1) +
      "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buf[512];
  for (ssize_t n; answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 80);
}

std::string deflated(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What the server refuses is answered once and the connection closed, so nothing the client sent after it
// (its body, or a request smuggled behind it) is read as a request.
TEST_F(LoopbackApp, RequestsPastTheServersLimitsAreAnsweredOnceAndClosed) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(app->port()) + "\r\n";
  const std::string session = "X-Korven-Session: " + app->token() + "\r\n";
  const std::string call = "POST /invoke/edit_pending HTTP/1.1\r\n" + host + session;
  const std::string next = "POST /test/log HTTP/1.1\r\n" + host + session + "Content-Length: 6\r\n\r\nsmuggl";
  const std::string bomb = deflated(std::string(4 * 1024 * 1024, ' '));
  const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"a request line without end", "GET /" + std::string(20000, 'a'), 414},
      {"a header without end", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'a'), 431},
      {"many headers", "GET / HTTP/1.1\r\n" + host + [] {
         std::string many;
         for (int i = 0; i < 1000; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
         return many;
       }() + "\r\n", 431},
      {"no session, with a body", "POST /invoke/edit_pending HTTP/1.1\r\n" + host +
                                      "Content-Length: " + std::to_string(next.size()) + "\r\n\r\n" + next, 403},
      {"no session, chunked", "POST /invoke/edit_pending HTTP/1.1\r\n" + host +
                                  "Transfer-Encoding: chunked\r\n\r\n" + next, 403},
      // The page and its assets take no body: one announced is refused before a byte of it comes.
      {"the page, chunked", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n", 413},
      {"an asset, with a length", "GET /favicon.svg HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n", 413},
      {"length and chunks", call + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next, 400},
      {"chunks past the cap", call + "Transfer-Encoding: chunked\r\n\r\n" + [] {
         std::string chunks;
         for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
         return chunks;
       }(), 413},
      {"a gzip bomb", call + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                          "\r\n\r\n" + bomb + next, 413},
      {"an unknown coding", call + "Content-Encoding: br\r\nContent-Length: 2\r\n\r\n{}" + next, 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(app->port());
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);
    bool closed = false;
    std::string answer = conn.read_all(closed);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 80);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;  // one answer only
  }
  EXPECT_EQ(json_of(app->invoke("bridge_log")).dump().find("smuggl"), std::string::npos);

  // Within the caps, chunked and compressed bodies are read like any other.
  RawConnection conn(app->port());
  const std::string gz = deflated(R"({"pending":false})");
  conn.send(call + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"pen\r\nC\r\nding\":false}\r\n0\r\n\r\n" + call +
            "Content-Encoding: gzip\r\nConnection: close\r\nContent-Length: " + std::to_string(gz.size()) +
            "\r\n\r\n" + gz);
  bool closed = false;
  std::string answers = conn.read_all(closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(status_of(answers), 200) << answers;
  EXPECT_EQ(status_of(answers.substr(answers.find("HTTP/1.1", 1))), 200) << answers;
}

// A client that sends its head too slowly is dropped, and while many do, the page is answered at once.
TEST_F(LoopbackApp, SlowHeadsAreDroppedAndNeverHoldUpThePage) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawConnection>(app->port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET / HTTP/1.1\r\nX: ");
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app->invoke("bridge_log").status, 200);
  // One keeps trickling a byte at a time; the head must still be whole within its time.
  bool dropped = false;
  while (!dropped && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    slow.front()->send("x");
    bool closed = false;
    std::string answer = slow.front()->read_all(closed, std::chrono::milliseconds(300));
    if (closed) {
      EXPECT_EQ(status_of(answer), 408) << answer;
      dropped = true;
    }
  }
  EXPECT_TRUE(dropped);
  for (auto& s : slow) EXPECT_TRUE(s->closed_within(std::chrono::seconds(10)));
}

// Past the cap on connections the one that has sent nothing for longest makes room, so a flood of idle
// connections never keeps the page out.
TEST_F(LoopbackApp, AFloodOfIdleConnectionsMakesRoomForThePage) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 700; ++i) {
    idle.push_back(std::make_unique<RawConnection>(app->port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // The page comes on a new connection: the test's own keep-alive one has waited longest and is dropped
  // too, at a moment the flood decides (a reuse racing that close would fail without the server's fault).
  auto page = app->new_client();
  auto answered = page->Post("/invoke/bridge_log", app->session(), "", "application/json");
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200) << answered->body;
  EXPECT_TRUE(idle.front()->closed_within(std::chrono::seconds(2)));
  EXPECT_FALSE(idle.back()->closed_within(std::chrono::milliseconds(200)));
}

// Event streams wait without a thread each: many stay open while calls are answered, and a stream past the
// cap ends the oldest.
TEST_F(LoopbackApp, ManyOpenEventStreamsLeaveCallsAnswered) {
  const std::string request = "GET /events?session=" + app->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(app->port()) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<RawConnection>(app->port()));
    ASSERT_TRUE(streams.back()->connected());
    streams.back()->send(request);
    bool closed = false;
    std::string opened = streams.back()->read_all(closed, std::chrono::milliseconds(10000), ": open\n\n");
    ASSERT_TRUE(opened.starts_with("HTTP/1.1 200 OK\r\n")) << opened;
    ASSERT_NE(opened.find(": open\n\n"), std::string::npos) << opened;
    ASSERT_FALSE(closed);
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(app->invoke("bridge_log").status, 200);
  EXPECT_TRUE(streams.front()->closed_within(std::chrono::seconds(5)));
  EXPECT_FALSE(streams.back()->closed_within(std::chrono::milliseconds(200)));
}

TEST_F(LoopbackApp, SynchronousCommandsKeepAnsweringWhileTheUnitOperationLockIsHeld) {
  ASSERT_EQ(app->request("POST", "/test/hold-unit-op").status, 200);
  EXPECT_EQ(app->invoke("bridge_log").status, 200);
  EXPECT_EQ(app->invoke("edit_pending", R"({"pending":false})").status, 200);
  EXPECT_EQ(app->invoke("preset_library_list").status, 200);
  ASSERT_EQ(app->request("POST", "/test/release-unit-op").status, 200);
  // Poisoned by a failing holder, it is taken all the same.
  EXPECT_EQ(app->request("POST", "/test/poison-unit-op").body, "poisoned\n");
  EXPECT_EQ(app->request("POST", "/test/hold-unit-op").status, 200);
  EXPECT_EQ(app->request("POST", "/test/release-unit-op").status, 200);
}

TEST_F(LoopbackApp, ConcurrentCallsAreAllAnswered) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      auto client = app->new_client();
      for (int i = 0; i < 20; ++i) {
        auto res = client->Post("/invoke/preset_library_list", app->session(),
                                "{}", "application/json");
        if (res && res->status == 200) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 120);
}

TEST(LoopbackAppAlone, APoisonedStateLockFailsItsTakersOnly) {
  AppProcess app(hooks_on());
  ASSERT_TRUE(app.ok()) << app.failure();
  ASSERT_EQ(app.request("POST", "/test/poison-state").status, 200);
  for (const char* taker : {"bridge_log", "osc_poll"}) {
    Reply r = app.invoke(taker);
    EXPECT_EQ(r.status, 422);
    ASSERT_TRUE(json_of(r).is_string()) << r.body;
    EXPECT_EQ(json_of(r), "internal error in command `" + std::string(taker) +
                              "`: the shared state is unusable after an earlier failure");
  }
  EXPECT_EQ(app.invoke("preset_library_list").status, 200);
  Reply hid = app.invoke("hid_list");
  EXPECT_TRUE(hid.status == 200 || json_of(hid).is_object()) << hid.body;
  // The quit guard cannot tell whether edits are unwritten: the app ends as after a fatal error.
  EXPECT_EQ(app.stop(), 101);
  EXPECT_NE(app.stderr_text().find("a test hook failed inside the state lock"), std::string::npos);
  EXPECT_NE(app.stderr_text().find("korven-app: the app must end: the shared state is unusable"),
            std::string::npos);
}

// A stop that lands before the server thread has begun to listen must still end the app.
TEST(LoopbackAppAlone, EndsOnSigtermRightAfterPrintingItsUrl) {
  AppOptions o;
  o.take_cookie = false;
  for (int i = 0; i < 10; ++i) {
    AppProcess app(o);
    ASSERT_TRUE(app.ok()) << app.failure();
    ASSERT_EQ(app.stop(), 0) << "launch " << i << ": " << app.stderr_text();
  }
}

TEST(LoopbackAppAlone, WithoutTestHooksThereAreNoTestRoutes) {
  AppProcess app;
  ASSERT_TRUE(app.ok()) << app.failure();
  EXPECT_EQ(app.request("POST", "/test/poison-state").status, 404);
  EXPECT_EQ(app.request("POST", "/test/echo", "x").status, 404);
  EXPECT_EQ(app.invoke("bridge_log").status, 200);
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace korven::apptest
