/*
 * Checks what stands between the app's page and its device code: the packed page files and their
 * policy, the admission of a request by its head alone, the routing of plug-in calls, and the
 * delivery of events. Most tests call plain functions over tables; verdict_on joins the head
 * parser to the admission step so that a table row can be raw request text. The plug-in test wires
 * state, dispatcher, registry and permissions into PageCalls and reads the reply through a future,
 * as a command may answer from another thread. The event tests read their streams with time limits
 * and tell a quiet stream from an ended one.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <future>
#include <set>
#include <thread>
#include <variant>

#include "files/text_file.hpp"
#include "shell/assets.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/event_hub.hpp"
#include "shell/page_calls.hpp"
#include "shell/plugins.hpp"
#include "shell/request_checks.hpp"

namespace korven::app {
namespace {

using namespace std::chrono_literals;

// Gives a script's hash as a policy source: standard base64 with padding, inside single quotes.
// The policy is searched for this exact text, so the URL variant of base64 would miss a matching
// digest.
std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The length macro counts the closing zero: 32 digest bytes make 44 characters, so 45 in all,
  // and the buffer can be joined on as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(Assets, EveryEmbeddedFileUnpacksToItsSize) {
  // The loop would pass over an empty table without a single check.
  ASSERT_FALSE(embedded_assets().empty());
  for (const EmbeddedAsset& e : embedded_assets()) {
    const Asset* a = find_asset(e.path);
    ASSERT_NE(a, nullptr) << e.path;
    EXPECT_EQ(a->body.size(), e.size);
    // A file that does not compress may grow a little when packed. A file of 1000 bytes has to
    // stay below 1064.
    EXPECT_LT(e.packed.size(), e.size + 64);
  }
  // Paths are looked up whole, with their leading slash, and an unknown one gives null.
  ASSERT_NE(find_asset("/index.html"), nullptr);
  EXPECT_NE(find_asset("/index.html")->body.find("<html"), std::string::npos);
  EXPECT_EQ(find_asset("/missing.js"), nullptr);
  EXPECT_EQ(find_asset("index.html"), nullptr);
}

TEST(Assets, PolicyAllowsOnlyTheAppsOwnScriptsByHash) {
  // A repeated sodium_init returns 1 and a failed one -1, so both 0 and 1 are good here, whichever
  // test ran first.
  ASSERT_GE(sodium_init(), 0);
  const std::string& csp = content_security_policy();
  EXPECT_TRUE(
      csp.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' https://"))
      << csp;
  EXPECT_NE(csp.find("; script-src 'self' 'sha256-"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  std::size_t scripts = 0;
  for (std::string_view path : asset_paths()) {
    if (!path.ends_with(".js") && !path.ends_with(".mjs")) continue;
    ++scripts;
    EXPECT_NE(csp.find(sha256_source(find_asset(path)->body)), std::string::npos) << path;
  }
  // The loop shows that no script lacks its hash; equal counts show that the list holds no
  // additional ones.
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
}

TEST(Assets, ContentTypeByExtension) {
  // Extensions match in either case (a.CSS), an unknown or absent one falls back to octet-stream,
  // and a dot in a folder name does not count, as in /dir.v2/file.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-CCw96Yb7.js", "text/javascript; charset=utf-8"},
      {"/assets/a.CSS", "text/css; charset=utf-8"},
      {"/assets/InstrumentSans.woff2", "font/woff2"},
      {"/assets/korven_engine.wasm", "application/wasm"},
      {"/icon-512.png", "image/png"},
      {"/favicon.svg", "image/svg+xml"},
      {"/latest.json", "application/json"},
      {"/firmware/KORVEN-firmware-1.4.1.uf2", "application/octet-stream"},
      {"/assets/host-licenses.txt", "text/plain; charset=utf-8"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(RequestChecks, HostMustNameTheLoopbackAddressAndThisPort) {
  EXPECT_TRUE(host_allowed("127.0.0.1:5173", 5173));
  EXPECT_TRUE(host_allowed("localhost:5173", 5173));
  for (const char* host : {"127.0.0.1:5174", "127.0.0.1", "localhost", "evil.example:5173", "",
                           "LOCALHOST:5173x", "127.0.0.1:5173.evil.example", "[::1]:5173", "0.0.0.0:5173"}) {
    EXPECT_FALSE(host_allowed(host, 5173)) << host;
  }
}

TEST(RequestChecks, OriginWhenSentMustBeTheAppsOwn) {
  // No Origin header at all passes, but one sent empty does not. Browsers send the word null for a
  // page without an origin of its own, which is refused like any foreign one.
  EXPECT_TRUE(origin_allowed(std::nullopt, 8080));
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:8080", 8080));
  EXPECT_TRUE(origin_allowed("http://localhost:8080", 8080));
  for (const char* origin : {"http://evil.example", "http://127.0.0.1:8081", "null", "",
                             "https://127.0.0.1:8080", "http://127.0.0.1:8080/", "http://127.0.0.1"}) {
    EXPECT_FALSE(origin_allowed(std::string_view(origin), 8080)) << origin;
  }
}

TEST(RequestChecks, Secrets) {
  // The pairs differ at the last place, in length, and at the first place, so a comparison that
  // stops early or looks only at the common part is caught.
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
  EXPECT_FALSE(same_secret("xbc", "abc"));
  EXPECT_TRUE(same_secret(std::string_view("abcX", 3), std::string_view("abcY", 3)));  // only the views count

  // Every byte comes from the random source and both its halves are written: across 16 tokens each place
  // varies and each half of a byte takes all 16 digits (a miss by chance is below one in ten million).
  std::set<std::string> tokens;
  std::set<char> high, low;
  for (int i = 0; i < 16; ++i) {
    std::string t = make_session_token();
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two digits make a byte: the even places go to the set of first digits, the odd ones to the
    // set of second digits. The byte at index 3, for example, fills places 6 and 7.
    for (std::size_t k = 0; k < t.size(); ++k) (k % 2 ? low : high).insert(t[k]);
    tokens.insert(t);
  }
  EXPECT_EQ(tokens.size(), 16u);
  EXPECT_EQ(high.size(), 16u);
  EXPECT_EQ(low.size(), 16u);
  for (std::size_t k = 0; k < 64; ++k) {
    std::set<char> seen;
    for (const std::string& t : tokens) seen.insert(t[k]);
    EXPECT_GT(seen.size(), 1u) << k;
  }
}

// The verdict on a request's head: the status of a refusal, or the body cap it is admitted with.
std::variant<int, std::size_t> verdict_on(const std::string& head_text, bool test_hooks) {
  // The rows end each header with a line break of their own; the one added here makes the empty
  // line that ends a head.
  http::HeadRead r = http::read_head(head_text + "\r\n");
  // A fatal assertion needs a function returning void, so this one only records the failure.
  EXPECT_EQ(r.kind, http::HeadRead::Kind::Done) << head_text << ": " << r.refusal.reason;
  // Port 5173 and the token t0k are fixed here, and the Host and session lines of the table have
  // to agree with them.
  http::Verdict v = admit(r.head, 5173, "t0k", test_hooks);
  // A status comes back as int and a cap as size_t. The variant compares the alternative too, so a
  // refusal with 403 would not equal a cap of 403 bytes.
  if (const auto* no = std::get_if<http::Refusal>(&v)) return no->status;
  return std::get<http::Admit>(v).body_cap;
}

TEST(RequestChecks, AdmitsThePageFreelyAndEverythingElseWithTheSessionAndItsBodyCap) {
  // These are typed constants for a reason: a bare 0 in the table would select the int alternative
  // and mean a refusal with status 0.
  constexpr std::size_t kNoBody = 0, kMiB = 1024 * 1024;
  const std::string host = "Host: 127.0.0.1:5173\r\n";
  const std::string session = host + "X-Korven-Session: t0k\r\n";
  // A token parameter on the page is optional, but a wrong one is refused. For /events the header
  // outweighs a wrong parameter. With hooks off, /test/reset gets the 1 MiB cap of an ordinary
  // route, not 16 MiB.
  const struct {
    std::string head;
    bool test_hooks;
    std::variant<int, std::size_t> verdict;
  } cases[] = {
      // The page and its assets, read without the session.
      {"GET / HTTP/1.1\r\n" + host, false, kNoBody},
      {"HEAD /korven-bridge.js HTTP/1.1\r\n" + host, false, kNoBody},
      {"GET /index.html HTTP/1.1\r\n" + host, false, kNoBody},
      {"GET /?token=t0k HTTP/1.1\r\n" + host, false, kNoBody},
      {"GET /?token=t0j HTTP/1.1\r\n" + host, false, 403},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:5174\r\n", false, 403},
      {"GET / HTTP/1.1\r\n" + host + "Origin: http://localhost:5173\r\n", false, kNoBody},
      {"GET / HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n", false, 403},
      {"POST / HTTP/1.1\r\n" + host, false, 403},
      {"GET /missing.js HTTP/1.1\r\n" + host, false, 403},
      // The event stream may prove its session by parameter; nothing else may.
      {"GET /events?session=t0k HTTP/1.1\r\n" + host, false, kNoBody},
      {"GET /events?session=t0j HTTP/1.1\r\n" + host, false, 403},
      {"GET /events?session=t0j HTTP/1.1\r\n" + session, false, kNoBody},
      {"GET /state?session=t0k HTTP/1.1\r\n" + host, false, 403},
      {"POST /invoke/ping HTTP/1.1\r\n" + host + "X-Korven-Session: t0j\r\n", false, 403},
      // Body caps by route; nothing but POST carries a body.
      {"GET /invoke/ping HTTP/1.1\r\n" + session, false, kNoBody},
      {"POST /invoke/ping HTTP/1.1\r\n" + session, false, kMiB},
      {"POST /invoke/firmware_start_image HTTP/1.1\r\n" + session, false, 9 * kMiB},
      {"POST /invoke/text_file_write HTTP/1.1\r\n" + session, false, files::kMaxTextFile + kMiB},
      {"POST /file-dialog/7/upload HTTP/1.1\r\n" + session, false, files::kMaxTextFile},
      {"POST /file-dialog/7/cancel HTTP/1.1\r\n" + session, false, kMiB},
      {"POST /other/upload HTTP/1.1\r\n" + session, false, kMiB},
      {"POST /test/reset HTTP/1.1\r\n" + session, true, 16 * kMiB},
      {"POST /test/reset HTTP/1.1\r\n" + session, false, kMiB},
      {"POST /other HTTP/1.1\r\n" + session, true, kMiB},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_on(c.head, c.test_hooks), c.verdict) << c.head << c.test_hooks;
}

TEST(Plugins, RoutedByNameOnlyWhenThePagesPermissionsAllow) {
  // The name splits at the bar into plug-in and command. Without the plugin: prefix or without a
  // bar there is no result.
  EXPECT_EQ(parse_plugin_call("plugin:korven-release|state")->plugin, "korven-release");
  EXPECT_EQ(parse_plugin_call("plugin:korven-release|state")->command, "state");
  EXPECT_FALSE(parse_plugin_call("plugin:no-bar"));
  EXPECT_FALSE(parse_plugin_call("config_get"));

  PagePermissions p = PagePermissions::defaults();
  EXPECT_TRUE(p.allows("plugin:korven-release|state"));
  EXPECT_TRUE(p.allows("plugin:korven-release|update_install"));
  EXPECT_FALSE(p.allows("plugin:korven-release|other"));
  EXPECT_FALSE(p.allows("plugin:dialog|save"));
}

// A plug-in that answers for itself, as a handler-style plug-in does.
class EchoPlugin : public Plugin {
 public:
  // No mode means that the plug-in has no such command, which the page hears as "not found".
  std::optional<Mode> mode(std::string_view command) const override {
    if (command == "echo") return Mode::Sync;
    if (command == "slow") return Mode::Async;
    return std::nullopt;
  }
  void handle(std::string_view command, CommandCall& call, const CommandContext& cx) override {
    // It throws only if the context carries the app's state, so the error text expected below also
    // proves that the state was handed over.
    if (command == "slow" && cx.state) throw std::runtime_error("slow failed");
    // The payload is a variant; std::get throws if it holds something other than JSON.
    call.answer.resolve(std::get<nlohmann::json>(call.payload).dump());
  }
};

std::string state_word(const AppState& state) {
  return state.lock()->edit_pending ? "pending" : "clean";
}

TEST(Plugins, PageCallsReachAPluginOnlyWhenAllowedAndRegistered) {
  AppState state = AppState::make_default();
  Dispatcher dispatcher(state, nullptr);
  PluginRegistry plugins;
  plugins.add("korven-release", {sync_command<&state_word>("state")});
  plugins.add("echo", std::make_shared<EchoPlugin>());
  PagePermissions permissions = PagePermissions::defaults();
  permissions.allow("plugin:echo|echo");
  permissions.allow("plugin:echo|slow");
  // Permitted but not offered by EchoPlugin, which keeps "not found" apart from "not allowed".
  permissions.allow("plugin:echo|missing");
  PageCalls calls(dispatcher, plugins, permissions);

  auto deliver = [&](std::string name, nlohmann::json args = nlohmann::json::object()) {
    // Shared, so that the promise lives as long as the answer function that holds it, on whichever
    // thread that is called.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    calls.deliver(CommandCall{std::move(name), std::move(args),
                              AnswerChannel([answered](Answer a) { answered->set_value(std::move(a)); })});
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  };
  // Error texts reach the page as JSON, so the expected body is the quoted string.
  auto text = [](std::string t) { return Answer{Answer::Kind::Rejected, nlohmann::json(t).dump()}; };

  EXPECT_EQ(deliver("plugin:korven-release|state"), (Answer{Answer::Kind::Resolved, "\"clean\""}));
  EXPECT_EQ(deliver("plugin:echo|echo", {{"a", 1}}), (Answer{Answer::Kind::Resolved, R"({"a":1})"}));
  EXPECT_EQ(deliver("plugin:echo|slow"), text("internal error in command `plugin:echo|slow`: slow failed"));
  EXPECT_EQ(deliver("plugin:echo|missing"), text("Command plugin:echo|missing not found"));
  EXPECT_EQ(deliver("plugin:korven-release|restart"),
            text("Command plugin:korven-release|restart not found"));
  // No dialog plug-in is registered here, yet the answer is about permission: that is checked
  // before the registry is asked.
  EXPECT_EQ(deliver("plugin:dialog|save"), text("Command plugin:dialog|save is not allowed for this page"));
  EXPECT_EQ(deliver("plugin:echo|other"), text("Command plugin:echo|other is not allowed for this page"));
  // The app's own commands need no permission.
  EXPECT_EQ(deliver("bridge_log"), (Answer{Answer::Kind::Resolved, "[]"}));
  // Without the colon this is an ordinary command name, so it skips the permissions and fails as
  // unknown.
  EXPECT_EQ(deliver("plugin"), text("Command plugin not found"));
}

TEST(EventHub, EveryOpenStreamGetsEveryMessage) {
  EventHub hub;
  auto a = hub.open();
  auto b = hub.open();
  // The result is the number of streams reached. An empty payload goes out as null, which keeps
  // the message valid JSON.
  EXPECT_EQ(hub.emit("quit-requested", ""), 2u);
  EXPECT_EQ(hub.send_channel(7, "{\"event\":\"progress\",\"received\":1}"), 2u);
  // One call hands over everything queued so far, in the order it was sent.
  auto got = a->next(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{
                      "data: {\"event\":\"quit-requested\",\"payload\":null}\n\n",
                      "data: {\"channel\":7,\"message\":{\"event\":\"progress\",\"received\":1}}\n\n"}));
  EXPECT_EQ(b->next(1s)->size(), 2u);
  // A payload with line breaks stays one message.
  hub.emit("x", "[1,\n2]");
  EXPECT_EQ(a->next(1s)->at(0), "data: {\"event\":\"x\",\"payload\":[1,\ndata: 2]}\n\n");
  // An open stream with nothing to say gives an empty list after the wait; an ended one gives no
  // value, as after close_all below.
  EXPECT_TRUE(a->next(10ms)->empty());
  hub.close(b);
  EXPECT_EQ(hub.emit("x", "1"), 1u);
  hub.close_all();
  EXPECT_FALSE(a->next(1s));
  // A stream opened after close_all has already ended.
  EXPECT_FALSE(hub.open()->next(1s));
}

// Streams past the cap close the oldest, which its waiting reader hears at once.
TEST(EventHub, ANewStreamPastTheCapClosesTheOldest) {
  EventHub hub;
  std::vector<std::shared_ptr<EventStream>> streams;
  for (std::size_t i = 0; i < EventHub::kMaxStreams; ++i) streams.push_back(hub.open());
  // Starts with a value, so that its absence at the end can only come from the reader.
  std::optional<std::vector<std::string>> heard{std::vector<std::string>{}};
  // The reader holds its own reference: push_back below may move the vector's elements.
  std::thread reader([&heard, oldest = streams[0]] { heard = oldest->next(std::chrono::minutes(1)); });
  // One over the cap. Whether the reader is already waiting or has yet to start, it finds the
  // stream ended; if the close did not wake it, the join would last the full minute.
  streams.push_back(hub.open());
  reader.join();
  EXPECT_FALSE(heard) << "the oldest stream ended";
  EXPECT_FALSE(streams[0]->next(0ms));
  // One more than the cap was opened and one was closed, so the count is back at the cap.
  EXPECT_EQ(hub.emit("x", "1"), EventHub::kMaxStreams);
  for (std::size_t i = 1; i < streams.size(); ++i) EXPECT_EQ(streams[i]->next(1s)->size(), 1u) << i;
}

}  // namespace
}  // namespace korven::app
