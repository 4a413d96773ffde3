/*
 * Tests the updater in its three steps, creating it from settings, checking the list and
 * downloading an offer, and then the HTTPS fetching by itself. Local servers play the update host,
 * with handlers that answer well, badly or without a length. Results carry either a value or an
 * error, and the error texts are compared word for word except for the certificate failure. A
 * server has to be started before its url() is used, since the port is known only then.
 */
#include "updater.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_fetch.hpp"
#include "release_fixture.hpp"

namespace korven::release {
namespace {

using namespace testing;

// 3000 bytes divide evenly into the 1000-byte and 1500-byte writes of the handlers below, which
// therefore never read past the end. A cap of 2999 is exceeded by just one byte.
const std::string kPayload(3000, 'p');

// Call this after server.start(): the endpoint takes in the port, which is 0 until then.
UpdaterSettings settings_for(const LoopbackServer& server) {
  UpdaterSettings s;
  s.endpoint = server.url("/update.json");
  s.public_key = test_key().public_text();
  s.current_version = "1.2.3";
  s.platform = "linux-test";
  s.allow_loopback_http = true;
  return s;
}

// The extra `notes` field shows that unknown fields do not disturb the reading of the list.
std::string list_with(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::json doc = {{"version", version},
                        {"notes", "ignored"},
                        {"platforms", {{"linux-test", {{"url", url}, {"signature", signature}}}}}};
  return doc.dump();
}

TEST(UpdaterCheck, OffersOnlyANewerReleaseForThisPlatform) {
  LoopbackServer server;
  // Read by the handler on each request and changed only between checks. The text "404" is a
  // signal to answer with that status instead of a list.
  std::string list;
  server.server().Get("/update.json", [&](const httplib::Request&, httplib::Response& res) {
    if (list == "404") {
      res.status = 404;
      return;
    }
    res.set_content(list, "application/json");
  });
  server.start();
  const auto file = server.url("/f.tar.gz");
  struct Case {
    std::string name, list;
    std::optional<Offer> offer;
    std::string error;
  };
  // Three outcomes: an offer, no offer without an error, and an error. 1.10.0 is newer than 1.2.3
  // only when the parts are compared as numbers, since as text it sorts first; 1.2.3-rc.1 ranks
  // below 1.2.3. The empty entry for linux-other is no error, because only the entry for the
  // configured platform has to be complete. Allowing loopback HTTP does not open plain HTTP to
  // other hosts.
  const Case cases[] = {
      {"newer", list_with("1.2.4", file, "SIG"), Offer{"1.2.4", file, "SIG"}, ""},
      {"newer minor", list_with("1.10.0", file, "SIG"), Offer{"1.10.0", file, "SIG"}, ""},
      {"same", list_with("1.2.3", file, "SIG"), std::nullopt, ""},
      {"older", list_with("1.2.2", file, "SIG"), std::nullopt, ""},
      {"pre-release of the same", list_with("1.2.3-rc.1", file, "SIG"), std::nullopt, ""},
      {"no entry for this platform", R"({"version":"1.2.4","platforms":{"linux-other":{}}})", std::nullopt,
       ""},
      {"no platforms", R"({"version":"1.2.4"})", std::nullopt, ""},
      {"not JSON", "<html>", std::nullopt, "the update list is not a JSON object"},
      {"a list", "[1]", std::nullopt, "the update list is not a JSON object"},
      {"no version", R"({"platforms":{}})", std::nullopt, "the update list has no `version` text"},
      {"version a number", R"({"version":124})", std::nullopt, "the update list has no `version` text"},
      {"bad version", R"({"version":"next"})", std::nullopt,
       "the update list's version \"next\" is not a version"},
      {"entry without signature", R"({"version":"1.2.4","platforms":{"linux-test":{"url":"https://a/b"}}})",
       std::nullopt, "the entry for linux-test needs a `url` and a `signature` text"},
      {"file over plain HTTP elsewhere", list_with("1.2.4", "http://example.com/f", "SIG"), std::nullopt,
       "the address \"http://example.com/f\" is not an HTTPS address"},
      {"missing list", "404", std::nullopt, "the server answered with status 404"},
  };
  // One updater serves all rows, so check() must fetch the list anew each time.
  auto updater = Updater::create(settings_for(server));
  ASSERT_TRUE(updater) << updater.error();
  for (const auto& c : cases) {
    list = c.list;
    auto got = updater->check();
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got.value(), c.offer) << c.name;
  }
}

TEST(UpdaterCreate, RefusesAddressesItMayNotUse) {
  struct Case {
    std::string endpoint;
    bool test_mode;
    bool ok;
  };
  const Case cases[] = {
      {"https://updates.example/korven/app/update.json", false, true},
      {"http://127.0.0.1:9/update.json", true, true},
      {"http://127.0.0.1:9/update.json", false, false},
      {"http://localhost:9/update.json", true, false},
      {"http://127.0.0.1:9@elsewhere.example/update.json", true, false},
      {"http://127.0.0.2/update.json", true, false},
      {"ftp://127.0.0.1/update.json", true, false},
      {"file:///etc/passwd", true, false},
      {"not an address", true, false},
  };
  for (const auto& c : cases) {
    UpdaterSettings s;
    s.endpoint = c.endpoint;
    s.current_version = "1.2.3";
    s.allow_loopback_http = c.test_mode;
    auto got = Updater::create(s);
    EXPECT_EQ(got.ok(), c.ok) << c.endpoint;
    if (!got.ok()) {
      EXPECT_EQ(got.error(), "the address \"" + c.endpoint + "\" is not an HTTPS address");
    }
  }
  // An endpoint that was not set gets its own message instead of the one about HTTPS.
  UpdaterSettings blank;
  blank.current_version = "1.2.3";
  EXPECT_EQ(Updater::create(blank).error(), "no update address is set");
}

// Serves kPayload in several ways. `signature` is read at each get(), so a test can replace it
// between downloads.
struct Download : ::testing::Test {
  LoopbackServer server;
  std::string signature = sign(kPayload, release_comment("1.2.4"));
  void SetUp() override {
    auto& s = server.server();
    // Announces the full length and is called again at offsets 0, 1000 and 2000 until 3000 bytes
    // are out.
    s.Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kPayload.size(), "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 sink.write(kPayload.data() + offset, 1000);
                                 return true;
                               });
    });
    // Sent in chunks with no length in the headers. At offsets 0 and 1500 it writes data; at 3000
    // it must call done(), or the response would not end.
    s.Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset < kPayload.size()) {
                                           sink.write(kPayload.data() + offset, 1500);
                                         } else {
                                           sink.done();
                                         }
                                         return true;
                                       });
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
    // The target is built when the request arrives, because the port is not yet known while the
    // handlers are registered.
    s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server.url("/pieces"));
    });
    server.start();
  }
  // Downloads `path` as version 1.2.4 and returns the bytes or the error. The default cap of 1 MiB
  // lies far above the payload, and progress is recorded only when `pieces` is given.
  Result<std::string, std::string> get(
      const std::string& path,
      std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>* pieces = nullptr,
      std::uint64_t cap = 1 << 20) {
    auto s = settings_for(server);
    s.size_cap = cap;
    auto updater = Updater::create(s);
    return updater->download(Offer{"1.2.4", server.url(path), signature},
                             [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
                               if (pieces) pieces->emplace_back(piece, total);
                             });
  }
};

