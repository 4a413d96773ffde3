// The release plug-in from outside: the built korven-app, run from an install folder of its own over the
// loopback bridge, checks firmware entries, updates itself from a server on 127.0.0.1 and restarts into
// what it installed.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app_process.hpp"
#include "install.hpp"
#include "release_fixture.hpp"
#include "updater.hpp"

namespace korven::apptest {
namespace {

namespace fs = std::filesystem;
namespace rt = release::testing;
using json = nlohmann::json;
using Mode = rt::ReleaseServer::Mode;
using Kind = rt::Entry::Kind;

// A hard link when the build and the test folder share a file system, else a copy.
void place(const fs::path& from, const fs::path& to) {
  // Passing an error_code keeps a failed link from throwing, so the copy gets its turn; a failed
  // copy does throw and ends the test. A linked file shares its bytes and mode with the build's
  // own, so nothing may write into it in place.
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

// Every entry below `root` with its mode and, for files, the BLAKE2b of its bytes: two equal snapshots are
// byte-identical trees, without holding the app's executable in memory twice.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map sorts by path, so the order in which the folder is walked cannot make two equal trees
  // compare unequal.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    // lstat records a symbolic link as itself instead of following it, and st_mode carries the
    // file type along with the permissions, so a file swapped for a folder or link shows up too.
    lstat(e.path().c_str(), &st);
    std::string line = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      crypto_generichash_state h;
      crypto_generichash_init(&h, nullptr, 0, 32);
      std::ifstream in(e.path(), std::ios::binary);
      char buf[1 << 16];
      // The last read of a file usually falls short and fails, yet still leaves bytes to hash.
      // With 70000 bytes the first read gives 65536, the second fails with gcount 4464, and the
      // third fails with 0 and ends the loop.
      while (in.read(buf, sizeof buf) || in.gcount() > 0)
        crypto_generichash_update(&h, reinterpret_cast<unsigned char*>(buf),
                                  static_cast<size_t>(in.gcount()));
      unsigned char digest[32];
      crypto_generichash_final(&h, digest, sizeof digest);
      // Two hex digits for each of the 32 digest bytes, plus the terminating zero.
      char hex[65];
      sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
      line += ' ';
      line += hex;
    }
    out[fs::relative(e.path(), root).string()] = line;
  }
  return out;
}

// The page's end of the bridge's event stream: every message, each handed to `on_message` as it arrives.
class EventListener {
 public:
  EventListener(AppProcess& app, std::function<void(const json&)> on_message)
      : client_(app.new_client()), on_message_(std::move(on_message)) {
    // The thread starts in the constructor's body, not in the initializer list, because it uses
    // the flags, mutex and message list declared after it; by now they are all constructed.
    thread_ = std::thread([this, session = app.session()] {
      std::string pending;
      client_->Get("/events", session, [&](const char* data, size_t length) {
        // A chunk from the network may end anywhere, so bytes collect here until a blank line
        // closes a frame. One chunk may complete several frames, and a started one stays in
        // `pending` for the next call.
        pending.append(data, length);
        for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
          take(pending.substr(0, end));
          pending.erase(0, end + 2);
        }
        // Returning false makes httplib end the request, but this is reached only when data
        // arrives. An idle stream needs the destructor's stop() as well.
        return !stopping_.load();
      });
    });
  }
  ~EventListener() {
    // The flag goes up first, then stop() breaks a read that is waiting, and join() comes last.
    // The thread must have ended before the members it uses are destroyed.
    stopping_ = true;
    client_->stop();
    thread_.join();
  }

  bool wait_open() {
    return wait_until([this] { return open_.load(); });
  }
  // The messages sent on one of the page's channels, in order.
  std::vector<json> on_channel(std::uint64_t channel) {
    // The result is a copy made under the lock, so the test can look through it while the stream's
    // thread goes on appending. A message without a channel counts as channel 0.
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const json& m : messages_)
      if (m.value("channel", std::uint64_t{0}) == channel) out.push_back(m["message"]);
    return out;
  }

 private:
  void take(const std::string& frame) {
    // In an event stream a line starting with a colon is a comment. The first one taken is the
    // sign that the stream is open, which wait_open() waits for; it is not kept as a message.
    if (frame.starts_with(":")) {
      open_ = true;
      return;
    }
    // A message may be spread over several data lines, which are joined with newlines: "data: [1,"
    // and "data: 2]" become "[1,\n2]\n". Line breaks there mean nothing to JSON.
    std::string data;
    std::size_t from = 0;
    while (from < frame.size()) {
      auto end = frame.find('\n', from);
      // The caller cut off the closing blank line, so the last line has no newline of its own. Its
      // end becomes the frame's size, `from` then passes it, and the loop stops.
      if (end == std::string::npos) end = frame.size();
      std::string_view line = std::string_view(frame).substr(from, end - from);
      if (line.starts_with("data: ")) data += std::string(line.substr(6)) + "\n";
      from = end + 1;
    }
    json m = json::parse(data, nullptr, false);
    {
      // The lock covers only the append. The callback runs after it is released, so it may call
      // on_channel() without a deadlock and already finds its message there.
      std::lock_guard lock(mutex_);
      messages_.push_back(m);
    }
    on_message_(m);
  }

  std::unique_ptr<httplib::Client> client_;
  std::function<void(const json&)> on_message_;
  std::thread thread_;
  std::atomic<bool> open_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<json> messages_;
};

