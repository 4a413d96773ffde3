/*
 * Runs update_install from the update list to the replaced folder, against a local server and a
 * temporary install folder. Each test offers a release with server.offer(), calls install() and
 * then compares the returned text, the recorded messages and the files on disk. No value returned
 * means success; otherwise the text is the reason. Refused updates must leave the old programs in
 * place and nothing new beside the folder.
 */
#include "update_install.hpp"

#include <gtest/gtest.h>

#include "built_in_key.hpp"
#include "release_fixture.hpp"

namespace korven::release {
namespace {

using namespace testing;
using Mode = ReleaseServer::Mode;

// `folder` is built from `dir`, so it must stay declared after it. The archive holds the same two
// names that SetUp writes with old contents, so a finished install replaces both files and adds
// none.
struct UpdateInstall : ::testing::Test {
  ReleaseServer server;
  TempDir dir;
  fs::path folder = dir / "app";
  std::vector<std::string> messages;
  std::string release =
      archive_of({program("#!/bin/sh\necho new\n"), {"korven-sim", "new sim", Entry::Kind::File, 0755}});

  void SetUp() override {
    fs::create_directories(folder);
    write_file(folder / "korven-app", "old app");
    write_file(folder / "korven-sim", "old sim");
  }

  // Built on each call because the endpoint holds the port the server was given. The server speaks
  // plain HTTP, which the updater takes only with allow_loopback_http set.
  InstallSettings settings() const {
    InstallSettings s;
    s.key = built_in_key();
    s.updater.endpoint = server.endpoint();
    s.updater.current_version = "1.2.3";
    s.updater.platform = "linux-test";
    s.updater.allow_loopback_http = true;
    s.install_folder = folder.string();
    return s;
  }

  // Each message also releases the next piece of a Pieces download. Progress therefore has to be
  // reported while the transfer runs: if it came only at the end, the server would wait ten
  // seconds for allow() and then drop the connection.
  std::optional<std::string> install(const std::string& version) {
    return update_install(settings(), version, [this](const std::string& m) {
      messages.push_back(m);
      server.allow();
    });
  }

