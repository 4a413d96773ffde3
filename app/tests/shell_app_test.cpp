// The real korven-app over its loopback endpoint: the guarded quit by signal and menu, the exit code, the
// migration's lines, and a start without any configuration folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "app_process.hpp"

namespace korven::apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNew = "app.ostrelwerk.korven-tobrin";
constexpr const char* kOld = "jp.co.marbleth.ostrelwerk.korven-tobrin";

AppOptions hooks_on() {
  AppOptions o;
  o.test_hooks = true;
  return o;
}

// How many times `text` occurs in the app's standard error.
std::size_t occurrences(const std::string& haystack, const std::string& text) {
  std::size_t n = 0;
  for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) ++n;
  return n;
}

TEST(GuardedQuit, WithNothingUnwrittenATerminateRequestEndsTheAppAtOnce) {
  for (int sig : {SIGTERM, SIGINT}) {
    AppProcess app(hooks_on());
    ASSERT_TRUE(app.ok()) << app.failure();
    EventListener events(app);
    ASSERT_TRUE(events.wait_open());
    app.signal(sig);
    EXPECT_EQ(app.wait_exit(10s), 0) << sig;
    EXPECT_EQ(events.count("quit-requested"), 0u);
  }
}

TEST(GuardedQuit, UnwrittenEditsAskThePageUntilItAnswers) {
  AppProcess app(hooks_on());
  ASSERT_TRUE(app.ok()) << app.failure();
  EventListener events(app);
  ASSERT_TRUE(events.wait_open());
  ASSERT_EQ(app.invoke("edit_pending", R"({"pending":true})").status, 200);

  // SIGTERM and the menu's Quit each ask, and the app keeps answering.
  app.signal(SIGTERM);
  ASSERT_TRUE(events.wait_for("quit-requested", 1));
  EXPECT_EQ(events.events().front().payload, "null");
  ASSERT_EQ(app.request("POST", "/test/menu?id=korven-quit").status, 200);
  ASSERT_TRUE(events.wait_for("quit-requested", 2));
  // Another menu item is left to the window layer.
  ASSERT_EQ(app.request("POST", "/test/menu?id=something-else").status, 200);
  EXPECT_EQ(app.invoke("bridge_log").status, 200);

  // Cancelled: still running, and asked again at the next attempt, SIGINT as well.
  Reply cancelled = app.invoke("quit_cancelled");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, "null");
  EXPECT_EQ(app.wait_exit(50ms), std::nullopt);
  EXPECT_EQ(events.count("quit-requested"), 2u);
  app.signal(SIGINT);
  ASSERT_TRUE(events.wait_for("quit-requested", 3));

  // Confirmed: the app ends with 0.
  app.invoke("quit_confirmed");
  EXPECT_EQ(app.wait_exit(10s), 0);
}

// A terminate request the page cannot answer: none is open, or it has not answered the one before. The app
// ends with 0 and its log says what it dropped.
TEST(GuardedQuit, ATerminateRequestNobodyCanAnswerEndsTheAppAndSaysWhatItDropped) {
  struct Case {
    const char* name;
    bool page_open;
    std::vector<int> signals;
    const char* logged;
  };
  for (const Case& c : {
           Case{"no page", false, {SIGTERM}, "no page is open to ask before quitting"},
           Case{"no page, SIGINT", false, {SIGINT}, "no page is open to ask before quitting"},
           Case{"a second request", true, {SIGTERM, SIGINT}, "asked again to quit"},
       }) {
    AppProcess app(hooks_on());
    ASSERT_TRUE(app.ok()) << app.failure();
    std::optional<EventListener> events;
    if (c.page_open) {
      events.emplace(app);
      ASSERT_TRUE(events->wait_open()) << c.name;
    }
    ASSERT_EQ(app.invoke("edit_pending", R"({"pending":true})").status, 200);
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      app.signal(c.signals[i]);
      // The page hears the first request before the next is sent (the loop could take both at once).
      if (events && i + 1 < c.signals.size()) {
        ASSERT_TRUE(events->wait_for("quit-requested", i + 1)) << c.name;
      }
    }
    EXPECT_EQ(app.wait_exit(10s), 0) << c.name;
    EXPECT_EQ(occurrences(app.stderr_text(), std::string(c.logged) + "; dropped edits the page had not sent\n"), 1u)
        << c.name << ": " << app.stderr_text();
  }
}