// A refusal in text, as the page receives it: a JSON string.
std::string refusal(const Reply& r) {
  // Parsing without exceptions lets an unexpected body, such as plain text or an object, come back
  // marked and readable in the failed comparison instead of ending the test with a parse error.
  json j = json::parse(r.body, nullptr, false);
  return j.is_string() ? j.get<std::string>() : "(not a text) " + r.body;
}

std::string release_with(std::string app_program) {
  return rt::archive_of({rt::program(std::move(app_program)), {"korven-sim", "new sim", Kind::File, 0755}});
}

// Members are destroyed in reverse order: `app` goes first, while the folder it runs from and the
// server it talks to still exist. Keep it declared last.
struct SelfUpdate : ::testing::Test {
  rt::ReleaseServer server;
  TempDir dir;
  fs::path folder = fs::path(dir.path()) / "app";
  std::unique_ptr<AppProcess> app;

  // The install folder holds korven-app as built with `program`, and korven-sim, as a release unpacks them.
  void install_folder_of(const std::string& program) {
    fs::create_directories(folder);
    place(program, folder / "korven-app");
    place(KORVEN_SIM_PATH, folder / "korven-sim");
  }

  // Runs the app from its install folder, so it finds that folder the way it does for users.
  void start(std::vector<std::string> more = {}, std::string program = "") {
    AppOptions options;
    options.program = program.empty() ? (folder / "korven-app").string() : program;
    options.test_hooks = true;
    options.args = {"--update-endpoint", server.endpoint()};
    options.args.insert(options.args.end(), more.begin(), more.end());
    // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap
    // start() in ASSERT_NO_FATAL_FAILURE.
    app = std::make_unique<AppProcess>(options);
    ASSERT_TRUE(app->ok()) << app->failure();
  }

  void offer(const std::string& version, const std::string& file, const std::string& signature,
             Mode mode = Mode::Whole) {
    server.offer(version, file, signature, mode, 3, release::this_platform());
  }

  Reply update_install(const std::string& version, std::uint64_t channel = 1) {
    // The channel travels as an object, for example
    // {"version":"1.2.4","onProgress":{"korvenChannel":7}}; its number is the one on_channel()
    // later filters by.
    json args = {{"version", version}, {"onProgress", {{"korvenChannel", channel}}}};
    return app->invoke("plugin:korven-release|update_install", args.dump());
  }

  // The folder as it was, and nothing staged or downloaded beside it.
  void expect_untouched(const std::map<std::string, std::string>& before) {
    EXPECT_EQ(snapshot(folder), before);
    // The snapshot sees only what lies inside the folder, so leftovers next to it need this second
    // look.
    EXPECT_EQ(rt::others_in(dir.path(), {"app"}), std::vector<std::string>{});
  }

  // sodium_init() returns 0 the first time and 1 when it was already done in this process, as
  // happens from the second test on; only a negative result is a failure.
  void SetUp() override { ASSERT_EQ(sodium_init() >= 0, true); }
};