  // The folder as it was, and nothing beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(folder / "korven-app"), "old app");
    EXPECT_EQ(read_file(folder / "korven-sim"), "old sim");
    EXPECT_EQ(others_in(dir.path, {"app"}), std::vector<std::string>{});
  }
};

TEST_F(UpdateInstall, DownloadsInPiecesThenInstalls) {
  server.offer("1.2.4", release, sign(release, release_comment("1.2.4")), Mode::Pieces, 3);
  EXPECT_EQ(install("1.2.4"), std::nullopt);
  // One progress message for each of the three pieces, then the one for installing. A release of
  // 1000 bytes would go out as 334, 334 and 332, with `received` counting up as 334, 668 and 1000.
  ASSERT_EQ(messages.size(), 4u);
  std::uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    auto m = nlohmann::json::parse(messages[i]);
    EXPECT_EQ(m["event"], "progress");
    EXPECT_GT(m["received"].get<std::uint64_t>(), last);
    last = m["received"];
    EXPECT_EQ(m["total"], release.size());
  }
  EXPECT_EQ(last, release.size());
  EXPECT_EQ(messages[3], R"({"event":"installing"})");
  // Exactly the two programs: no staging files are left inside the folder.
  EXPECT_EQ(tree_of(folder).size(), 2u);
  EXPECT_EQ(read_file(folder / "korven-app"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(others_in(dir.path, {"app"}), std::vector<std::string>{});
}

TEST_F(UpdateInstall, AnotherVersionOfferedIsNotDownloaded) {
  server.offer("1.2.4", release, sign(release, release_comment("1.2.4")));
  // The list's version is compared with the requested one before the file is fetched, so neither a
  // request for the archive nor a message may appear.
  EXPECT_EQ(install("1.2.3"), "The update list offers 1.2.4 instead of 1.2.3.");
  EXPECT_FALSE(server.file_requested());
  EXPECT_TRUE(messages.empty());
  expect_untouched();
}

TEST_F(UpdateInstall, RefusalsLeaveTheFolderAndNothingOnDisk) {
  auto changed = release;
  // Flips one bit in the middle, keeping the length, so that only the signature can reveal the
  // change.
  changed[changed.size() / 2] ^= 1;
  const auto escaping = archive_of({program("x"), {"../x", "x"}});
  const auto truncated = release.substr(0, release.size() / 2);
  const auto sparse = archive_of({program("x"), {"data", "start", Entry::Kind::Sparse}});
  // A header of 512 bytes that declares 4 GiB. The refusal has to come from the declared size, as
  // no data follows.
  const auto huge = header_only_archive("data", std::uint64_t{4} << 30);
  struct Case {
    std::string name, version, file, signature;
    Mode mode;
    std::string answer;
  };
  // The faulty archives carry valid signatures of their own bytes, so they get past the signature
  // check and it is the unpacking that must refuse them. In the half-way case the server sends
  // size / 2 rounded down: of 301 bytes 150 arrive and 151 remain, hence the subtraction in the
  // expected text.
  const Case cases[] = {
      {"one byte changed", "1.2.4", changed, sign(release, release_comment("1.2.4")), Mode::Whole,
       "The download did not finish: the signature does not match the file"},
      {"another key", "1.2.4", release, sign(release, release_comment("1.2.4"), other_key()), Mode::Whole,
       "The download did not finish: the signature was made with another key"},
      {"legacy signature", "1.2.4", release, sign(release, release_comment("1.2.4"), test_key(), true),
       Mode::Whole,
       "The download did not finish: the signature is of the legacy kind, which is not accepted"},
      {"signed for another version", "1.2.4", release, sign(release, release_comment("1.2.5")), Mode::Whole,
       "The download is not the release it was offered as."},
      {"entry leaving its folder", "1.2.4", escaping, sign(escaping, release_comment("1.2.4")), Mode::Whole,
       "The update could not be put in place: the release holds \"../x\", which leaves its folder"},
      {"sparse entry", "1.2.4", sparse, sign(sparse, release_comment("1.2.4")), Mode::Whole,
       "The update could not be put in place: the release holds \"data\", a sparse file"},
      {"entry of 4 GiB", "1.2.4", huge, sign(huge, release_comment("1.2.4")), Mode::Whole,
       "The update could not be put in place: the release holds \"data\", which makes it larger than 512 MiB "
       "unpacked"},
      {"archive broken off", "1.2.4", truncated, sign(truncated, release_comment("1.2.4")), Mode::Whole,
       "The update could not be put in place: truncated gzip input"},
      {"server closes half-way", "1.2.4", release, sign(release, release_comment("1.2.4")),
       Mode::HalfThenClose,
       "The download did not finish: transfer closed with " +
           std::to_string(release.size() - release.size() / 2) + " bytes remaining to read"},
      {"same version", "1.2.3", release, sign(release, release_comment("1.2.3")), Mode::Whole,
       "No update is available."},
  };
  // The cases share one folder, which works because each must leave it as it was. offer() replaces
  // the list and the file, and the messages are cleared so that an earlier row cannot answer for a
  // later one.
  for (const auto& c : cases) {
    messages.clear();
    server.offer(c.version, c.file, c.signature, c.mode);
    EXPECT_EQ(install(c.version), c.answer) << c.name;
    expect_untouched();
    // Where "../x" would land if it were unpacked relative to the install folder.
    EXPECT_FALSE(fs::exists(dir / "x")) << c.name;
    const bool installing =
        std::find(messages.begin(), messages.end(), R"({"event":"installing"})") != messages.end();
    // The installing message comes after the download and its checks but before unpacking, so it
    // appears exactly in the rows whose answer is about putting the update in place.
    EXPECT_EQ(installing, c.answer.starts_with("The update could not")) << c.name;
  }
}

TEST_F(UpdateInstall, ListOrUpdaterProblems) {
  auto s = settings();
  // No handler is registered for this path, so the server answers 404.
  s.updater.endpoint = server.endpoint() + ".missing";
  EXPECT_EQ(update_install(s, "1.2.4", {}),
            "The update list could not be read: the server answered with status 404");
  // The same loopback address is now refused for not being HTTPS, with the text Updater::create
  // gives and without the prefix about reading the list.
  s.updater.allow_loopback_http = false;
  EXPECT_EQ(update_install(s, "1.2.4", {}),
            "the address \"" + s.updater.endpoint + "\" is not an HTTPS address");
  expect_untouched();
}

}  // namespace
}  // namespace korven::release