TEST(GuardedQuit, ConfirmedWithoutARequestEndsTheAppAndNothingAsksAgain) {
  AppProcess app(hooks_on());
  ASSERT_TRUE(app.ok()) << app.failure();
  ASSERT_EQ(app.invoke("edit_pending", R"({"pending":true})").status, 200);
  EXPECT_EQ(app.invoke("quit_cancelled").status, 200);  // nothing pending: changes nothing
  EXPECT_EQ(app.wait_exit(50ms), std::nullopt);
  app.invoke("quit_confirmed");
  EXPECT_EQ(app.wait_exit(10s), 0);
}

TEST(GuardedQuit, TheMenusQuitWithNothingUnwrittenEndsTheApp) {
  AppProcess app(hooks_on());
  ASSERT_TRUE(app.ok()) << app.failure();
  app.request("POST", "/test/menu?id=korven-quit");
  EXPECT_EQ(app.wait_exit(10s), 0);
}

TEST(StartUp, WithoutAnyConfigurationFolderTheAppStillServes) {
  AppOptions o;
  o.unset_env = {"HOME", "XDG_CONFIG_HOME"};
  AppProcess app(o);
  ASSERT_TRUE(app.ok()) << app.failure();
  Reply r = app.invoke("preset_library_list");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(app.invoke("edit_pending", R"({"pending":false})").status, 200);
  EXPECT_EQ(app.stop(), 0);
  EXPECT_TRUE(fs::is_empty(app.config_home()));
  EXPECT_EQ(app.stderr_text(), "");
}

TEST(StartUp, TheOldDataFolderIsCarriedOverOnceAndSaysSo) {
  TempDir home;
  const fs::path config = fs::path(home.path()) / "config";
  const fs::path old = config / kOld;
  fs::create_directories(old / "library");
  std::ofstream(old / "devices.toml") << "ABC = \"Desk\"\n";
  std::ofstream(old / "library" / "presets.json") << "[]";
  fs::create_symlink(old / "devices.toml", old / "link.toml");

  AppOptions o;
  o.config_home = config;
  {
    AppProcess app(o);
    ASSERT_TRUE(app.ok()) << app.failure();
    EXPECT_EQ(app.stop(), 0);
    const std::string line =
        "settings copied from " + old.string() + " to " + (config / kNew).string() + "\n";
    EXPECT_EQ(app.stderr_text(), line);
  }
  EXPECT_TRUE(fs::exists(config / kNew / "devices.toml"));
  EXPECT_TRUE(fs::exists(config / kNew / "library" / "presets.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(config / kNew / "link.toml")));
  EXPECT_TRUE(fs::is_symlink(old / "link.toml"));
  EXPECT_FALSE(fs::exists(config / ".app.ostrelwerk.korven-tobrin.migrating"));
  {
    AppProcess again(o);
    ASSERT_TRUE(again.ok()) << again.failure();
    EXPECT_EQ(again.stop(), 0);
    EXPECT_EQ(again.stderr_text(), "");
  }
}

TEST(StartUp, AFileThatCannotBeReadLeavesNoNewFolderAndOneLine) {
  // File modes stop nothing for root, so the app runs as nobody here.
  std::vector<std::string> wrapper;
  if (geteuid() == 0) wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  TempDir home;
  const fs::path config = fs::path(home.path()) / "config";
  const fs::path old = config / kOld;
  fs::create_directories(old);
  std::ofstream(old / "a.toml") << "a";
  std::ofstream(old / "locked.toml") << "secret";
  fs::permissions(old / "locked.toml", fs::perms::none);
  if (geteuid() == 0) {
    fs::permissions(home.path(), fs::perms(0755));
    for (const fs::path& p : {config, old, old / "a.toml", old / "locked.toml"})
      ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
  }

  AppOptions o;
  o.config_home = config;
  o.wrapper = wrapper;
  o.unset_env = {"HOME"};
  AppProcess app(o);
  ASSERT_TRUE(app.ok()) << app.failure();
  EXPECT_EQ(app.invoke("preset_library_list").status, 200);
  EXPECT_EQ(app.stop(), 0);
  const std::string err = app.stderr_text();
  EXPECT_EQ(occurrences(err, "settings could not be copied from the old folder: "), 1u) << err;
  EXPECT_NE(err.find("locked.toml: Permission denied"), std::string::npos) << err;
  EXPECT_EQ(occurrences(err, "\n"), 1u) << err;
  EXPECT_FALSE(fs::exists(config / kNew));
  EXPECT_FALSE(fs::exists(config / ".app.ostrelwerk.korven-tobrin.migrating"));
}

}  // namespace
}  // namespace korven::apptest