TEST_F(SelfUpdate, DownloadsInThreePiecesInLockStepWithProgressThenInstalls) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  const std::string release = release_with("#!/bin/sh\necho new\n");
  offer("1.2.4", release, rt::sign(release, rt::release_comment("1.2.4")), Mode::Pieces);
  ASSERT_NO_FATAL_FAILURE(start());

  // The server sends the next piece only once the page has seen the progress of the last.
  EventListener events(*app, [this](const json& m) {
    // This runs on the listener's thread while the test's own thread is still waiting for the
    // reply to update_install, which is why the pieces can advance at all.
    if (m.value("channel", 0) == 7 && m["message"].value("event", "") == "progress") server.allow();
  });
  // The stream has to be open before the update begins: a progress message that went unseen would
  // never release the next piece.
  ASSERT_TRUE(events.wait_open());
  Reply r = update_install("1.2.4", 7);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");

  // The reply and the events come over separate connections, so the last events may arrive after
  // the reply. Wait for four, then check that there are exactly four: three pieces and
  // "installing".
  ASSERT_TRUE(wait_until([&] { return events.on_channel(7).size() >= 4; }));
  auto messages = events.on_channel(7);
  ASSERT_EQ(messages.size(), 4u);
  // Starting from 0 and demanding growth each time rules out an empty first report and a repeated
  // one; the last must equal the full size.
  std::uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i]["event"], "progress");
    EXPECT_GT(messages[i]["received"].get<std::uint64_t>(), last);
    last = messages[i]["received"];
    EXPECT_EQ(messages[i]["total"], release.size());
  }
  EXPECT_EQ(last, release.size());
  EXPECT_EQ(messages[3], json({{"event", "installing"}}));

  using Tree = decltype(rt::tree_of(folder));
  EXPECT_EQ(rt::tree_of(folder),
            (Tree{{"korven-app", {"#!/bin/sh\necho new\n", 0755}}, {"korven-sim", {"new sim", 0755}}}));
  EXPECT_EQ(rt::others_in(dir.path(), {"app"}), std::vector<std::string>{});
}

TEST_F(SelfUpdate, AnotherVersionOfferedIsRefusedUnfetchedAndTheQuitIsAPlainExit) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  const auto before = snapshot(folder);
  const std::string release = release_with("#!/bin/sh\n");
  offer("1.2.4", release, rt::sign(release, rt::release_comment("1.2.4")));
  ASSERT_NO_FATAL_FAILURE(start());

  Reply r = update_install("1.2.3");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(refusal(r), "The update list offers 1.2.4 instead of 1.2.3.");
  // The refusal names 1.2.4, so the list was read, but the release file itself was never asked
  // for.
  EXPECT_FALSE(server.file_requested());
  expect_untouched(before);

  // Nothing was installed, so the confirmed quit ends the app as usual.
  EXPECT_EQ(app->invoke("quit_confirmed").status, 200);
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(SelfUpdate, ADownloadCutOffHalfwayLeavesTheFolderAsItWas) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  const auto before = snapshot(folder);
  const std::string release = release_with("#!/bin/sh\n" + std::string(20000, '#') + "\n");
  offer("1.2.4", release, rt::sign(release, rt::release_comment("1.2.4")), Mode::HalfThenClose);
  ASSERT_NO_FATAL_FAILURE(start());

  Reply r = update_install("1.2.4");
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(refusal(r).starts_with("The download did not finish: ")) << refusal(r);
  // Shows that the refusal came from the transfer and not from a check made before it.
  EXPECT_TRUE(server.file_requested());
  expect_untouched(before);
}

TEST_F(SelfUpdate, UntrustedDownloadsAndUnsafeEntriesInstallNothing) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  const auto before = snapshot(folder);
  const std::string release = release_with("#!/bin/sh\necho new\n");
  const std::string comment = rt::release_comment("1.2.4");
  std::string tampered = release;
  // Flips the lowest bit of the middle byte. The length stays the same, so only the content no
  // longer matches the signature.
  tampered[tampered.size() / 2] ^= 0x01;
  // Seen from the install folder, ../x is the file x in the test's own folder, where the loop
  // below looks for it.
  const std::string escaping = rt::archive_of({rt::program("#!/bin/sh\n"), {"../x", "outside"}});
  // The cases reach ever later checks: the first three fail on the signature, the fourth is
  // properly signed but its comment names 1.2.5, and the last passes both and fails only on
  // unpacking.
  struct Case {
    const char* name;
    std::string file;
    std::string signature;
    const char* answer_begins;
  } cases[] = {
      {"one byte changed", tampered, rt::sign(release, comment), "The download did not finish: "},
      {"another key", release, rt::sign(release, comment, rt::other_key()), "The download did not finish: "},
      {"legacy signature", release, rt::sign(release, comment, rt::test_key(), true),
       "The download did not finish: "},
      {"signed as another release", release, rt::sign(release, rt::release_comment("1.2.5")),
       "The download is not the release it was offered as."},
      {"an entry ../x", escaping, rt::sign(escaping, comment), "The update could not be put in place: "},
  };
  ASSERT_NO_FATAL_FAILURE(start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty signature would mean that signing itself failed, and the case would then be refused
    // for the wrong reason.
    ASSERT_FALSE(c.signature.empty());
    offer("1.2.4", c.file, c.signature);
    Reply r = update_install("1.2.4");
    EXPECT_EQ(r.status, 422);
    EXPECT_TRUE(refusal(r).starts_with(c.answer_begins)) << refusal(r);
    expect_untouched(before);
    EXPECT_FALSE(fs::exists(dir.path() + "/x"));
  }
}