TEST_F(Download, ReportsEachPieceWithTheAnnouncedLength) {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
  auto got = get("/pieces", &pieces);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value(), kPayload);
  // The pieces are increments, not running totals, so they must add up to 3000. Their number is
  // left unchecked because the network may split or join the server's writes.
  std::uint64_t sum = 0;
  for (auto [piece, total] : pieces) {
    sum += piece;
    EXPECT_EQ(total, kPayload.size());
  }
  EXPECT_EQ(sum, kPayload.size());
}

TEST_F(Download, WithoutALengthTheTotalIsUnknown) {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
  ASSERT_TRUE(get("/unsized", &pieces));
  // With no pieces the loop below would pass without checking a thing.
  ASSERT_FALSE(pieces.empty());
  for (auto [piece, total] : pieces) EXPECT_EQ(total, std::nullopt);
}

TEST_F(Download, Refusals) {
  EXPECT_EQ(get("/gone").error(), "Download request failed with status: 410");
  // The cap holds with and without an announced length. In the unsized case the first 1500 bytes
  // fit and the next 1500 bring the total to 3000, above 2999.
  EXPECT_EQ(get("/pieces", nullptr, 2999).error(), "the file is larger than 2999 bytes");
  EXPECT_EQ(get("/unsized", nullptr, 2999).error(), "the file is larger than 2999 bytes");
  // The updater would take this HTTP address directly, as it is on loopback, but a redirect may
  // lead only to HTTPS.
  EXPECT_EQ(get("/to-http").error(), "Protocol \"http\" not supported or disabled in libcurl");
  // Signs one byte more than is served, with the right key, so it is the content that fails to
  // match. The next signature fits the content but comes from the other key, which has its own
  // message.
  signature = sign(kPayload + "x", release_comment("1.2.4"));
  EXPECT_EQ(get("/pieces").error(), "the signature does not match the file");
  signature = sign(kPayload, release_comment("1.2.4"), other_key());
  EXPECT_EQ(get("/pieces").error(), "the signature was made with another key");
}

// HTTPS with a certificate made for the test: refused as untrusted, accepted when its authority is given.
TEST(HttpsFetch, ChecksCertificatesAndFollowsRedirectsToHttps) {
  TempDir dir;
  const auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // The certificate is self-signed, so the same file can later serve as its authority. The address
  // is listed as an IP alternative name because clients compare the address they connect to with
  // that entry.
  ASSERT_TRUE(run_program({KORVEN_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                           "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  tls.Get("/file",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  // `secure` keeps a pointer to `tls`. Being declared later it is destroyed first, which stops the
  // listening thread while `tls` still exists.
  LoopbackServer secure(&tls);
  secure.start();
  const auto secure_url = "https://127.0.0.1:" + std::to_string(secure.port()) + "/file";
  LoopbackServer plain;
  plain.server().Get("/to-https",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure_url); });
  plain.start();

  FetchOptions options;
  auto untrusted = fetch(secure_url, options);
  ASSERT_FALSE(untrusted);
  // Only one word is looked for, since the full wording comes from the TLS library.
  EXPECT_NE(untrusted.error().text.find("certificate"), std::string::npos) << untrusted.error().text;

  options.ca_file = cert;
  auto got = fetch(secure_url, options);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got.value(), "secure");

  // Needed for the first hop, which is plain HTTP on loopback. The redirect then leads to HTTPS,
  // where the certificate is still checked against ca_file.
  options.allow_loopback_http = true;
  auto redirected = fetch(plain.url("/to-https"), options);
  ASSERT_TRUE(redirected) << redirected.error().text;
  EXPECT_EQ(redirected.value(), "secure");
}

}  // namespace
}  // namespace korven::release
