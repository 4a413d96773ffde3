/*
 * Sends commands to the plugin as a page would, by name with JSON arguments, and compares the
 * whole answer. The first test covers argument checks and firmware signatures, the second a full
 * update from a local server into a temporary folder. The restart tests need a child process for
 * the successful case, since the plugin's process is replaced there; a failed restart returns and
 * is tested in place.
 */
#include "plugin.hpp"

#include <gtest/gtest.h>

#include "built_in_key.hpp"
#include "release_fixture.hpp"
#include "trust.hpp"

namespace korven::release {
namespace {

using namespace testing;
using Kind = PluginAnswer::Kind;

// Passes an empty channel, so it suits only commands that answer before they report progress.
PluginAnswer call(ReleasePlugin& plugin, std::string_view command, const std::string& args) {
  return plugin.handle(command, nlohmann::json::parse(args), {});
}

TEST(ReleasePluginCommands, StateAndFirmwareTrusted) {
  ReleasePlugin plugin({.key = built_in_key()});
  // The signed text joins version, file name and hash, so a signature holds for this combination
  // alone.
  const auto sig = sign(firmware_signed_text("1.4.1", "firmware/a.uf2", "ab"), "timestamp:1");
  nlohmann::json good = {
      {"version", "1.4.1"}, {"file", "firmware/a.uf2"}, {"sha256", "ab"}, {"signature", sig}};
  // Works on a copy of the valid arguments, so each case differs from them in one key.
  auto with = [&](const char* key, nlohmann::json value) {
    auto args = good;
    if (value.is_discarded()) {
      args.erase(key);
    } else {
      args[key] = value;
    }
    return args.dump();
  };
  // A discarded value marks a key to be removed. Null cannot serve for that, because a null and a
  // missing key are separate cases with separate error texts.
  const auto absent = nlohmann::json(nlohmann::json::value_t::discarded);
  struct Case {
    std::string command, args;
    PluginAnswer answer;
  };
  // A signature that is missing or null is an ordinary "false", while one of the wrong type is
  // refused. The other three keys are required. "[]" has no keys and is refused for version, the
  // first one looked at. Command names must match exactly: "State" and "state " get the empty
  // default answer.
  const Case cases[] = {
      {"state", "{}", {Kind::Json, R"({"updatesItself":true})"}},
      {"state", "null", {Kind::Json, R"({"updatesItself":true})"}},
      {"firmware_trusted", good.dump(), {Kind::Json, "true"}},
      {"firmware_trusted", with("sha256", "AB"), {Kind::Json, "false"}},
      {"firmware_trusted", with("signature", nullptr), {Kind::Json, "false"}},
      {"firmware_trusted", with("signature", absent), {Kind::Json, "false"}},
      {"firmware_trusted",
       with("version", absent),
       {Kind::Refused,
        "invalid args `version` for command `firmware_trusted`: command firmware_trusted missing required "
        "key version"}},
      {"firmware_trusted",
       with("file", nullptr),
       {Kind::Refused,
        "invalid args `file` for command `firmware_trusted`: invalid type: null, expected a string"}},
      {"firmware_trusted",
       with("sha256", 5),
       {Kind::Refused,
        "invalid args `sha256` for command `firmware_trusted`: invalid type: integer `5`, expected a "
        "string"}},
      {"firmware_trusted",
       with("signature", true),
       {Kind::Refused,
        "invalid args `signature` for command `firmware_trusted`: invalid type: boolean `true`, expected a "
        "string"}},
      {"firmware_trusted",
       "[]",
       {Kind::Refused,
        "invalid args `version` for command `firmware_trusted`: command firmware_trusted missing required "
        "key version"}},
      {"update_install",
       R"({"onProgress":1})",
       {Kind::Refused,
        "invalid args `version` for command `update_install`: command update_install missing required key "
        "version"}},
      {"update_install",
       R"({"version":"1.2.4"})",
       {Kind::Refused,
        "invalid args `onProgress` for command `update_install`: command update_install missing required key "
        "onProgress"}},
      {"State", "{}", {}},
      {"state ", "{}", {}},
      {"install", "{}", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(plugin, c.command, c.args), c.answer) << c.command << " " << c.args;
  EXPECT_TRUE(ReleasePlugin::on_worker("update_install"));
  EXPECT_FALSE(ReleasePlugin::on_worker("state"));
}

TEST(ReleasePluginCommands, UpdateInstallNotesAnInstalledRelease) {
  ReleaseServer server;
  TempDir dir;
  fs::create_directories(dir / "app");
  write_file(dir / "app" / "korven-app", "old");
  ReleasePlugin plugin({.key = built_in_key(),
                        .endpoint = server.endpoint(),
                        .current_version = "1.2.3",
                        .platform = "linux-test",
                        .allow_loopback_http = true,
                        .install_folder = (dir / "app").string()});
  const auto release = archive_of({program("new")});
  std::vector<std::string> messages;
  auto channel = [&](const std::string& m) { messages.push_back(m); };

  // The signature fits the archive's bytes, but its comment names 1.2.5 while the list offers
  // 1.2.4. A validly signed release must not pass under another version.
  server.offer("1.2.4", release, sign(release, release_comment("1.2.5")));
  auto refused = plugin.handle("update_install", {{"version", "1.2.4"}, {"onProgress", 7}}, channel);
  EXPECT_EQ(refused, (PluginAnswer{Kind::Refused, "The download is not the release it was offered as."}));
  EXPECT_FALSE(plugin.installed_this_run());

  // The same plugin is used again, which shows that a refused update does not block the next one.
  server.offer("1.2.4", release, sign(release, release_comment("1.2.4")));
  auto done = plugin.handle("update_install", {{"version", "1.2.4"}, {"onProgress", 7}}, channel);
  EXPECT_EQ(done, (PluginAnswer{Kind::Json, "null"}));
  EXPECT_TRUE(plugin.installed_this_run());
  EXPECT_EQ(read_file(dir / "app" / "korven-app"), "new");
  EXPECT_EQ(messages.back(), R"({"event":"installing"})");
}

// restart replaces the process: run it in a child and read what the started program recorded.
TEST(ReleasePluginRestart, StartsTheInstalledProgramWithTheSameArguments) {
  TempDir dir;
  fs::create_directories(dir / "app");
  const auto record = dir / "ran.txt";
  // The script puts each argument in brackets, so "two words" arriving as one argument differs
  // from two. It adds " fd57" if descriptor 57 is still open in the started program.
  write_file(dir / "app" / "korven-app",
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" +
                 record.string() +
                 "'; done\n"
                 "if [ -e /proc/$$/fd/57 ]; then printf ' fd57' >> '" +
                 record.string() +
                 "'; fi\n"
                 "printf '\\n' >> '" +
                 record.string() + "'\n");
  fs::permissions(dir / "app" / "korven-app", fs::perms(0755));
  const auto marker = dir / "panels.txt";

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int held = open("/dev/null", O_RDONLY);  // a descriptor without close-on-exec
    // dup2 makes the copy without close-on-exec, so it would outlive the exec unless the restart
    // closes it or marks it.
    dup2(held, 57);
    ReleasePlugin plugin({.install_folder = (dir / "app").string(),
                          .arguments = {"--loopback", "--port", "0", "two words"},
                          .before_restart = [&] { write_file(marker, "released"); }});
    plugin.handle("restart", {}, {});
    // Reached only if the restart returned. _exit ends the child without running destructors or
    // the test runner's exit work, and 99 sets this apart from the script's 0.
    _exit(99);
  }
  int status = 0;
  // The started program keeps the child's process id, so this waits for the script to end, and its
  // record is complete when it is read.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(marker), "released");
  EXPECT_EQ(read_file(record), "[--loopback][--port][0][two words]\n");
}

TEST(ReleasePluginRestart, AMissingProgramIsRefused) {
  TempDir dir;
  bool released = false;
  ReleasePlugin plugin(
      {.install_folder = (dir / "none").string(), .before_restart = [&] { released = true; }});
  EXPECT_EQ(plugin.handle("restart", {}, {}),
            (PluginAnswer{Kind::Refused, "Tobrin could not be started again: No such file or directory"}));
  // The callback runs before the start is tried, so what it releases is gone even when the restart
  // is then refused.
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace korven::release