TEST_F(SelfUpdate, ASignedArchiveThatBreaksOffIsRefusedWithTheUnpackersText) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  const auto before = snapshot(folder);
  // Large enough that half of it ends inside the compressed data.
  std::string filler;
  // Multiplying and taking the remainder gives scattered numbers (0, 7919, 5831, ...) that do not
  // compress away as a repeated character would. The largest product, 39999 * 7919, still fits an
  // int.
  for (int i = 0; i < 40000; ++i) filler += std::to_string(i * 7919 % 10007);
  const std::string whole = release_with("#!/bin/sh\n# " + filler + "\n");
  const std::string broken = whole.substr(0, whole.size() / 2);
  // The signature is made over the shortened bytes, so it matches and the archive gets as far as
  // the unpacker.
  offer("1.2.4", broken, rt::sign(broken, rt::release_comment("1.2.4")));

  // What the unpacker says of it, from a folder of the test's own.
  rt::TempDir scratch;
  fs::create_directories(scratch / "app");
  // Installing the same bytes directly yields the expected error text, so the test need not spell
  // out the unpacker's wording.
  auto unpacked = release::install_release((scratch / "app").string(), broken);
  ASSERT_FALSE(unpacked);

  // Run from the build, with the install folder given as the tests may.
  ASSERT_NO_FATAL_FAILURE(start({"--install-folder", folder.string()}, KORVEN_APP_TESTKEY_PATH));
  Reply r = update_install("1.2.4");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(refusal(r), "The update could not be put in place: " + unpacked.error());
  expect_untouched(before);
}

TEST_F(SelfUpdate, ABuildWithoutAKeyNeitherUpdatesNorTrusts) {
  install_folder_of(KORVEN_APP_NOKEY_PATH);
  const auto before = snapshot(folder);
  const std::string release = release_with("#!/bin/sh\n");
  offer("1.2.4", release, rt::sign(release, rt::release_comment("1.2.4")));
  ASSERT_NO_FATAL_FAILURE(start());

  Reply state = app->invoke("plugin:korven-release|state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, R"({"updatesItself":false})");
  const std::string text = "KORVEN firmware list 1\nversion 1.4.1\nfile firmware/a.uf2\nsha256 ab\n";
  // The entry is signed with the test key, in the form that a build holding that key accepts in
  // StateAndFirmwareEntriesThroughTheBridge; here the missing key alone turns the answer to false.
  json entry = {{"version", "1.4.1"},
                {"file", "firmware/a.uf2"},
                {"sha256", "ab"},
                {"signature", rt::sign(text, "firmware")}};
  Reply trusted = app->invoke("plugin:korven-release|firmware_trusted", entry.dump());
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "false");

  Reply r = update_install("1.2.4");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(refusal(r), "This Tobrin cannot update itself.");
  // An empty request list shows that the app refused before even fetching the update list.
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
  expect_untouched(before);
}

TEST_F(SelfUpdate, ANamedFeedReachesThePageAndItsPolicy) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  ASSERT_NO_FATAL_FAILURE(start({"--feed", "http://127.0.0.1:4711/feed/latest.json"}));
  Reply state = app->invoke("plugin:korven-release|state");
  EXPECT_EQ(state.body, R"({"updatesItself":true})");
  // The page learns the feed from the script that gives it the app.
  Reply bridge = app->request("GET", "/korven-bridge.js");
  EXPECT_NE(bridge.body.find("Object.defineProperty(window, 'korvenTestFeed', { value: "
                             "\"http://127.0.0.1:4711/feed/latest.json\""),
            std::string::npos);
  Reply page = app->request("GET", "/");
  // The policy gets only the feed's origin: scheme, host and port, without the path
  // /feed/latest.json.
  EXPECT_NE(page.header("Content-Security-Policy").find("connect-src 'self' https://tobrin.ostrelwerk.app "
                                                        "https://ostrelwerk.app http://127.0.0.1:4711;"),
            std::string::npos)
      << page.header("Content-Security-Policy");
}

TEST_F(SelfUpdate, StateAndFirmwareEntriesThroughTheBridge) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  ASSERT_NO_FATAL_FAILURE(start());
  Reply state = app->invoke("plugin:korven-release|state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, R"({"updatesItself":true})");
  // A test run reads no release feed unless it names one.
  EXPECT_NE(app->request("GET", "/korven-bridge.js").body.find("'korvenTestFeed', { value: \"\""),
            std::string::npos);

  // The signature covers this exact text, final newline included. Its version, file and sha256
  // must stay the same as in `valid` below, or the cases expecting "true" fail.
  const std::string text = "KORVEN firmware list 1\nversion 1.4.1\nfile firmware/a.uf2\nsha256 ab12\n";
  const std::string signature = rt::sign(text, "firmware");
  // libsodium aborts the program if the buffer is too small; 4096 characters hold the Base64 of up
  // to 3069 bytes.
  char b64[4096];
  sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char*>(signature.data()),
                    signature.size(), sodium_base64_VARIANT_ORIGINAL);
  const json valid = {{"version", "1.4.1"}, {"file", "firmware/a.uf2"}, {"sha256", "ab12"}};
  struct Case {
    const char* name;
    json changes;
    int status;
    std::string body;
  } cases[] = {
      {"plain signature", {{"signature", signature}}, 200, "true"},
      {"Base64 in blanks", {{"signature", std::string(" \n") + b64 + "\n "}}, 200, "true"},
      {"sha256 in capitals", {{"sha256", "AB12"}, {"signature", signature}}, 200, "false"},
      {"no signature", {{"signature", nullptr}}, 200, "false"},
      {"version not a text",
       {{"version", 5}, {"signature", signature}},
       422,
       R"("invalid args `version` for command `firmware_trusted`: invalid type: integer `5`, expected a string")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json args = valid;
    // update() overwrites only the keys a case names, on a fresh copy, so no change leaks into the
    // next case. A null signature is thus sent as null, and is answered with "false" rather than
    // an argument error.
    args.update(c.changes);
    Reply r = app->invoke("plugin:korven-release|firmware_trusted", args.dump());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }

  // The progress channel is an argument like any other.
  Reply r = app->invoke("plugin:korven-release|update_install", R"({"version":"1.2.4","onProgress":5})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(refusal(r),
            "invalid args `onProgress` for command `update_install`: invalid type: expected a channel");
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

// The page ends an update with quit_confirmed, then restart, and ignores what either answers.
TEST_F(SelfUpdate, TheConfirmedQuitAfterAnInstallStartsTheNewReleaseOnceWithTheSameArguments) {
  install_folder_of(KORVEN_APP_TESTKEY_PATH);
  const std::string record = dir / "record.txt";
  // The script appends its pid and arguments, so a second start would add a second set of lines
  // and break the comparison at the end.
  const std::string release = release_with(
      "#!/bin/sh\n{ echo \"pid $$\"; for a in \"$@\"; do echo \"arg $a\"; done; } >> " + record + "\n");
  offer("1.2.4", release, rt::sign(release, rt::release_comment("1.2.4")));
  ASSERT_NO_FATAL_FAILURE(start());
  // Taken before the update, because the script's $$ must later show this same number.
  const pid_t pid = app->pid();

  Reply r = update_install("1.2.4");
  ASSERT_EQ(r.status, 200) << r.body;
  // Neither answer is checked: the process may already have turned into the script, which serves
  // no requests.
  app->invoke("quit_confirmed");
  app->invoke("plugin:korven-release|restart");

  // The process became the new release: the same pid ran the script and ended with it.
  EXPECT_EQ(app->wait_exit(), 0) << app->stderr_text();
  std::string expected = "pid " + std::to_string(pid) + "\n";
  // The first four arguments are not in start(); AppProcess puts them ahead of the test's own, and
  // the order counts here.
  for (const std::string& a : std::vector<std::string>{"--loopback", "--port", "0", "--test-hooks",
                                                       "--update-endpoint", server.endpoint()})
    expected += "arg " + a + "\n";
  EXPECT_EQ(rt::read_file(record), expected);
}

TEST(SelfUpdateOptions, TheTestAddressesNeedTheTestHooks) {
  AppOptions options;
  options.args = {"--update-endpoint", "http://127.0.0.1:9/update.json"};
  AppProcess app(options);
  // The app must refuse to start, and its message must name the option that is missing.
  EXPECT_FALSE(app.ok());
  EXPECT_NE(app.stderr_text().find("--test-hooks"), std::string::npos) << app.stderr_text();
}

}  // namespace
}  // namespace korven::apptest
